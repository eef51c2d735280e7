#include "art/picture_scaling.h"

#include "art/art_layout.h"
#include "art/lanczos.h"
#include "art/picture_check.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace velmora {

namespace {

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

// Downloaded bytes on their way to a picture.
struct Lectura
{
    QBuffer buffer;
    QImageReader lector;
    QByteArray formato;
    QSize declarado; // the header's size; invalid when the format's header gives none
};

// Prepares `lectura` to decode `datos` and runs every check that can be made before pixel
// memory is allocated. Returns the error, or an empty string when the picture may be read.
QString abrir(const QByteArray& datos, Lectura& lectura)
{
    if (datos.isEmpty())
        return QStringLiteral("la respuesta no trae datos de imagen (0 bytes)");

    lectura.buffer.setData(datos);
    lectura.buffer.open(QIODevice::ReadOnly);
    QImageReader& lector = lectura.lector;
    lector.setDevice(&lectura.buffer);
    // Servers often send pictures under a wrong extension or content type; trust the bytes.
    lector.setDecideFormatFromContent(true);
    if (!lector.canRead())
        return QStringLiteral("los datos recibidos no son una imagen de un formato conocido");

    lectura.formato = lector.format();
    // The header's size, read before any pixel memory is allocated.
    lectura.declarado = lector.size();
    const QSize& declarado = lectura.declarado;
    if (declarado.isValid() && (declarado.isEmpty() || demasiado_grande(declarado))) {
        return QStringLiteral("la imagen declara un tamaño inadmisible (%1 píxeles)")
            .arg(describir_tamano(declarado));
    }
    // The JPEG decoder pads a stream that stops early with grey and still reports success, so
    // a download cut short would show as a picture with a grey lower part: the structure is
    // walked to its end marker first.
    if (lectura.formato == "jpeg") {
        const RevisionImagen revision = revisar_jpeg_completo(datos);
        if (!revision.ok())
            return revision.error;
    }
    return {};
}

// Decodes what abrir() prepared, with whatever scaling has been asked of the reader since.
ImagenDecodificada leer(Lectura& lectura)
{
    QImage imagen;
    if (!lectura.lector.read(&imagen) || imagen.isNull()) {
        return fallo(
            QStringLiteral("no se pudo decodificar la imagen %1: %2")
                .arg(QString::fromLatin1(lectura.formato).toUpper(), lectura.lector.errorString()));
    }
    // Formats whose header gave no size are checked once decoded; Qt's own allocation limit has
    // kept the decoding itself bounded.
    if (demasiado_grande(imagen.size())) {
        return fallo(QStringLiteral("la imagen declara un tamaño inadmisible (%1 píxeles)")
                         .arg(describir_tamano(imagen.size())));
    }
    return {imagen, QString()};
}

// By how much a JPEG may be decoded smaller (libjpeg scales by 1/2, 1/4 or 1/8 within the
// inverse DCT, at a fraction of the cost of a full decode) on its way to a thumbnail in `caja`:
// the most that still leaves at least twice the thumbnail's size on both axes, so that the
// Lanczos filter that finishes the shrink has as many pixels to average as it needs for its
// quality. 1 when the picture is not a JPEG, already fits, or is too small for any of them.
int divisor_jpeg(const Lectura& lectura, QSize caja)
{
    const QSize& original = lectura.declarado;
    if (lectura.formato != "jpeg" || original.isEmpty())
        return 1;
    // A reader that turns the picture as its Exif data says would move the partial last column
    // and row of a reduced decoding to another side; such pictures take the plain road.
    if (lectura.lector.autoTransform() &&
        lectura.lector.transformation() != QImageIOHandler::TransformationNone)
        return 1;
    const QSize destino = tamano_para_caber(original, caja);
    for (const int divisor : {8, 4, 2}) {
        if (original.width() >= qint64{2} * divisor * destino.width() &&
            original.height() >= qint64{2} * divisor * destino.height())
            return divisor;
    }
    return 1;
}

} // namespace

ImagenDecodificada decodificar_imagen(const QByteArray& datos)
{
    Lectura lectura;
    if (const QString error = abrir(datos, lectura); !error.isEmpty())
        return fallo(error);
    return leer(lectura);
}

ImagenDecodificada miniatura_desde_bytes(const QByteArray& datos, QSize caja)
{
    if (caja.isEmpty())
        return fallo(QStringLiteral("la caja de la miniatura no tiene tamaño (%1 píxeles)")
                         .arg(describir_tamano(caja)));
    Lectura lectura;
    if (const QString error = abrir(datos, lectura); !error.isEmpty())
        return fallo(error);

    const QSize original = lectura.declarado;
    const int divisor = divisor_jpeg(lectura, caja);
    if (divisor == 1) {
        ImagenDecodificada decodificada = leer(lectura);
        if (!decodificada.ok())
            return decodificada;
        const QSize destino = tamano_para_caber(decodificada.imagen.size(), caja);
        decodificada.imagen = reducir_para_caber(decodificada.imagen, caja);
        if (decodificada.imagen.isNull())
            return fallo(QStringLiteral("no se pudo reducir la imagen a %1 píxeles")
                             .arg(describir_tamano(destino)));
        return decodificada;
    }

    // libjpeg gives ceil(w / divisor) × ceil(h / divisor) pixels, the last column and row
    // standing for the remainder only. Asked for that size alone, Qt's JPEG reader picks its
    // scale from the ratio of the sizes, which for sides that are not multiples of the divisor
    // comes out one step larger, and then smooth-scales its result down to the size asked:
    // slower, and blurred. Given a clip area whose sides are multiples of the divisor, it
    // decodes at exactly 1/divisor; the area may reach past the picture's edge, since it is
    // clipped to the decoded picture, so the whole picture comes out.
    const QSize reducido((original.width() + divisor - 1) / divisor,
                         (original.height() + divisor - 1) / divisor);
    lectura.lector.setClipRect(QRect(QPoint(0, 0), reducido * divisor));
    lectura.lector.setScaledSize(reducido);
    ImagenDecodificada decodificada = leer(lectura);
    if (!decodificada.ok())
        return decodificada;
    // The original's area in the reduced picture, so that the partial last column and row count
    // for just their share and the thumbnail covers exactly what the original does.
    const QRectF zona =
        QRectF(0, 0, double(original.width()) / divisor, double(original.height()) / divisor)
            .intersected(QRectF(QPointF(0, 0), decodificada.imagen.size()));
    const QSize destino = tamano_para_caber(original, caja);
    decodificada.imagen = redimensionar_lanczos(decodificada.imagen, destino, zona);
    if (decodificada.imagen.isNull())
        return fallo(QStringLiteral("no se pudo reducir la imagen a %1 píxeles")
                         .arg(describir_tamano(destino)));
    return decodificada;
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
