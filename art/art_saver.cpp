#include "art/art_saver.h"

#include "art/file_failure.h"
#include "picture/frontend_picture.h"
#include "net/http_get.h"
#include "picture/picture_check.h"
#include "core/diagnostics.h"
#include "core/paths.h"

#include <QDir>
#include <QSaveFile>
#include <QUrl>

namespace velmora {

void refrescar_explorer(Platform& platform, const QString& ruta_carpeta)
{
    if (const Resultado<> refrescada = platform.refresh_folder(ruta_carpeta); !refrescada) {
        imprimir_diagnostico(
            QStringLiteral("No se pudo refrescar el explorador: %1").arg(refrescada.error()));
    }
}

Resultado<ImagenFrontend> descargar_arte(const Settings& settings, const QString& url_origen,
                                         const std::function<bool()>& cancelada)
{
    const RespuestaHttp respuesta =
        http_get(settings, QUrl(url_origen),
                 LimitesGet{settings.save_timeout, settings.save_total_timeout, LIMITE_CUERPO_HTTP,
                            cancelada});
    const auto no_es_imagen_completa = [&](const QString& motivo) {
        return QStringLiteral("La respuesta HTTP %1 de %2 no es una imagen completa: %3")
            .arg(QString::number(respuesta.status), url_origen, motivo);
    };
    if (!respuesta.exitosa()) {
        return Fallo(respuesta.ok() ? no_es_imagen_completa(
                                          QStringLiteral("solo una respuesta 2xx trae la imagen"))
                                    : respuesta.error);
    }
    // A success status and a length prove nothing about the body: an error page, an empty
    // answer (204, 304), a picture with damaged chunks or one too large ever to be shown must
    // not take the place of a good picture on the disk. Walking the picture to its end marker
    // also proves whole a body that ended with the connection, without length or chunks.
    const RevisionImagen revision = revisar_imagen_completa(respuesta.body);
    if (!revision.ok() && revision.demasiado_grande) {
        return Fallo(QStringLiteral("La respuesta HTTP %1 de %2 no se puede guardar: %3")
                         .arg(QString::number(respuesta.status), url_origen, revision.error));
    }
    if (!revision.ok())
        return Fallo(no_es_imagen_completa(revision.error));
    // The front-ends show only PNGs their loader takes: one that it takes is written as it came,
    // anything else as the same picture converted (and shrunk when too large).
    ImagenFrontend imagen = preparar_para_frontend(respuesta.body);
    if (!imagen.ok())
        return Fallo(no_es_imagen_completa(imagen.error));
    return imagen;
}

Resultado<> escribir_arte(const DestinoArte& destino, const QByteArray& bytes, ReglasNombres reglas)
{
    if (Resultado<> admitido = nombre_admitido(destino.nombre_archivo, reglas); !admitido)
        return admitido;
    if (!QDir().mkpath(destino.carpeta))
        return Fallo(QStringLiteral("No se pudo crear la carpeta %1").arg(destino.carpeta));
    // Written beside the target and renamed over it only once complete: a failed write leaves
    // an existing file as it was.
    const QString ruta = unir_ruta(destino.carpeta, destino.nombre_archivo);
    QSaveFile archivo(ruta);
    // Unbuffered, so that a write that fails says why. A short write (the disk filled up) is
    // no error to Qt and a later commit would even succeed with the file cut short: write on
    // until everything is out or the system reports its reason.
    // The cause is said in words ("disco lleno"), not in the system's sentence: the drives the
    // front-ends read do not all report a full disk as one (test_art_check_volumes).
    const auto motivo = [&] {
        return motivo_de_escritura(destino.carpeta, archivo.errorString(), bytes.size());
    };
    olvidar_error_del_sistema();
    if (!archivo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Fallo(QStringLiteral("No se pudo abrir %1: %2").arg(ruta, motivo()));
    for (qint64 escritos = 0; escritos < bytes.size();) {
        olvidar_error_del_sistema();
        const qint64 n = archivo.write(bytes.constData() + escritos, bytes.size() - escritos);
        if (n <= 0) {
            const QString error = motivo();
            archivo.cancelWriting();
            return Fallo(QStringLiteral("No se pudo escribir %1: %2").arg(ruta, error));
        }
        escritos += n;
    }
    olvidar_error_del_sistema();
    if (!archivo.commit())
        return Fallo(QStringLiteral("No se pudo escribir %1: %2").arg(ruta, motivo()));
    return {};
}

Resultado<> guardar_arte(const Settings& settings, Platform& platform, const QString& url_origen,
                         const DestinoArte& destino, ReglasNombres reglas,
                         const std::function<bool()>& cancelada)
{
    // Checked before anything touches the disk, so a crafted URL writes nothing anywhere.
    if (Resultado<> admitido = nombre_admitido(destino.nombre_archivo, reglas); !admitido)
        return admitido;

    if (!QDir().mkpath(destino.carpeta))
        return Fallo(QStringLiteral("No se pudo crear la carpeta %1").arg(destino.carpeta));

    const Resultado<ImagenFrontend> imagen = descargar_arte(settings, url_origen, cancelada);
    if (!imagen)
        return Fallo(imagen.error());
    if (Resultado<> escrita = escribir_arte(destino, imagen->png, reglas); !escrita)
        return escrita;

    if (imagen->convertida) {
        imprimir_diagnostico(
            QStringLiteral("Imagen convertida para el front-end: %1: %2")
                .arg(unir_ruta(destino.carpeta, destino.nombre_archivo), imagen->descripcion()));
    }
    refrescar_explorer(platform, destino.carpeta);
    return {};
}

} // namespace velmora
