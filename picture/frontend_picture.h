#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QString>

namespace velmora {

// What the front-ends' picture loader takes. OPL opens exactly `<name>.png` and reads it with
// libpng into a console texture; OSDXMB looks for icon0.png, pic1.png and pic2.png and puts them
// through the same kind of texture, so one rule serves both:
// - PNG only: RGB or RGBA of 8 or 16 bits a sample, palette pictures of any depth (those of 1
//   or 2 bits are expanded to RGB); no greyscale nor grey+alpha, whatever the depth (libpng's
//   expansion keeps them grey, and grey has no texture format there);
// - no side over 1024 pixels;
// - a texture of at most 720 × 512 × 4 bytes, counted as the console's video memory counts it:
//   whole blocks of pixels (8×8 for 24/32-bit, 16×16 for 8-bit palette, 32×16 for 4-bit), the
//   number of blocks across and down rounded up to the page's layout.
inline constexpr int LADO_MAXIMO_FRONTEND = 1024;
inline constexpr qint64 PRESUPUESTO_TEXTURA_FRONTEND = qint64{720} * 512 * 4;

// How the loader lays a picture out in video memory.
enum class FormatoTextura
{
    Color32, // RGB and RGBA (24-bit pixels take 32 bits there too), expanded palettes
    Paleta8,
    Paleta4,
};

// Bytes of video memory that a texture of `tamano` takes in `formato`.
qint64 bytes_textura(QSize tamano, FormatoTextura formato);

// Why the loader would not take a picture.
enum class MotivoNoCarga
{
    Ninguno,          // it loads
    NoEsPng,          // the bytes are another format (JPEG, GIF, BMP, WebP, ...)
    CabeceraInvalida, // a PNG signature without a valid header (IHDR) after it
    Gris,             // greyscale or grey+alpha PNG
    LadoExcesivo,     // a side over LADO_MAXIMO_FRONTEND
    TexturaExcesiva,  // over PRESUPUESTO_TEXTURA_FRONTEND
    ColorClave,       // an RGB PNG with a key colour (tRNS): the loader expands tRNS only for
                      // palette and grey pictures, so the key colour shows as a box
};

// What a look at a picture's header says of the loader.
struct CargaFrontend
{
    MotivoNoCarga motivo = MotivoNoCarga::NoEsPng;
    QByteArray formato;       // "PNG", "JPEG", "GIF", "BMP", "WEBP"; empty when unknown
    QSize tamano;             // the PNG header's size; invalid for other formats
    qint64 bytes_textura = 0; // the PNG's texture size; 0 when not reached

    bool carga() const { return motivo == MotivoNoCarga::Ninguno; }
    // Why it does not load, in Spanish, for reports and diagnostic lines; empty when it loads.
    QString descripcion() const;
};

// Whether the loader takes `datos` as they are, from the PNG signature and header (the first 33
// bytes) and, for an RGB picture, the names of the chunks before its pixel data (a key colour);
// nothing is decompressed. Whether the picture is whole is another question
// (revisar_imagen_completa).
CargaFrontend revisar_carga_frontend(QByteArrayView datos);

// The largest size of `original`'s shape that the loader takes as a 24/32-bit texture:
// `original` itself when it fits, else the longest side one pixel shorter at a time (the other
// rounded to the nearest pixel, never below 1) until both the side limit and the texture budget
// hold. Invalid for an invalid or empty `original`.
QSize tamano_para_frontend(QSize original);

// A picture made ready for the front-ends.
struct ImagenFrontend
{
    QByteArray png;          // the bytes to write
    bool convertida = false; // false: `png` is the input itself, unchanged
    CargaFrontend entrada;   // what the loader would have said of the input
    QSize tamano_original;   // of the decoded input, when converted
    QSize tamano_final;      // of `png`, when converted
    bool con_alfa = false;   // `png` is RGBA (the picture uses transparency), else RGB
    QString error;           // why there is no picture to write; empty on success
    // What decoding did on the way, when converted (see ImagenDecodificada).
    bool girada = false;
    QString espacio_origen;
    bool perfil_no_aplicado = false;

    bool ok() const { return error.isEmpty(); }
    // One line on what the conversion did, in Spanish; empty when nothing was converted.
    QString descripcion() const;
};

// For a PNG that the loader takes: why the console would show it otherwise than a viewer does
// (it follows no orientation and applies no colour profile), in Spanish, or empty when it shows
// it as it is. Only a PNG whose chunks ask for a turn or describe a colour space is decoded to
// find out (an sRGB profile changes nothing); preparar_para_frontend converts exactly these.
QString diferencia_en_consola(const QByteArray& datos);

// `datos` as the front-ends load them: a PNG that the loader takes is given back byte for byte,
// unless it must be turned upright (an eXIf orientation) or its colours converted into sRGB (an
// ICC profile or gAMA/cHRM other than sRGB's), since the console does neither; anything else
// (or such a PNG) is decoded, upright and in sRGB as decodificar_imagen gives it, and encoded
// afresh as a non-interlaced 8-bit RGB PNG (RGBA when some pixel is not opaque), shrunk with the
// Lanczos filter to tamano_para_frontend (of the upright size) when it is too large. Bytes that
// cannot be decoded give an error. Whether the bytes are a whole picture is not looked at here (a
// PNG cut after its header is given back as it came): callers check that first with
// revisar_imagen_completa. No file or network is touched; safe on any thread.
ImagenFrontend preparar_para_frontend(const QByteArray& datos);

} // namespace velmora
