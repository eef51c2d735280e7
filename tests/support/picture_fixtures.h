#pragma once

// Picture bytes for the tests: real pictures from Qt's encoders, pictures Qt cannot write made by
// hand (a GIF, PNGs of every colour type, a JPEG with restart markers), the means to damage them
// precisely, and the measures that compare pictures decoded from them.

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QtEndian>

namespace velmora::test {

// A picture with varied pixels, so that the encoders' output is not trivially small.
QImage dibujo(QSize tamano, QImage::Format formato = QImage::Format_RGB32);

// A picture with smooth areas, hard edges and fine detail, so that an encoder has real work and
// a resampler has something to get wrong; with alpha, it fades from top to bottom.
QImage imagen_de_prueba(QSize tamano, bool con_alfa = false);

// Like a scanned cover: smooth gradients with flat, hard-edged blocks on them (titles, logos).
QImage portada_de_prueba(QSize tamano);

// `imagen` in `formato` ("PNG", "JPEG", "BMP"...) by Qt's writer. A picture the writer cannot
// make stops the test program: the case would otherwise run on no picture at all.
QByteArray codificar(const QImage& imagen, const char* formato, int calidad = -1,
                     bool progresiva = false);

// CRC-32 computed bit by bit, independently of the program's table.
quint32 crc(const QByteArray& datos);
QByteArray be32(quint32 v);
QByteArray le16(quint16 v);

// One PNG chunk with a correct length and CRC.
QByteArray fragmento(const QByteArray& tipo, const QByteArray& datos);

inline const QByteArray FIRMA_PNG("\x89PNG\r\n\x1a\n", 8);

// A PNG of one chunk after another, whose IHDR says `ancho`×`alto`; the pixel data is a real
// 1×1 picture's, so only the header lies about the size.
QByteArray pngDeclarando(quint32 ancho, quint32 alto, bool conDatos = true);

// `png` with its IHDR rewritten to claim `ancho`×`alto`, with a valid checksum, so that only the
// size is wrong.
QByteArray conTamanoPng(QByteArray png, quint32 ancho, quint32 alto);

// A real PNG of any colour type and bit depth, which Qt's encoder cannot make (grey+alpha,
// palettes of 1 to 4 bits, 16-bit samples, interlacing): the samples are a pattern of varied
// bytes, a palette has an entry for every index, and an interlaced picture carries the seven
// passes of zero bytes its decoders expect.
QByteArray pngCrudo(quint32 ancho, quint32 alto, int profundidad, int tipoColor,
                    bool entrelazado = false);

// The positions of a PNG's chunks: offset of each chunk's length field, by chunk type.
qsizetype posicionFragmento(const QByteArray& png, const QByteArray& tipo);

// Offset of a JPEG's first segment with `marcador` (the 0xFF of it), walking the segments
// before the first scan.
qsizetype posicionSegmento(const QByteArray& jpeg, uchar marcador);

QByteArray sinSegmento(QByteArray jpeg, uchar marcador);

// `jpeg` with its baseline frame header rewritten to claim `ancho`×`alto`; empty when it has
// none.
QByteArray conTamanoJpeg(QByteArray jpeg, quint16 ancho, quint16 alto);

// `jpeg` with an APP1 segment holding the complete little JPEG `miniatura` (as an Exif thumbnail
// does) right after the start-of-image marker: its end-of-image marker is not the end of the
// main picture.
QByteArray conMiniaturaExif(const QByteArray& jpeg, const QByteArray& miniatura);

// A 16×8 grey JPEG with a restart marker between its two 8×8 blocks, `relleno` 0xFF fill bytes
// before it (Qt writes no restart markers). Each block is an 8×8 picture Qt encodes with the
// same tables; the scan of each starts with its own predictions, as a scan does after a restart.
// The second block's scan holds a stuffed 0xFF 0x00, which a walk that took the restart for the
// end of the scan would read as a marker.
QByteArray jpegConReinicio(int relleno);

// A GIF89a built by hand (Qt writes none): a logical screen of `ancho`×`alto` with a global
// colour table, a looping extension, a comment in two sub-blocks, a graphic control extension
// and two 1×1 frames, then the trailer.
QByteArray gif(quint16 ancho = 3, quint16 alto = 2);

// The largest difference of one channel between two pictures of the same size, and where.
struct Diferencia
{
    int maxima = 0;
    QPoint donde;
};
Diferencia diferencia_por_canal(const QImage& a, const QImage& b);

} // namespace velmora::test
