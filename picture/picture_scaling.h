#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace velmora {

// A decoded picture, or the reason why there is none (`imagen` null and `error` a one-line
// description, in Spanish, suitable for the diagnostic lines).
struct ImagenDecodificada
{
    QImage imagen;
    QString error;
    // What decoding did beyond reading the pixels, for the diagnostic lines.
    bool girada = false;             // turned upright as its Exif orientation said
    QString espacio_origen;          // the RGB colour space its pixels were turned from into sRGB
    bool perfil_no_aplicado = false; // it carries a colour profile that Qt cannot apply (CMYK,
                                     // grey, damaged): its pixels are as stored

    bool ok() const { return !imagen.isNull(); }
};

// Decodes downloaded bytes in whatever format the bytes say they are (not the URL's extension).
// Empty bodies, bytes that are no picture, pictures whose header claims more than
// MAX_PIXELES_IMAGEN pixels and JPEGs that end before their last scan all give an error; the
// header's size is checked before any pixel memory is allocated. A JPEG over the limit is no
// error: it comes decoded at the largest of 1/2, 1/4 or 1/8 of its size that fits the limit
// (divisor_jpeg_para_limite). Safe on any thread.
// The picture comes as every viewer shows it, which is also what the console must be given,
// since it has no colour management and ignores orientation tags: turned upright as a JPEG's
// Exif data or a PNG's eXIf chunk says, and with pixels of any RGB colour space other than
// sRGB (ICC profile, or PNG gAMA/cHRM) converted into sRGB. A profile that only restates sRGB
// (an sRGB chunk, an sRGB ICC profile, gAMA 1/2.2 with sRGB's primaries) leaves them as they
// are.
ImagenDecodificada decodificar_imagen(const QByteArray& datos);

// The size that a picture of size `original` takes when shrunk to fit inside `caja`, keeping
// its aspect ratio and never enlarging: a picture that already fits keeps its size; otherwise
// the side that binds takes the box's size exactly and the other is rounded to the nearest
// pixel, never below 1. An invalid or empty `original` or `caja` gives an invalid QSize.
QSize tamano_para_caber(QSize original, QSize caja);

// `imagen` shrunk as tamano_para_caber says, with the Lanczos filter; returned unchanged when it
// already fits, and null when `imagen` is null or `caja` empty.
QImage reducir_para_caber(const QImage& imagen, QSize caja);

// Downloaded bytes made into a thumbnail that fits `caja`: the same as decodificar_imagen
// followed by reducir_para_caber, with the same errors and checks (format from the bytes, the
// header's size checked before any pixel memory is allocated, incomplete JPEGs refused), and
// the picture exactly tamano_para_caber(original size, caja), unchanged when it already fits.
// A JPEG much larger than the box is decoded straight at 1/2, 1/4 or 1/8 of its size (the
// smallest that is still at least twice the thumbnail on both axes) and the Lanczos filter
// finishes the shrink: a cover takes about half the time it takes decoded whole. The result
// differs slightly from the plain road's, since the inverse DCT rather than the Lanczos filter
// has done part of the shrinking. Orientation and colour as decodificar_imagen; the colour is
// converted once the picture is shrunk. An empty `caja` is an error. Safe on any thread.
ImagenDecodificada miniatura_desde_bytes(const QByteArray& datos, QSize caja);

} // namespace velmora
