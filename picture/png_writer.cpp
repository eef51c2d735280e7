#include "picture/png_writer.h"

#include "picture/deflate_huffman.h"

#include <QtEndian>

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    const auto* desde = reinterpret_cast<const Bytef*>(png.constData()) + inicio;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), desde, static_cast<uInt>(png.size() - inicio));
    uchar crc_be[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc), crc_be);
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

// libpng's measure of a filtered row: each byte read as a signed difference, absolute values
// summed. The smaller it is, the closer to zero the row, and the fewer bits deflate spends on it.
quint64 suma_absoluta(const uchar* fila, qsizetype n)
{
    quint32 suma = 0; // at most 128 a byte: a row of 1024 RGBA pixels stays far below 2^32
    for (qsizetype i = 0; i < n; ++i)
        suma += static_cast<quint32>(std::abs(static_cast<int>(static_cast<signed char>(fila[i]))));
    return suma;
}

// One loop a filter, over pointers that alias nothing else, so that each runs many bytes at a
// time: this choice is most of the writer's time besides zlib's.
void filtrar_izquierda(const uchar* __restrict fila, int bpp, qsizetype n, uchar* __restrict s)
{
    for (qsizetype i = 0; i < bpp; ++i)
        s[i] = fila[i];
    for (qsizetype i = bpp; i < n; ++i)
        s[i] = static_cast<uchar>(fila[i] - fila[i - bpp]);
}

void filtrar_encima(const uchar* __restrict fila, const uchar* __restrict arriba, qsizetype n,
                    uchar* __restrict s)
{
    for (qsizetype i = 0; i < n; ++i)
        s[i] = static_cast<uchar>(fila[i] - arriba[i]);
}

void filtrar_media(const uchar* __restrict fila, const uchar* __restrict arriba, int bpp,
                   qsizetype n, uchar* __restrict s)
{
    for (qsizetype i = 0; i < bpp; ++i)
        s[i] = static_cast<uchar>(fila[i] - (arriba[i] >> 1));
    for (qsizetype i = bpp; i < n; ++i)
        s[i] = static_cast<uchar>(fila[i] - ((fila[i - bpp] + arriba[i]) >> 1));
}

void filtrar_paeth(const uchar* __restrict fila, const uchar* __restrict arriba, int bpp,
                   qsizetype n, uchar* __restrict s)
{
    for (qsizetype i = 0; i < bpp; ++i)
        s[i] = static_cast<uchar>(fila[i] - paeth(0, arriba[i], 0));
    qsizetype i = bpp;
#ifdef __SSE2__
    // Eight bytes at a time in 16-bit lanes, the same choice as paeth(): every input is a byte
    // of the picture, so the lanes do not depend on each other. The compiler does not find this
    // on its own, and photographs are filtered this way alone.
    const __m128i cero = _mm_setzero_si128();
    const __m128i bajo = _mm_set1_epi16(0x00FF);
    const auto absoluto = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(cero, v)); };
    const auto cargar = [&](const uchar* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), cero);
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i a = cargar(fila + i - bpp);
        const __m128i b = cargar(arriba + i);
        const __m128i c = cargar(arriba + i - bpp);
        const __m128i pa = absoluto(_mm_sub_epi16(b, c));
        const __m128i pb = absoluto(_mm_sub_epi16(a, c));
        const __m128i pc = absoluto(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i elige_c = _mm_cmpgt_epi16(pb, pc);
        const __m128i bc = _mm_or_si128(_mm_and_si128(elige_c, c), _mm_andnot_si128(elige_c, b));
        const __m128i no_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i prediccion =
            _mm_or_si128(_mm_and_si128(no_a, bc), _mm_andnot_si128(no_a, a));
        const __m128i diferencia =
            _mm_and_si128(_mm_sub_epi16(cargar(fila + i), prediccion), bajo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + i), _mm_packus_epi16(diferencia, cero));
    }
#endif
    for (; i < n; ++i)
        s[i] = static_cast<uchar>(fila[i] - paeth(fila[i - bpp], arriba[i], arriba[i - bpp]));
}

// Row `fila` (bytes over `arriba`, `bpp` bytes a pixel) under each of the five PNG filters
// into `filas`; the index of the one with the least sum is returned.
int filtrar_fila(const uchar* fila, const uchar* arriba, int bpp, qsizetype n,
                 const std::array<uchar*, 5>& filas)
{
    std::memcpy(filas[0], fila, static_cast<size_t>(n));
    filtrar_izquierda(fila, bpp, n, filas[1]);
    filtrar_encima(fila, arriba, n, filas[2]);
    filtrar_media(fila, arriba, bpp, n, filas[3]);
    filtrar_paeth(fila, arriba, bpp, n, filas[4]);
    int mejor = 0;
    quint64 menor = std::numeric_limits<quint64>::max();
    for (int tipo = 0; tipo < 5; ++tipo) {
        const quint64 suma = suma_absoluta(filas[static_cast<size_t>(tipo)], n);
        if (suma < menor) {
            menor = suma;
            mejor = tipo;
        }
    }
    return mejor;
}

