#pragma once

// Picture bytes for the art tests: real pictures from Qt's encoders, a GIF made by hand (Qt
// writes none), and the means to damage them precisely.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

namespace velmora::test {

// A picture with varied pixels, so that the encoders' output is not trivially small.
inline QImage dibujo(QSize tamano, QImage::Format formato = QImage::Format_RGB32)
{
    QImage imagen(tamano, formato);
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, qRgba(x % 256, (x * y) % 256, y % 256, (x + y) % 256));
    }
    return imagen;
}

inline QByteArray codificar(const QImage& imagen, const char* formato, int calidad = -1,
                            bool progresiva = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, formato);
    escritor.setQuality(calidad);
    escritor.setProgressiveScanWrite(progresiva);
    return escritor.write(imagen) ? bytes : QByteArray();
}

// CRC-32 computed bit by bit, independently of the program's table.
inline quint32 crc(const QByteArray& datos)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : datos) {
        c ^= static_cast<uchar>(byte);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// One PNG chunk with a correct length and CRC.
inline QByteArray fragmento(const QByteArray& tipo, const QByteArray& datos)
{
    return be32(static_cast<quint32>(datos.size())) + tipo + datos + be32(crc(tipo + datos));
}

inline const QByteArray FIRMA_PNG("\x89PNG\r\n\x1a\n", 8);

// A PNG of one chunk after another, whose IHDR says `ancho`×`alto`; the pixel data is a real
// 1×1 picture's, so only the header lies about the size.
inline QByteArray pngDeclarando(quint32 ancho, quint32 alto, bool conDatos = true)
{
    const QByteArray ihdr = be32(ancho) + be32(alto) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray::fromHex("789c63f8cfc0000003010100");
    return FIRMA_PNG + fragmento("IHDR", ihdr) + (conDatos ? fragmento("IDAT", idat) : "") +
           fragmento("IEND", {});
}

// A real PNG of any colour type and bit depth, which Qt's encoder cannot make (grey+alpha,
// palettes of 1 to 4 bits, 16-bit samples, interlacing): the samples are a pattern of varied
// bytes, a palette has an entry for every index, and an interlaced picture carries the seven
// passes of zero bytes its decoders expect.
inline QByteArray pngCrudo(quint32 ancho, quint32 alto, int profundidad, int tipoColor,
                           bool entrelazado = false)
{
    const int muestras = tipoColor == 2 ? 3 : tipoColor == 4 ? 2 : tipoColor == 6 ? 4 : 1;
    const auto bytesFila = [&](quint32 columnas) {
        return (static_cast<qsizetype>(columnas) * muestras * profundidad + 7) / 8;
    };
    QByteArray crudo;
    if (!entrelazado) {
        for (quint32 y = 0; y < alto; ++y) {
            crudo.append('\0');
            for (qsizetype i = 0; i < bytesFila(ancho); ++i)
                crudo.append(static_cast<char>((i * 7 + y * 3) & 0xFF));
        }
    } else {
        // Adam7: each pass has its own rows, each with its filter byte.
        const int x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
        const int y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int pase = 0; pase < 7; ++pase) {
            const quint32 columnas = ancho > quint32(x0[pase]) ? (ancho - x0[pase] + dx[pase] - 1) / dx[pase] : 0;
            const quint32 filas = alto > quint32(y0[pase]) ? (alto - y0[pase] + dy[pase] - 1) / dy[pase] : 0;
            if (columnas == 0)
                continue;
            for (quint32 y = 0; y < filas; ++y)
                crudo.append(QByteArray(1 + bytesFila(columnas), '\0'));
        }
    }
    const QByteArray ihdr = be32(ancho) + be32(alto) + char(profundidad) + char(tipoColor) +
                            QByteArray(2, '\0') + char(entrelazado ? 1 : 0);
    QByteArray png = FIRMA_PNG + fragmento("IHDR", ihdr);
    if (tipoColor == 3) {
        QByteArray paleta;
        for (int i = 0; i < (1 << profundidad); ++i)
        {
            paleta.append(char(i));
            paleta.append(char(255 - i));
            paleta.append(char(i * 3));
        }
        png += fragmento("PLTE", paleta);
    }
    return png + fragmento("IDAT", qCompress(crudo).sliced(4)) + fragmento("IEND", {});
}

// The positions of a PNG's chunks: offset of each chunk's length field, by chunk type.
inline qsizetype posicionFragmento(const QByteArray& png, const QByteArray& tipo)
{
    for (qsizetype pos = 8; pos + 8 <= png.size();) {
        if (png.mid(pos + 4, 4) == tipo)
            return pos;
        pos += 12 + qFromBigEndian<quint32>(png.constData() + pos);
    }
    return -1;
}

