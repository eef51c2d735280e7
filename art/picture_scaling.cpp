#include "art/picture_scaling.h"

#include "art/art_layout.h"
#include "art/lanczos.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace velmora {

namespace {

bool es_marcador_rst(uchar codigo)
{
    return codigo >= 0xD0 && codigo <= 0xD7;
}

// True when a JPEG stream reaches its end-of-image marker. The JPEG decoder pads a stream that
// stops early with grey and still reports success, so without this a download cut short would
// show as a picture with a grey lower part. The segments before each scan are skipped by their
// length (an Exif thumbnail inside them has its own end marker, which must not count), and the
// scan data is read up to the next real marker.
bool jpeg_completo(const QByteArray& datos)
{
    const auto* p = reinterpret_cast<const uchar*>(datos.constData());
    const qsizetype n = datos.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    qsizetype i = 2;
    for (;;) {
        // Stray bytes between segments are tolerated by decoders; skip to the next marker.
        while (i < n && p[i] != 0xFF)
            ++i;
        while (i < n && p[i] == 0xFF)
            ++i;
        if (i >= n)
            return false;
        const uchar codigo = p[i++];
        if (codigo == 0xD9)
            return true;
        if (codigo == 0x01 || es_marcador_rst(codigo))
            continue; // markers without a length
        if (i + 2 > n)
            return false;
        const int longitud = (p[i] << 8) | p[i + 1];
        if (longitud < 2)
            return false;
        i += longitud;
        if (codigo != 0xDA)
            continue;
        // Scan data: a 0xFF in it is followed by 0x00 (a stuffed byte) or a restart marker;
        // anything else is the marker after the scan.
        for (;;) {
            if (i + 1 >= n)
                return false;
            if (p[i] == 0xFF && p[i + 1] != 0x00 && !es_marcador_rst(p[i + 1]))
                break;
            ++i;
        }
    }
}

QString describir_tamano(QSize tamano)
{
    return QStringLiteral("%1×%2").arg(tamano.width()).arg(tamano.height());
}

bool demasiado_grande(QSize tamano)
{
    return qint64{tamano.width()} * tamano.height() > MAX_PIXELES_IMAGEN;
}

ImagenDecodificada fallo(const QString& error)
{
    return {QImage(), error};
}

} // namespace

ImagenDecodificada decodificar_imagen(const QByteArray& datos)
{
    if (datos.isEmpty())
        return fallo(QStringLiteral("la respuesta no trae datos de imagen (0 bytes)"));

    QBuffer buffer;
    buffer.setData(datos);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer);
    // Servers often send pictures under a wrong extension or content type; trust the bytes.
    lector.setDecideFormatFromContent(true);
    if (!lector.canRead())
        return fallo(
            QStringLiteral("los datos recibidos no son una imagen de un formato conocido"));

    const QByteArray formato = lector.format();
    // The header's size, read before any pixel memory is allocated.
    const QSize declarado = lector.size();
    if (declarado.isValid() && (declarado.isEmpty() || demasiado_grande(declarado))) {
        return fallo(QStringLiteral("la imagen declara un tamaño inadmisible (%1 píxeles)")
                         .arg(describir_tamano(declarado)));
    }
    if (formato == "jpeg" && !jpeg_completo(datos))
        return fallo(QStringLiteral("la imagen JPEG está incompleta: los datos terminan antes de "
                                    "tiempo"));

    QImage imagen;
    if (!lector.read(&imagen) || imagen.isNull()) {
        return fallo(QStringLiteral("no se pudo decodificar la imagen %1: %2")
                         .arg(QString::fromLatin1(formato).toUpper(), lector.errorString()));
    }
    // Formats whose header gave no size are checked once decoded; Qt's own allocation limit has
    // kept the decoding itself bounded.
    if (demasiado_grande(imagen.size())) {
        return fallo(QStringLiteral("la imagen declara un tamaño inadmisible (%1 píxeles)")
                         .arg(describir_tamano(imagen.size())));
    }
    return {imagen, QString()};
}

QSize tamano_para_caber(QSize original, QSize caja)
{
    if (original.isEmpty() || caja.isEmpty())
        return {};
    const qint64 w = original.width();
    const qint64 h = original.height();
    const qint64 W = caja.width();
    const qint64 H = caja.height();
    if (w <= W && h <= H)
        return original;

    // a * b / c rounded to the nearest integer, halves up, without overflow for any int sizes.
    const auto escalar = [](qint64 a, qint64 b, qint64 c) {
        const qint64 producto = a * b;
        const qint64 cociente = producto / c;
        return 2 * (producto % c) >= c ? cociente + 1 : cociente;
    };
    // Compare the aspect ratios w/h and W/H without division: the wider one binds the width.
    if (w * H >= h * W) {
        const qint64 alto = std::clamp<qint64>(escalar(h, W, w), 1, H);
        return QSize(static_cast<int>(W), static_cast<int>(alto));
    }
    const qint64 ancho = std::clamp<qint64>(escalar(w, H, h), 1, W);
    return QSize(static_cast<int>(ancho), static_cast<int>(H));
}

QImage reducir_para_caber(const QImage& imagen, QSize caja)
{
    const QSize destino = tamano_para_caber(imagen.size(), caja);
    if (!destino.isValid())
        return {};
    if (destino == imagen.size())
        return imagen;
    return redimensionar_lanczos(imagen, destino);
}

std::optional<CapaPreview> capa_preview_de_categoria(const QString& categoria)
{
    // Each layer shows the picture that becomes one of the three OSDXMB files.
    const std::optional<ArchivoOsdxmb> archivo = archivo_osdxmb_de_categoria(categoria);
    if (!archivo)
        return std::nullopt;
    switch (*archivo) {
    case ArchivoOsdxmb::Pic1:
        return CapaPreview::Fondo;
    case ArchivoOsdxmb::Icon0:
        return CapaPreview::Logo;
    case ArchivoOsdxmb::Pic2:
        return CapaPreview::CapaSuperior;
    }
    return std::nullopt;
}

QImage redimensionar_fondo_preview(const QImage& imagen)
{
    return redimensionar_lanczos(imagen, TAMANO_FONDO_PREVIEW);
}

QImage escalar_para_capa_preview(const QImage& imagen, CapaPreview capa)
{
    switch (capa) {
    case CapaPreview::Fondo:
        return redimensionar_fondo_preview(imagen);
    case CapaPreview::Logo:
        return reducir_para_caber(imagen, CAJA_LOGO_PREVIEW);
    case CapaPreview::CapaSuperior:
        return reducir_para_caber(imagen, CAJA_CAPA_SUPERIOR_PREVIEW);
    }
    return {};
}

} // namespace velmora
