#include "picture/picture_scaling.h"

#include "picture/lanczos.h"
#include "picture/picture_check.h"
#include "picture/png_chunks.h"

#include <QBuffer>
#include <QColorSpace>
#include <QColorTransform>
#include <QImageReader>
#include <QMap>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <cmath>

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
    ImagenDecodificada decodificada;
    decodificada.error = error;
    return decodificada;
}

// Downloaded bytes on their way to a picture.
struct Lectura
{
    QBuffer buffer;
    QImageReader lector;
    QByteArray formato;
    QSize declarado;          // the header's size; invalid when the format's header gives none
    FragmentosPng fragmentos; // a PNG's chunks before its pixels; the defaults for other formats
    // A JPEG over the pixel limit is read this many times smaller (see reducir_al_leer).
    int divisor_limite = 1;
};

// Makes the reader decode a JPEG at exactly 1/divisor of its size. libjpeg gives
// ceil(w / divisor) × ceil(h / divisor) pixels, the last column and row standing for the
// remainder only. Asked for that size alone, Qt's JPEG reader picks its scale from the ratio of
// the sizes, which for sides that are not multiples of the divisor comes out one step larger,
// and then smooth-scales its result down to the size asked: slower, and blurred. Given a clip
// area whose sides are multiples of the divisor, it decodes at exactly 1/divisor; the area may
// reach past the picture's edge, since it is clipped to the decoded picture, so the whole
// picture comes out.
void reducir_al_leer(Lectura& lectura, int divisor)
{
    const QSize& original = lectura.declarado;
    const QSize reducido((original.width() + divisor - 1) / divisor,
                         (original.height() + divisor - 1) / divisor);
    lectura.lector.setClipRect(QRect(QPoint(0, 0), reducido * divisor));
    lectura.lector.setScaledSize(reducido);
}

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
    // Pictures from cameras and phones are stored sideways with an Exif orientation that every
    // viewer follows; the console does not, so we turn them.
    lector.setAutoTransform(true);
    if (!lector.canRead())
        return QStringLiteral("los datos recibidos no son una imagen de un formato conocido");

    lectura.formato = lector.format();
    if (lectura.formato == "png")
        lectura.fragmentos = leer_fragmentos_png(datos);
    // The header's size, read before any pixel memory is allocated.
    lectura.declarado = lector.size();
    const QSize& declarado = lectura.declarado;
    if (declarado.isValid() && declarado.isEmpty()) {
        return QStringLiteral("la imagen declara un tamaño inadmisible (%1 píxeles)")
            .arg(describir_tamano(declarado));
    }
    if (declarado.isValid() && demasiado_grande(declarado)) {
        // A high-resolution scan of a cover: libjpeg can give it reduced within the limit, at
        // a fraction of the cost and memory of the whole picture. Anything else that large
        // cannot be decoded here.
        const int divisor = lectura.formato == "jpeg" ? divisor_jpeg_para_limite(declarado) : 0;
        if (divisor == 0) {
            return QStringLiteral("la imagen es demasiado grande para decodificarla (%1 píxeles, "
                                  "más de %2)")
                .arg(describir_tamano(declarado))
                .arg(MAX_PIXELES_IMAGEN);
        }
        lectura.divisor_limite = divisor;
        reducir_al_leer(lectura, divisor);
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

// What Qt's readers report for each Exif orientation (the same table its JPEG reader uses).
QImageIOHandler::Transformations transformacion_exif(int orientacion)
{
    switch (orientacion) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

// `imagen` turned as Qt's readers turn a picture: mirrored and flipped first, then rotated a
// quarter turn clockwise.
QImage girar(const QImage& imagen, QImageIOHandler::Transformations giro)
{
    QImage girada = imagen;
    const bool espejo = giro.testFlag(QImageIOHandler::TransformationMirror);
    const bool volteo = giro.testFlag(QImageIOHandler::TransformationFlip);
    if (espejo || volteo)
        girada = girada.mirrored(espejo, volteo);
    if (giro.testFlag(QImageIOHandler::TransformationRotate90))
        girada = girada.transformed(QTransform().rotate(90));
    if (imagen.colorSpace().isValid())
        girada.setColorSpace(imagen.colorSpace());
    return girada;
}

// The same turn for coordinates in a picture of `tamano` (before turning), with fractions.
QTransform transformacion_de_giro(QImageIOHandler::Transformations giro, QSizeF tamano)
{
    QTransform t;
    if (giro.testFlag(QImageIOHandler::TransformationMirror))
        t *= QTransform(-1, 0, 0, 1, tamano.width(), 0);
    if (giro.testFlag(QImageIOHandler::TransformationFlip))
        t *= QTransform(1, 0, 0, -1, 0, tamano.height());
    if (giro.testFlag(QImageIOHandler::TransformationRotate90))
        t *= QTransform(0, 1, -1, 0, tamano.height(), 0); // (x, y) to (height - y, x)
    return t;
}

// A stored size as it shows once turned (a quarter turn swaps the sides; swapping again goes
// back).
QSize tamano_girado(QSize tamano, QImageIOHandler::Transformations giro)
{
    return giro.testFlag(QImageIOHandler::TransformationRotate90) ? tamano.transposed() : tamano;
}

// The ICC profile a JPEG carries before its first scan: the APP2 segments named ICC_PROFILE,
// joined in the order their sequence numbers give. Empty when there is none; a profile with a
// piece missing is returned as far as it goes (and no parser takes it).
QByteArray perfil_icc_jpeg(QByteArrayView datos)
{
    QMap<int, QByteArrayView> trozos;
    const auto* p = reinterpret_cast<const uchar*>(datos.data());
    for (qsizetype pos = 2; datos.size() - pos >= 4;) {
        if (p[pos] != 0xFF)
            break;
        const uchar marcador = p[pos + 1];
        if (marcador == 0xFF) { // fill byte before a marker
            ++pos;
            continue;
        }
        if (marcador == 0xDA || marcador == 0xD9)
            break;
        const int largo = qFromBigEndian<quint16>(p + pos + 2);
        if (largo < 2)
            break;
        const QByteArrayView segmento =
            datos.sliced(pos + 4).first(std::min<qsizetype>(largo - 2, datos.size() - pos - 4));
        // "ICC_PROFILE\0", the piece's number from 1, the number of pieces, the bytes.
        if (marcador == 0xE2 && segmento.size() >= 14 &&
            segmento.startsWith(QByteArrayView("ICC_PROFILE\0", 12)))
            trozos.insert(static_cast<uchar>(segmento[12]), segmento.sliced(14));
        pos += 2 + largo;
    }
    QByteArray perfil;
    for (const QByteArrayView& trozo : std::as_const(trozos))
        perfil += trozo;
    return perfil;
}

bool jpeg_con_perfil_icc(QByteArrayView datos)
{
    return !perfil_icc_jpeg(datos).isEmpty();
}

// Whether converting from `espacio` into sRGB leaves every 8-bit value where it is, give or take
// one: an sRGB profile other than Qt's own, say. With `gama_srgb`, a plain gamma of 1/2.2 with
// sRGB's primaries also counts, as for a PNG's gAMA 45455: the value the PNG format has writers
// put beside an sRGB chunk for readers that know no better, and which browsers take for sRGB.
bool es_srgb(const QColorSpace& espacio, bool gama_srgb)
{
    if (espacio == QColorSpace(QColorSpace::SRgb))
        return true;
    const QColorTransform a_srgb = espacio.transformationToColorSpace(QColorSpace::SRgb);
    // Whether the transform takes each sample value v of every channel to `en_srgb(v)`. (Qt
    // 6.4's transform between two spaces of sRGB's primaries and plain gammas comes out as
    // the identity, so the gamma 2.2 case is checked against numbers worked out here.)
    const auto lleva_a = [&a_srgb](const auto& en_srgb) {
        static constexpr int NIVELES[] = {0, 8, 24, 48, 96, 160, 224, 255};
        for (const int r : NIVELES) {
            for (const int g : NIVELES) {
                for (const int b : NIVELES) {
                    const QRgb salida = a_srgb.map(qRgb(r, g, b));
                    if (std::abs(qRed(salida) - en_srgb(r)) > 1 ||
                        std::abs(qGreen(salida) - en_srgb(g)) > 1 ||
                        std::abs(qBlue(salida) - en_srgb(b)) > 1)
                        return false;
                }
            }
        }
        return true;
    };
    const auto igual = [](int v) {
        return v;
    };
    const auto desde_gama_22 = [](int v) {
        const double lineal = std::pow(v / 255.0, 2.2);
        const double srgb =
            lineal <= 0.0031308 ? 12.92 * lineal : 1.055 * std::pow(lineal, 1 / 2.4) - 0.055;
        return static_cast<int>(std::lround(srgb * 255));
    };
    return lleva_a(igual) || (gama_srgb && lleva_a(desde_gama_22));
}

// A colour space's name for the diagnostic lines: the profile's own description, else what
// the PNG's gAMA says.
QString nombre_espacio(const QColorSpace& espacio)
{
    if (!espacio.description().isEmpty())
        return espacio.description();
    if (espacio.transferFunction() == QColorSpace::TransferFunction::Gamma)
        return QStringLiteral("RGB de gamma %1").arg(espacio.gamma(), 0, 'f', 2);
    return QStringLiteral("RGB sin nombre");
}

// The colour space that `decodificada`'s pixels are to be converted from into sRGB, noting it
// there; invalid when they are sRGB already, declare nothing, or carry a profile Qt cannot
// apply (noted too).
QColorSpace espacio_a_convertir(const Lectura& lectura, ImagenDecodificada& decodificada)
{
    const QColorSpace espacio = decodificada.imagen.colorSpace();
    if (!espacio.isValid()) {
        // Qt 6.4 parses RGB profiles only: CMYK and grey ones, and damaged ones, come as none.
        decodificada.perfil_no_aplicado =
            lectura.fragmentos.iccp ||
            (lectura.formato == "jpeg" && jpeg_con_perfil_icc(lectura.buffer.data()));
        return {};
    }
    if (es_srgb(espacio, lectura.formato == "png" && !lectura.fragmentos.iccp))
        return {};
    decodificada.espacio_origen = nombre_espacio(espacio);
    return espacio;
}

// `imagen`'s pixels taken from `origen` into sRGB; nothing when `origen` is invalid.
void pasar_a_srgb(QImage& imagen, const QColorSpace& origen)
{
    if (!origen.isValid() || imagen.isNull())
        return;
    switch (imagen.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        break;
    default:
        // Palettes and grey pictures with an RGB profile become plain RGB first, so that the
        // transform sees every pixel as the colour it is.
        imagen = imagen.convertToFormat(imagen.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                 : QImage::Format_RGB32);
        break;
    }
    imagen.applyColorTransform(origen.transformationToColorSpace(QColorSpace::SRgb));
    imagen.setColorSpace(QColorSpace(QColorSpace::SRgb));
}

// Decodes what abrir() prepared, with whatever scaling has been asked of the reader since, and
// turns the picture upright; its colour space is left for the caller to convert.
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
        return fallo(QStringLiteral("la imagen es demasiado grande para decodificarla (%1 "
                                    "píxeles, más de %2)")
                         .arg(describir_tamano(imagen.size()))
                         .arg(MAX_PIXELES_IMAGEN));
    }
    ImagenDecodificada decodificada;
    decodificada.imagen = imagen;
    // The JPEG reader has turned the picture itself; Qt's PNG reader leaves eXIf unread.
    if (lectura.lector.transformation() != QImageIOHandler::TransformationNone) {
        decodificada.girada = true;
        // Qt 6.4 turns the picture into a new one without the colour space it read: the
        // profile is taken from the bytes again.
        if (!imagen.colorSpace().isValid() && lectura.formato == "jpeg") {
            if (const QByteArray perfil = perfil_icc_jpeg(lectura.buffer.data()); !perfil.isEmpty())
                decodificada.imagen.setColorSpace(QColorSpace::fromIccProfile(perfil));
        }
    } else if (lectura.fragmentos.orientacion != 1) {
        decodificada.imagen = girar(imagen, transformacion_exif(lectura.fragmentos.orientacion));
        decodificada.girada = true;
    }
    return decodificada;
}

