#include "tests/support/picture_fixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace velmora::test {

QImage dibujo(QSize tamano, QImage::Format formato)
{
    QImage imagen(tamano, formato);
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, qRgba(x % 256, (x * y) % 256, y % 256, (x + y) % 256));
    }
    return imagen;
}

QByteArray codificar(const QImage& imagen, const char* formato, int calidad, bool progresiva)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, formato);
    escritor.setQuality(calidad);
    escritor.setProgressiveScanWrite(progresiva);
    if (!escritor.write(imagen))
        qFatal("could not encode the test picture as %s", formato);
    return bytes;
}

quint32 crc(const QByteArray& datos)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : datos) {
        c ^= static_cast<uchar>(byte);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray fragmento(const QByteArray& tipo, const QByteArray& datos)
{
    return be32(static_cast<quint32>(datos.size())) + tipo + datos + be32(crc(tipo + datos));
}

QByteArray pngDeclarando(quint32 ancho, quint32 alto, bool conDatos)
{
    const QByteArray ihdr = be32(ancho) + be32(alto) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray::fromHex("789c63f8cfc0000003010100");
    return FIRMA_PNG + fragmento("IHDR", ihdr) + (conDatos ? fragmento("IDAT", idat) : "") +
           fragmento("IEND", {});
}

QByteArray pngCrudo(quint32 ancho, quint32 alto, int profundidad, int tipoColor, bool entrelazado)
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
            const quint32 columnas =
                ancho > quint32(x0[pase]) ? (ancho - x0[pase] + dx[pase] - 1) / dx[pase] : 0;
            const quint32 filas =
                alto > quint32(y0[pase]) ? (alto - y0[pase] + dy[pase] - 1) / dy[pase] : 0;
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
        for (int i = 0; i < (1 << profundidad); ++i) {
            paleta.append(char(i));
            paleta.append(char(255 - i));
            paleta.append(char(i * 3));
        }
        png += fragmento("PLTE", paleta);
    }
    return png + fragmento("IDAT", qCompress(crudo).sliced(4)) + fragmento("IEND", {});
}

qsizetype posicionFragmento(const QByteArray& png, const QByteArray& tipo)
{
    for (qsizetype pos = 8; pos + 8 <= png.size();) {
        if (png.mid(pos + 4, 4) == tipo)
            return pos;
        pos += 12 + qFromBigEndian<quint32>(png.constData() + pos);
    }
    return -1;
}

qsizetype posicionSegmento(const QByteArray& jpeg, uchar marcador)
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

QByteArray sinSegmento(QByteArray jpeg, uchar marcador)
{
    const qsizetype i = posicionSegmento(jpeg, marcador);
    return i < 0 ? QByteArray()
                 : jpeg.remove(i, 2 + qFromBigEndian<quint16>(jpeg.constData() + i + 2));
}

QByteArray conTamanoJpeg(QByteArray jpeg, quint16 ancho, quint16 alto)
{
    const qsizetype i = posicionSegmento(jpeg, 0xC0);
    if (i < 0)
        return {};
    qToBigEndian(alto, jpeg.data() + i + 5);
    qToBigEndian(ancho, jpeg.data() + i + 7);
    return jpeg;
}

QByteArray jpegConReinicio(int relleno)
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

QByteArray gif(quint16 ancho, quint16 alto)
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

QImage imagen_de_prueba(QSize tamano, bool con_alfa)
{
    QImage imagen(tamano, con_alfa ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < tamano.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < tamano.width(); ++x) {
            const bool bloque = ((x / 37) + (y / 23)) % 2 == 0;
            const int r = (x * 255) / std::max(1, tamano.width() - 1);
            const int g = bloque ? 240 : 15;
            const int b = ((x ^ y) * 7) & 0xFF;
            fila[x] = qRgba(r, g, b, con_alfa ? (y * 255) / std::max(1, tamano.height() - 1) : 255);
        }
    }
    return imagen;
}

QImage portada_de_prueba(QSize tamano)
{
    QImage imagen(tamano, QImage::Format_RGB32);
    const int w = tamano.width();
    const int h = tamano.height();
    for (int y = 0; y < h; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool bloque = (x * 5 / w) % 2 == 1 && (y * 7 / h) % 2 == 1;
            fila[x] = bloque ? qRgb(250, 240, 20)
                             : qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h));
        }
    }
    return imagen;
}

QByteArray conTamanoPng(QByteArray png, quint32 ancho, quint32 alto)
{
    const qsizetype ihdr = posicionFragmento(png, "IHDR");
    if (ihdr < 0)
        return {};
    // Length (4), type (4), width (4), height (4), then five bytes more, then the CRC of the
    // type and the data.
    qToBigEndian(ancho, png.data() + ihdr + 8);
    qToBigEndian(alto, png.data() + ihdr + 12);
    qToBigEndian(crc(png.mid(ihdr + 4, 17)), png.data() + ihdr + 21);
    return png;
}

QByteArray conMiniaturaExif(const QByteArray& jpeg, const QByteArray& miniatura)
{
    const QByteArray segmento = QByteArray("Exif\0\0", 6) + miniatura;
    QByteArray cabecera("\xFF\xE1\0\0", 4);
    qToBigEndian(static_cast<quint16>(segmento.size() + 2), cabecera.data() + 2);
    return jpeg.left(2) + cabecera + segmento + jpeg.mid(2);
}

Diferencia diferencia_por_canal(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    Diferencia d;
    for (int j = 0; j < x.height(); ++j) {
        const auto* fx = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        const auto* fy = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i) {
            const int m = std::max(
                {std::abs(qRed(fx[i]) - qRed(fy[i])), std::abs(qGreen(fx[i]) - qGreen(fy[i])),
                 std::abs(qBlue(fx[i]) - qBlue(fy[i])), std::abs(qAlpha(fx[i]) - qAlpha(fy[i]))});
            if (m > d.maxima)
                d = {m, QPoint(i, j)};
        }
    }
    return d;
}

} // namespace velmora::test
