#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <QSize>
#include <QString>

namespace velmora {

// The largest picture we agree to decode, in pixels: 32 Mi pixels take 128 MiB as 32-bit
// pixels, far beyond any cover art, and keep a forged header from making us allocate gigabytes.
inline constexpr qint64 MAX_PIXELES_IMAGEN = qint64{32} * 1024 * 1024;

// What a look at a picture's structure found.
struct RevisionImagen
{
    QByteArray formato; // "png", "jpeg" or "gif"; empty when the bytes are none of them
    QSize tamano;       // the size the picture declares; invalid when it was not reached
    QString error;      // empty when the picture is whole; else why not, in Spanish
    // The declared size is over MAX_PIXELES_IMAGEN. A JPEG that libjpeg can decode reduced
    // within the limit (divisor_jpeg_para_limite) is no error for it; any other picture that
    // large is, and `error` then says it is too large, not that it is broken.
    bool demasiado_grande = false;

    bool ok() const { return error.isEmpty(); }
};

// The least of 1, 2, 4 and 8 by which libjpeg may reduce a JPEG of `tamano` within its inverse
// DCT so that the picture it gives has at most MAX_PIXELES_IMAGEN pixels (a high-resolution
// scan of a cover is still a cover); 0 when not even an eighth fits, or the size is empty.
int divisor_jpeg_para_limite(QSize tamano);

// Why a check of our own: Qt's JPEG reader hands over a JPEG cut anywhere in its scan as a
// picture, the missing rows grey, with only a warning (test_picture_check's
// cutPicturesQtStillDecodes reports it for the Qt at hand: 6.4.2 decodes both JPEG cuts and
// refuses the PNG ones), and a saved cover cut in half is worse than the old one. Decoding to
// find out would also cost far more: the walk takes 21 us on a 1200x1700 progressive JPEG cover
// and 30 us on a 1280x720 background, against 30 ms and 4.7 ms to decode them
// (bench_frontend_picture, BM_WholePictureCheck next to BM_PlainDecode).
//
// Whether `datos` is a whole PNG, JPEG or GIF of a size the program agrees to decode, by its
// structure alone: nothing is decompressed, so a large picture costs one pass over its bytes.
// - PNG: the signature, then chunks whose lengths fit and whose CRCs are right, IHDR first and
//   at least one IDAT, up to IEND.
// - JPEG: SOI, segments whose lengths fit, a frame header (SOFn) and a scan after it, up to EOI.
// - GIF: the header and logical screen descriptor, then blocks and sub-blocks that fit, at
//   least one image, up to the trailer.
// Bytes after the end of the picture are not looked at, as decoders do not look at them. Empty
// bytes, any other format, a declared size with no pixels, and more than MAX_PIXELES_IMAGEN
// pixels (but for a JPEG that can be decoded reduced) are errors.
RevisionImagen revisar_imagen_completa(QByteArrayView datos);

// The JPEG walk of revisar_imagen_completa on its own, for a reader that already knows the bytes
// are meant as a JPEG: the one walk of JPEG structure in the program.
RevisionImagen revisar_jpeg_completo(QByteArrayView datos);

} // namespace velmora