// By how much a JPEG may be decoded smaller (libjpeg scales by 1/2, 1/4 or 1/8 within the
// inverse DCT, at a fraction of the cost of a full decode) on its way to a thumbnail in `caja`:
// the most that still leaves at least twice the thumbnail's size on both axes, so that the
// Lanczos filter that finishes the shrink has as many pixels to average as it needs for its
// quality. 1 when the picture is not a JPEG, already fits, or is too small for any of them.
int divisor_jpeg(const Lectura& lectura, QSize caja)
{
    // Upright, as the thumbnail will be.
    const QSize original = tamano_girado(lectura.declarado, lectura.lector.transformation());
    if (lectura.formato != "jpeg" || original.isEmpty())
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
    ImagenDecodificada decodificada = leer(lectura);
    if (decodificada.ok())
        pasar_a_srgb(decodificada.imagen, espacio_a_convertir(lectura, decodificada));
    return decodificada;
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
    const int divisor = std::max(divisor_jpeg(lectura, caja), lectura.divisor_limite);
    if (divisor == 1) {
        ImagenDecodificada decodificada = leer(lectura);
        if (!decodificada.ok())
            return decodificada;
        // Converted once shrunk: the colour transform costs per pixel.
        const QColorSpace origen = espacio_a_convertir(lectura, decodificada);
        const QSize destino = tamano_para_caber(decodificada.imagen.size(), caja);
        decodificada.imagen = reducir_para_caber(decodificada.imagen, caja);
        if (decodificada.imagen.isNull())
            return fallo(QStringLiteral("no se pudo reducir la imagen a %1 píxeles")
                             .arg(describir_tamano(destino)));
        pasar_a_srgb(decodificada.imagen, origen);
        return decodificada;
    }

    reducir_al_leer(lectura, divisor);
    ImagenDecodificada decodificada = leer(lectura);
    if (!decodificada.ok())
        return decodificada;
    const QColorSpace origen = espacio_a_convertir(lectura, decodificada);
    // The original's area in the reduced picture, so that the partial last column and row count
    // for just their share and the thumbnail covers exactly what the original does. The reader
    // has turned the picture upright after reducing it, taking those partial pixels to another
    // side, so the area is worked out as stored and turned the same way.
    const QImageIOHandler::Transformations giro = lectura.lector.transformation();
    const QSize guardado = tamano_girado(decodificada.imagen.size(), giro);
    const QRectF zona = transformacion_de_giro(giro, guardado)
                            .mapRect(QRectF(0, 0, double(original.width()) / divisor,
                                            double(original.height()) / divisor)
                                         .intersected(QRectF(QPointF(0, 0), guardado)));
    const QSize destino = tamano_para_caber(tamano_girado(original, giro), caja);
    decodificada.imagen = redimensionar_lanczos(decodificada.imagen, destino, zona);
    if (decodificada.imagen.isNull())
        return fallo(QStringLiteral("no se pudo reducir la imagen a %1 píxeles")
                         .arg(describir_tamano(destino)));
    pasar_a_srgb(decodificada.imagen, origen);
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

} // namespace velmora
