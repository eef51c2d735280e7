#include "art/art_saver.h"

#include "art/http_get.h"
#include "art/picture_scaling.h"
#include "core/diagnostics.h"
#include "core/paths.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>
#include <QtEndian>

namespace velmora {

namespace {

// True when a PNG stream holds its chunks whole up to the closing IEND. The PNG decoder stops
// once it has the pixels, so a file cut after them would otherwise pass as whole.
bool png_completo(const QByteArray& datos)
{
    const auto* p = reinterpret_cast<const uchar*>(datos.constData());
    const qint64 tamano = datos.size();
    for (qint64 pos = 8; pos + 12 <= tamano;) {
        const qint64 largo = qFromBigEndian<quint32>(p + pos);
        if (pos + 12 + largo > tamano)
            return false;
        if (datos.mid(pos + 4, 4) == "IEND")
            return true;
        pos += 12 + largo;
    }
    return false;
}

// The reason why a body whose end nothing proved is not a whole picture, if it is not. The
// decoder refuses a JPEG cut before its last scan; a PNG must reach IEND and a GIF its trailer.
std::optional<QString> problema_imagen_entera(const QByteArray& datos)
{
    const ImagenDecodificada imagen = decodificar_imagen(datos);
    if (!imagen.ok())
        return imagen.error;
    const bool png = datos.startsWith("\x89PNG\r\n\x1a\n");
    const bool gif = datos.startsWith("GIF87a") || datos.startsWith("GIF89a");
    if ((png && !png_completo(datos)) || (gif && !datos.endsWith(';')))
        return QStringLiteral("la imagen está incompleta: los datos terminan antes de su final");
    return std::nullopt;
}

} // namespace

void refrescar_explorer(Platform& platform, const QString& ruta_carpeta)
{
    QString error;
    if (!platform.refresh_folder(ruta_carpeta, &error))
        imprimir_diagnostico(QStringLiteral("No se pudo refrescar el explorador: %1").arg(error));
}

std::optional<QString> guardar_arte(const Settings& settings, Platform& platform,
                                    const QString& url_origen, const DestinoArte& destino,
                                    ReglasNombres reglas)
{
    // Checked before anything touches the disk, so a crafted URL writes nothing anywhere.
    if (const std::optional<QString> problema = problema_nombre(destino.nombre_archivo, reglas))
        return problema;

    if (!QDir().mkpath(destino.carpeta))
        return QStringLiteral("No se pudo crear la carpeta %1").arg(destino.carpeta);

    const RespuestaHttp respuesta = http_get(settings, QUrl(url_origen), settings.save_timeout);
    if (!respuesta.ok())
        return respuesta.error;
    // A server that gave neither a length nor chunks may have been cut off mid-picture, and the
    // connection's end looks the same either way: only a picture that decodes whole replaces
    // what is on the disk.
    if (respuesta.cuerpo_hasta_cierre) {
        if (const std::optional<QString> problema = problema_imagen_entera(respuesta.body))
            return QStringLiteral("Descarga incompleta de %1: %2").arg(url_origen, *problema);
    }

    // Written beside the target and renamed over it only once complete: a failed write leaves
    // an existing file as it was.
    const QString ruta = unir_ruta(destino.carpeta, destino.nombre_archivo);
    QSaveFile archivo(ruta);
    // Unbuffered, so that a write that fails says why. A short write (the disk filled up) is
    // no error to Qt and a later commit would even succeed with the file cut short: write on
    // until everything is out or the system reports its reason.
    if (!archivo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("No se pudo abrir %1: %2").arg(ruta, archivo.errorString());
    for (qint64 escritos = 0; escritos < respuesta.body.size();) {
        const qint64 n =
            archivo.write(respuesta.body.constData() + escritos, respuesta.body.size() - escritos);
        if (n <= 0) {
            const QString error = archivo.errorString();
            archivo.cancelWriting();
            return QStringLiteral("No se pudo escribir %1: %2").arg(ruta, error);
        }
        escritos += n;
    }
    if (!archivo.commit())
        return QStringLiteral("No se pudo escribir %1: %2").arg(ruta, archivo.errorString());

    refrescar_explorer(platform, destino.carpeta);
    return std::nullopt;
}

} // namespace velmora
