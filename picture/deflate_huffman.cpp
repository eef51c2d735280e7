#include "picture/deflate_huffman.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <vector>

namespace velmora {

namespace {

constexpr int SIMBOLOS_LITERALES = 257; // the 256 byte values and the end of the block
constexpr int FIN_DE_BLOQUE = 256;

// The longest literal code we make. Deflate allows 15 bits; 14 still codes 257 symbols (2^14 is
// far more), costs no measurable size, and lets four codes go out in one 64-bit write.
constexpr int LARGO_MAXIMO = 14;

// Writes bits first to last, as deflate packs them: from the least significant bit of each byte.
// Each call stores eight bytes and moves on by the whole bytes among them, so it needs eight
// bytes of room past the end of what it writes.
class EscritorBits
{
public:
    explicit EscritorBits(uchar* destino) : m_destino(destino), m_inicio(destino) {}

    // At most 56 bits at a time.
    void poner(quint64 bits, int largo)
    {
        m_acumulado |= bits << m_pendientes;
        m_pendientes += largo;
        qToLittleEndian(m_acumulado, m_destino);
        const int bytes = m_pendientes >> 3;
        m_destino += bytes;
        m_acumulado = bytes == 8 ? 0 : m_acumulado >> (8 * bytes);
        m_pendientes &= 7;
    }

    // Flushes the last bits, padded to a whole byte; returns the number of bytes written.
    qsizetype terminar()
    {
        if (m_pendientes > 0)
            *m_destino++ = static_cast<uchar>(m_acumulado & 0xFF);
        m_acumulado = 0;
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
    const std::vector<int> longitudes = longitudes_de_codigo(frecuencias, LARGO_MAXIMO);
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

    // At most 14 bits a byte, the tables, the zlib header and checksum, and room for the last
    // 64-bit write.
    QByteArray salida(2 + 512 + (n * LARGO_MAXIMO) / 8 + 16 + 8, Qt::Uninitialized);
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
    // Four codes of at most 14 bits go out together.
    qsizetype j = 0;
    for (; j + 4 <= n; j += 4) {
        const quint32 c1 = codigo_y_largo[p[j]];
        const quint32 c2 = codigo_y_largo[p[j + 1]];
        const quint32 c3 = codigo_y_largo[p[j + 2]];
        const quint32 c4 = codigo_y_largo[p[j + 3]];
        const int l1 = static_cast<int>(c1 >> 16);
        const int l12 = l1 + static_cast<int>(c2 >> 16);
        const int l123 = l12 + static_cast<int>(c3 >> 16);
        bits.poner(quint64{c1 & 0xFFFF} | quint64{c2 & 0xFFFF} << l1 |
                       quint64{c3 & 0xFFFF} << l12 | quint64{c4 & 0xFFFF} << l123,
                   l123 + static_cast<int>(c4 >> 16));
    }
    for (; j < n; ++j) {
        const quint32 c = codigo_y_largo[p[j]];
        bits.poner(c & 0xFFFF, static_cast<int>(c >> 16));
    }
    bits.poner(codigos[FIN_DE_BLOQUE], longitudes[FIN_DE_BLOQUE]);
    qsizetype largo = 2 + bits.terminar();
    // zlib's checksum: its loops are unrolled far beyond what one would write here.
    uLong suma = adler32(0L, Z_NULL, 0);
    for (qsizetype hecho = 0; hecho < n;) {
        const auto tramo = static_cast<uInt>(std::min<qsizetype>(n - hecho, 1 << 30));
        suma = adler32(suma, p + hecho, tramo);
        hecho += tramo;
    }
    qToBigEndian(static_cast<quint32>(suma), q + largo);
    largo += 4;
    salida.truncate(largo);
    return salida;
}

} // namespace velmora