// `datos` as a zlib stream of `nivel` and `estrategia`; empty when zlib fails or memory runs out.
QByteArray comprimir(const QByteArray& datos, int nivel, int estrategia)
{
    z_stream z{};
    if (deflateInit2(&z, nivel, Z_DEFLATED, 15, 9, estrategia) != Z_OK)
        return {};
    QByteArray salida;
    const auto cota = static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(datos.size())));
    salida.resize(cota);
    if (salida.size() != cota) {
        deflateEnd(&z);
        return {};
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.constData()));
    z.avail_in = static_cast<uInt>(datos.size());
    z.next_out = reinterpret_cast<Bytef*>(salida.data());
    z.avail_out = static_cast<uInt>(salida.size());
    const int fin = deflate(&z, Z_FINISH);
    salida.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return fin == Z_STREAM_END ? salida : QByteArray();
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

    // Three kinds of art, told apart by how many pixels equal their left neighbour. Drawn art
    // (logos, title cards, screenshots: at least half) repeats whole runs of pixels that deflate
    // finds best unfiltered, with a full match search; its rows that are mostly repeats stay
    // unfiltered and the others get the adaptive filter. Photographs and decoded JPEGs (under
    // one in sixteen) have noise that no match search finds repeats in: the Paeth filter, which
    // libpng's adaptive choice picks for nearly every row of them anyway, and Huffman codes
    // alone (comprimir_solo_huffman) make them within 5 % of zlib level 9 over adaptive
    // filters at a fifth of zlib's time, which keeps a downloaded picture's conversion within
    // twice its decode. Between the two (a photograph under flat title bands), each row takes
    // the filter with the least sum (libpng's choice) and run-length matching (Z_RLE) finds
    // the bands' repeats at a third of level 9's time. bench_png_size and
    // bench_frontend_picture measure them.
    std::vector<int> repetidos(static_cast<size_t>(alto));
    qint64 total_repetidos = 0;
    for (int y = 0; y < alto; ++y) {
        const uchar* fila = fuente.constScanLine(y);
        int n = 0;
        for (qsizetype i = bpp; i < bytes_fila; i += bpp) {
            bool igual = true;
            for (int k = 0; k < bpp; ++k)
                igual &= fila[i + k] == fila[i + k - bpp];
            n += igual;
        }
        repetidos[static_cast<size_t>(y)] = n;
        total_repetidos += n;
    }
    const bool plana = 2 * total_repetidos >= qint64{ancho} * alto;
    // Art with hardly any repeats at all: a photograph or a decoded JPEG, nothing but noise.
    const bool foto = 16 * total_repetidos < qint64{ancho} * alto;

    // Each row: its filter type, then the filtered bytes. Rows take the Paeth filter, or the
    // filter with the least sum (libpng's choice); drawn art keeps its repeating rows
    // unfiltered unless asked for adaptive filters throughout.
    enum class Filtros
    {
        SoloPaeth,
        ComoDibujo,
        TodasAdaptativas,
    };
    QByteArray probadas(5 * bytes_fila, '\0');
    std::array<uchar*, 5> filas{};
    for (size_t t = 0; t < filas.size(); ++t)
        filas[t] = reinterpret_cast<uchar*>(probadas.data()) + t * static_cast<size_t>(bytes_fila);
    const QByteArray ceros(bytes_fila, '\0');
    const auto filtrar = [&](Filtros filtros) {
        QByteArray filtrado;
        filtrado.resize((bytes_fila + 1) * alto);
        if (filtrado.size() != (bytes_fila + 1) * alto)
            return QByteArray();
        auto* salida = reinterpret_cast<uchar*>(filtrado.data());
        const auto* anterior = reinterpret_cast<const uchar*>(ceros.constData());
        for (int y = 0; y < alto; ++y) {
            const uchar* fila = fuente.constScanLine(y);
            int tipo = 0;
            if (filtros == Filtros::SoloPaeth) {
                tipo = 4;
                filtrar_paeth(fila, anterior, bpp, bytes_fila, filas[4]);
            } else if (filtros == Filtros::ComoDibujo && plana &&
                       2 * repetidos[static_cast<size_t>(y)] >= ancho) {
                std::memcpy(filas[0], fila, static_cast<size_t>(bytes_fila));
            } else {
                tipo = filtrar_fila(fila, anterior, bpp, bytes_fila, filas);
            }
            *salida++ = static_cast<uchar>(tipo);
            std::memcpy(salida, filas[static_cast<size_t>(tipo)], static_cast<size_t>(bytes_fila));
            salida += bytes_fila;
            anterior = fila;
        }
        return filtrado;
    };
    const QByteArray filtrado = filtrar(foto ? Filtros::SoloPaeth : Filtros::ComoDibujo);
    if (filtrado.isEmpty())
        return {};

    QByteArray comprimido =
        foto    ? comprimir_solo_huffman(filtrado)
        : plana ? comprimir(filtrado, 6, Z_DEFAULT_STRATEGY)
                : comprimir(filtrado, 9, Z_RLE);
    // Huffman codes alone never go below a bit a byte, run-length matching finds nothing but
    // runs, and rows kept unfiltered hide a gradient's repeats. Under three bits a byte the
    // picture is smooth (a gradient, a picture shrunk from drawn art) rather than noisy, and
    // its rows repeat in ways a match search finds: zlib over libpng's adaptive filters then
    // often does far better (bench_png_size's gradient from a JPEG: 160 KB against 99 KB; a
    // shrunk 512x736 pattern: 231 KB against 91 KB), so it is asked too and the smaller kept.
    // Level 7: level 9's long match chains cost that gradient 400 ms for 8 % less.
    // Noisy photographs (over three bits) and flat art that zlib already took below one bit
    // never pay for it.
    const qint64 bits = qint64{comprimido.size()} * 8;
    if (!comprimido.isEmpty() && bits >= filtrado.size() && bits < 3 * qint64{filtrado.size()}) {
        QByteArray con_zlib =
            comprimir(filtrar(Filtros::TodasAdaptativas), 7, Z_DEFAULT_STRATEGY);
        if (!con_zlib.isEmpty() && con_zlib.size() < comprimido.size())
            comprimido = std::move(con_zlib);
    }
    if (comprimido.isEmpty())
        return {};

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
