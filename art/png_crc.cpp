#include "art/png_crc.h"

#include <array>

namespace velmora {

namespace {

// Eight tables, so that eight bytes are folded in at a time (the "slicing-by-8" method): a
// picture's data is most of what is summed, and byte by byte it costs as much as encoding it.
constexpr std::array<std::array<quint32, 256>, 8> hacer_tablas_crc()
{
    std::array<std::array<quint32, 256>, 8> tablas{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tablas[0][n] = c;
    }
    for (quint32 n = 0; n < 256; ++n) {
        for (int t = 1; t < 8; ++t)
            tablas[t][n] = (tablas[t - 1][n] >> 8) ^ tablas[0][tablas[t - 1][n] & 0xFF];
    }
    return tablas;
}

constexpr std::array<std::array<quint32, 256>, 8> TABLAS_CRC = hacer_tablas_crc();

} // namespace

quint32 crc_png(quint32 anterior, const uchar* datos, qsizetype largo)
{
    const auto& t = TABLAS_CRC;
    quint32 c = anterior ^ 0xFFFFFFFFu;
    for (; largo >= 8; largo -= 8, datos += 8) {
        const quint32 bajo = c ^ (quint32{datos[0]} | quint32{datos[1]} << 8 |
                                  quint32{datos[2]} << 16 | quint32{datos[3]} << 24);
        c = t[7][bajo & 0xFF] ^ t[6][(bajo >> 8) & 0xFF] ^ t[5][(bajo >> 16) & 0xFF] ^
            t[4][bajo >> 24] ^ t[3][datos[4]] ^ t[2][datos[5]] ^ t[1][datos[6]] ^ t[0][datos[7]];
    }
    for (const uchar* fin = datos + largo; datos != fin; ++datos)
        c = t[0][(c ^ *datos) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

quint32 crc_png(const uchar* datos, qsizetype largo)
{
    return crc_png(0, datos, largo);
}

} // namespace velmora
