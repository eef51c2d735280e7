#include "art/deflate_huffman.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <vector>

namespace velmora {

namespace {

constexpr int SIMBOLOS_LITERALES = 257; // the 256 byte values and the end of the block
constexpr int FIN_DE_BLOQUE = 256;

// Writes bits first to last, as deflate packs them: from the least significant bit of each byte.
class EscritorBits
{
public:
    explicit EscritorBits(uchar* destino) : m_destino(destino), m_inicio(destino) {}

    void poner(quint32 bits, int largo)
    {
        m_acumulado |= quint64{bits} << m_pendientes;
        m_pendientes += largo;
        if (m_pendientes >= 32) {
            qToLittleEndian(static_cast<quint32>(m_acumulado), m_destino);
            m_destino += 4;
            m_acumulado >>= 32;
            m_pendientes -= 32;
        }
    }

    // Flushes the last bits, padded to a whole byte; returns the number of bytes written.
    qsizetype terminar()
    {
        while (m_pendientes > 0) {
            *m_destino++ = static_cast<uchar>(m_acumulado & 0xFF);
            m_acumulado >>= 8;
            m_pendientes -= 8;
        }
        m_pendientes = 0;
        return m_destino - m_inicio;
    }

private:
    uchar* m_destino;
    uchar* m_inicio;
    quint64 m_acumulado = 0;
    int m_pendientes = 0;
};

// Code lengths of a Huffman code for `frecuencias`, none longer than `maximo`: the lengths of
// an optimal code, then, where some run over the limit, the counts per length moved until the
// code is complete again at the limit, and the lengths handed out anew, shortest to the most
// frequent. Unused symbols get 0. At least two symbols must be used.
std::vector<int> longitudes_de_codigo(const std::vector<quint64>& frecuencias, int maximo)
{
    const int n = static_cast<int>(frecuencias.size());
    std::vector<int> usados;
    for (int s = 0; s < n; ++s) {
        if (frecuencias[s] > 0)
            usados.push_back(s);
    }
    // The tree: leaves are the used symbols, each inner node knows its parent.
    struct Nodo
    {
        quint64 peso;
        int indice;
        bool operator>(const Nodo& otro) const
        {
            return peso != otro.peso ? peso > otro.peso : indice > otro.indice;
        }
    };
    std::vector<int> padre(2 * usados.size(), -1);
    std::priority_queue<Nodo, std::vector<Nodo>, std::greater<>> cola;
    for (int i = 0; i < static_cast<int>(usados.size()); ++i)
        cola.push({frecuencias[usados[i]], i});
    int siguiente = static_cast<int>(usados.size());
    while (cola.size() > 1) {
        const Nodo a = cola.top();
        cola.pop();
        const Nodo b = cola.top();
        cola.pop();
        padre[a.indice] = siguiente;
        padre[b.indice] = siguiente;
        cola.push({a.peso + b.peso, siguiente++});
    }
    // Depth of every node, from the root (the last one made) down.
    std::vector<int> profundidad(siguiente, 0);
    for (int i = siguiente - 2; i >= 0; --i)
        profundidad[i] = profundidad[padre[i]] + 1;

    std::vector<int> por_longitud(64, 0);
    for (int i = 0; i < static_cast<int>(usados.size()); ++i)
        ++por_longitud[std::min(profundidad[i], 63)];
    // Over the limit: put every long code at the limit, then lengthen shorter codes until the
    // Kraft sum is exactly 1 again.
    for (int l = maximo + 1; l < 64; ++l) {
        por_longitud[maximo] += por_longitud[l];
        por_longitud[l] = 0;
    }
    quint64 total = 0;
    for (int l = 1; l <= maximo; ++l)
        total += quint64{static_cast<quint64>(por_longitud[l])} << (maximo - l);
    while (total > (quint64{1} << maximo)) {
        --por_longitud[maximo];
        for (int l = maximo - 1; l > 0; --l) {
            if (por_longitud[l] > 0) {
                --por_longitud[l];
                por_longitud[l + 1] += 2;
                break;
            }
        }
        --total;
    }

    std::stable_sort(usados.begin(), usados.end(),
                     [&](int a, int b) { return frecuencias[a] > frecuencias[b]; });
    std::vector<int> longitudes(n, 0);
    int l = 1;
    for (const int s : usados) {
        while (por_longitud[l] == 0)
            ++l;
        longitudes[s] = l;
        --por_longitud[l];
    }
    return longitudes;
}

// The canonical codes of `longitudes` (RFC 1951, 3.2.2), bit-reversed for the bit writer.
std::vector<quint32> codigos_canonicos(const std::vector<int>& longitudes)
{
    std::array<quint32, 17> cuenta{};
    for (const int l : longitudes)
        ++cuenta[l];
    cuenta[0] = 0;
    std::array<quint32, 17> proximo{};
    quint32 codigo = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        codigo = (codigo + cuenta[bits - 1]) << 1;
        proximo[bits] = codigo;
    }
    std::vector<quint32> codigos(longitudes.size(), 0);
    for (size_t s = 0; s < longitudes.size(); ++s) {
        const int l = longitudes[s];
        if (l == 0)
            continue;
        quint32 c = proximo[l]++;
        quint32 invertido = 0;
        for (int i = 0; i < l; ++i, c >>= 1)
            invertido = (invertido << 1) | (c & 1);
        codigos[s] = invertido;
    }
    return codigos;
}

quint32 adler32(const uchar* p, qsizetype n)
{
    quint32 s1 = 1;
    quint32 s2 = 0;
    while (n > 0) {
        // The most bytes before s2 can overflow 32 bits.
        const qsizetype tramo = std::min<qsizetype>(n, 5552);
        const uchar* fin = p + tramo;
        // Sixteen bytes at a time: the same sums, as s2 takes s1 sixteen times plus each byte
        // weighted by how many of the sixteen sums it is in, without one long chain of adds.
        for (; fin - p >= 16; p += 16) {
            quint32 suma = 0;
            quint32 ponderada = 0;
            for (int k = 0; k < 16; ++k) {
                suma += p[k];
                ponderada += static_cast<quint32>(16 - k) * p[k];
            }
            s2 += 16 * s1 + ponderada;
            s1 += suma;
        }
        for (; p != fin; ++p) {
            s1 += *p;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
        n -= tramo;
    }
    return (s2 << 16) | s1;
}

} // namespace

QByteArray comprimir_solo_huffman(const QByteArray& datos)
{
    const auto* p = reinterpret_cast<const uchar*>(datos.constData());
    const qsizetype n = datos.size();

    // Counted in four tables, so that runs of one value do not wait on one counter.
    std::array<std::array<quint32, 256>, 4> cuentas{};
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        ++cuentas[0][p[i]];
        ++cuentas[1][p[i + 1]];
        ++cuentas[2][p[i + 2]];
        ++cuentas[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++cuentas[0][p[i]];
    std::vector<quint64> frecuencias(SIMBOLOS_LITERALES, 0);
    for (int v = 0; v < 256; ++v)
        frecuencias[v] = quint64{cuentas[0][v]} + cuentas[1][v] + cuentas[2][v] + cuentas[3][v];
    frecuencias[FIN_DE_BLOQUE] = 1;
    // Two used symbols at least, for a complete code.
    if (std::count_if(frecuencias.begin(), frecuencias.end(), [](quint64 f) { return f > 0; }) < 2)
        frecuencias[frecuencias[0] == 0 ? 0 : 1] = 1;
    const std::vector<int> longitudes = longitudes_de_codigo(frecuencias, 15);
    const std::vector<quint32> codigos = codigos_canonicos(longitudes);

    // The lengths themselves go out in the code-length alphabet (0-15 here, no runs), followed
    // by the one distance code, never used, of length 1.
    std::vector<int> todas(longitudes);
    todas.push_back(1);
    std::vector<quint64> frec_longitudes(19, 0);
    for (const int l : todas)
        ++frec_longitudes[l];
    if (std::count_if(frec_longitudes.begin(), frec_longitudes.end(),
                      [](quint64 f) { return f > 0; }) < 2)
        frec_longitudes[todas.front() == 0 ? 1 : 0] = 1;
    const std::vector<int> long_longitudes = longitudes_de_codigo(frec_longitudes, 7);
    const std::vector<quint32> cod_longitudes = codigos_canonicos(long_longitudes);
    static constexpr int ORDEN[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && long_longitudes[ORDEN[hclen - 1]] == 0)
        --hclen;

    // At most 15 bits a byte, the tables, the zlib header and checksum, and room for the last
    // 32-bit write.
    QByteArray salida(2 + 512 + (n * 15) / 8 + 16 + 4, Qt::Uninitialized);
    auto* q = reinterpret_cast<uchar*>(salida.data());
    q[0] = 0x78; // deflate, 32 KiB window
    q[1] = 0x01; // fastest, and 0x7801 is a multiple of 31
    EscritorBits bits(q + 2);
    bits.poner(1, 1); // the last block
    bits.poner(2, 2); // with codes of its own
    bits.poner(SIMBOLOS_LITERALES - 257, 5);
    bits.poner(0, 5); // one distance code
    bits.poner(static_cast<quint32>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        bits.poner(static_cast<quint32>(long_longitudes[ORDEN[i]]), 3);
    for (const int l : todas)
        bits.poner(cod_longitudes[l], long_longitudes[l]);
    // Code and length side by side, one look-up a byte.
    std::array<quint32, 256> codigo_y_largo{};
    for (int v = 0; v < 256; ++v)
        codigo_y_largo[v] = codigos[v] | static_cast<quint32>(longitudes[v]) << 16;
    // Two codes of at most 15 bits fit beside the fewer than 32 bits left waiting.
    qsizetype j = 0;
    for (; j + 2 <= n; j += 2) {
        const quint32 c1 = codigo_y_largo[p[j]];
        const quint32 c2 = codigo_y_largo[p[j + 1]];
        const int l1 = static_cast<int>(c1 >> 16);
        bits.poner((c1 & 0xFFFF) | (c2 & 0xFFFF) << l1, l1 + static_cast<int>(c2 >> 16));
    }
    for (; j < n; ++j) {
        const quint32 c = codigo_y_largo[p[j]];
        bits.poner(c & 0xFFFF, static_cast<int>(c >> 16));
    }
    bits.poner(codigos[FIN_DE_BLOQUE], longitudes[FIN_DE_BLOQUE]);
    qsizetype largo = 2 + bits.terminar();
    qToBigEndian(adler32(p, n), q + largo);
    largo += 4;
    salida.truncate(largo);
    return salida;
}

} // namespace velmora
