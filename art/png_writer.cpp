#include "art/png_writer.h"

#include "art/deflate_huffman.h"
#include "art/png_crc.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

void anadir_fragmento(QByteArray& png, const char* tipo, const QByteArray& datos)
{
    uchar largo[4];
    qToBigEndian<quint32>(static_cast<quint32>(datos.size()), largo);
    png.append(reinterpret_cast<const char*>(largo), 4);
    const qsizetype inicio = png.size();
    png.append(tipo, 4);
    png.append(datos);
    const quint32 crc =
        crc_png(reinterpret_cast<const uchar*>(png.constData()) + inicio, png.size() - inicio);
    uchar crc_be[4];
    qToBigEndian<quint32>(crc, crc_be);
    png.append(reinterpret_cast<const char*>(crc_be), 4);
}

// The Paeth predictor (PNG, 9.4) of the byte whose left, upper and upper-left neighbours are
// a, b and c, written without branches so that the compiler can run a row of them at once:
// every input is a byte of the picture itself, never an earlier output.
inline uchar paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return static_cast<uchar>(pa <= pb && pa <= pc ? a : bc);
}

} // namespace

QByteArray codificar_png(const QImage& imagen, bool con_alfa)
{
    if (imagen.isNull())
        return {};
    const QImage fuente =
        imagen.convertToFormat(con_alfa ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (fuente.isNull())
        return {};
    const int ancho = fuente.width();
    const int alto = fuente.height();
    const int bpp = con_alfa ? 4 : 3;
    const qsizetype bytes_fila = qsizetype{ancho} * bpp;

    // Each row: its filter type (4, Paeth), then the differences.
    QByteArray filtrado;
    filtrado.resize((bytes_fila + 1) * alto);
    if (filtrado.size() != (bytes_fila + 1) * alto)
        return {};
    auto* salida = reinterpret_cast<uchar*>(filtrado.data());
    const QByteArray ceros(bytes_fila, '\0');
    const auto* anterior = reinterpret_cast<const uchar*>(ceros.constData());
    for (int y = 0; y < alto; ++y) {
        const uchar* fila = fuente.constScanLine(y);
        *salida++ = 4;
        for (qsizetype i = 0; i < bpp; ++i)
            *salida++ = static_cast<uchar>(fila[i] - paeth(0, anterior[i], 0));
        for (qsizetype i = bpp; i < bytes_fila; ++i)
            *salida++ =
                static_cast<uchar>(fila[i] - paeth(fila[i - bpp], anterior[i], anterior[i - bpp]));
        anterior = fila;
    }

    const QByteArray comprimido = comprimir_solo_huffman(filtrado);

    QByteArray cabecera(13, '\0');
    auto* h = reinterpret_cast<uchar*>(cabecera.data());
    qToBigEndian<quint32>(static_cast<quint32>(ancho), h);
    qToBigEndian<quint32>(static_cast<quint32>(alto), h + 4);
    h[8] = 8;                // bits a sample
    h[9] = con_alfa ? 6 : 2; // RGBA or RGB; compression, filter and interlace stay 0

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(8 + 25 + comprimido.size() + 12 + 12);
    anadir_fragmento(png, "IHDR", cabecera);
    anadir_fragmento(png, "IDAT", comprimido);
    anadir_fragmento(png, "IEND", QByteArray());
    return png;
}

} // namespace velmora