// Offset of a JPEG's first segment with `marcador` (the 0xFF of it), walking the segments
// before the first scan.
inline qsizetype posicionSegmento(const QByteArray& jpeg, uchar marcador)
{
    for (qsizetype i = 2; i + 4 <= jpeg.size();) {
        const uchar codigo = static_cast<uchar>(jpeg[i + 1]);
        if (codigo == marcador)
            return i;
        if (codigo == 0xDA)
            return -1;
        i += 2 + qFromBigEndian<quint16>(jpeg.constData() + i + 2);
    }
    return -1;
}

inline QByteArray sinSegmento(QByteArray jpeg, uchar marcador)
{
    const qsizetype i = posicionSegmento(jpeg, marcador);
    return i < 0 ? QByteArray()
                 : jpeg.remove(i, 2 + qFromBigEndian<quint16>(jpeg.constData() + i + 2));
}

inline QByteArray conTamanoJpeg(QByteArray jpeg, quint16 ancho, quint16 alto)
{
    const qsizetype i = posicionSegmento(jpeg, 0xC0);
    if (i < 0)
        return {};
    qToBigEndian(alto, jpeg.data() + i + 5);
    qToBigEndian(ancho, jpeg.data() + i + 7);
    return jpeg;
}

// A 16×8 grey JPEG with a restart marker between its two 8×8 blocks, `relleno` 0xFF fill bytes
// before it (Qt writes no restart markers). Each block is an 8×8 picture Qt encodes with the
// same tables; the scan of each starts with its own predictions, as a scan does after a restart.
// The second block's scan holds a stuffed 0xFF 0x00, which a walk that took the restart for the
// end of the scan would read as a marker.
inline QByteArray jpegConReinicio(int relleno)
{
    const auto bloque = [](uint semilla) {
        QImage imagen(8, 8, QImage::Format_Grayscale8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                semilla = semilla * 1103515245u + 12345u;
                imagen.scanLine(y)[x] = static_cast<uchar>(semilla >> 16);
            }
        }
        return codificar(imagen, "JPEG", 100);
    };
    const QByteArray izquierda = bloque(1);
    const qsizetype sos = posicionSegmento(izquierda, 0xDA);
    const qsizetype datos = sos + 2 + qFromBigEndian<quint16>(izquierda.constData() + sos + 2);
    QByteArray derecha;
    for (uint semilla = 2; semilla < 200 && derecha.isEmpty(); ++semilla) {
        const QByteArray candidata = bloque(semilla);
        if (candidata.indexOf(QByteArray("\xFF\x00", 2), datos) >= 0)
            derecha = candidata;
    }
    if (sos < 0 || derecha.left(datos) != izquierda.left(datos) ||
        !izquierda.endsWith("\xFF\xD9") || !derecha.endsWith("\xFF\xD9"))
        qFatal("Qt's JPEG writer no longer writes what jpegConReinicio expects");
    const QByteArray intervalo("\xFF\xDD\x00\x04\x00\x01", 6); // DRI: a restart every block
    return conTamanoJpeg(izquierda.left(sos), 16, 8) + intervalo + izquierda.mid(sos, datos - sos) +
           izquierda.mid(datos, izquierda.size() - 2 - datos) + QByteArray(relleno, '\xFF') +
           "\xFF\xD0" + derecha.mid(datos, derecha.size() - 2 - datos) + "\xFF\xD9";
}

// A GIF89a built by hand (Qt writes none): a logical screen of `ancho`×`alto` with a global
// colour table, a looping extension, a comment in two sub-blocks, a graphic control extension
// and two 1×1 frames, then the trailer.
inline QByteArray gif(quint16 ancho = 3, quint16 alto = 2)
{
    const QByteArray fin(1, '\0'); // the empty sub-block that closes a series
    const QByteArray pantalla = le16(ancho) + le16(alto) + QByteArray::fromHex("800000");
    const QByteArray colores = QByteArray::fromHex("ffffff000000");
    const QByteArray bucle =
        QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" + QByteArray::fromHex("03010000") + fin;
    const QByteArray comentario =
        QByteArray::fromHex("21fe03") + "abc" + QByteArray::fromHex("02") + "de" + fin;
    const QByteArray control = QByteArray::fromHex("21f90400000000") + fin;
    const QByteArray marco = QByteArray::fromHex("2c000000000100010000") + // descriptor
                             QByteArray::fromHex("02024401") + fin;        // LZW data
    return "GIF89a" + pantalla + colores + bucle + comentario + control + marco + marco + ";";
}

} // namespace velmora::test
