#include "art/png_crc.h"

#include <array>

namespace velmora {

namespace {

constexpr std::array<quint32, 256> hacer_tabla_crc()
{
    std::array<quint32, 256> tabla{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tabla[n] = c;
    }
    return tabla;
}

constexpr std::array<quint32, 256> TABLA_CRC = hacer_tabla_crc();

} // namespace

quint32 crc_png(quint32 anterior, const uchar* datos, qsizetype largo)
{
    quint32 c = anterior ^ 0xFFFFFFFFu;
    for (const uchar* fin = datos + largo; datos != fin; ++datos)
        c = TABLA_CRC[(c ^ *datos) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

quint32 crc_png(const uchar* datos, qsizetype largo)
{
    return crc_png(0, datos, largo);
}

} // namespace velmora
