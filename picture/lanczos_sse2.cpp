// The SSE2 passes, which every x86-64 processor runs.
//
// SSE2 has no 32-bit multiply, but it multiplies pairs of 16-bit numbers and adds each pair
// (pmaddwd). A 22-bit weight does not fit in 16 bits, so each weight is split into a high part
// (w >> CORTE) and a low part (w & mask), both small enough, and the two sums are recombined as
// (alto << CORTE) + bajo. Every step is exact integer arithmetic, so the result is the same,
// bit for bit, as the plain loops of lanczos_scalar.cpp, only several times faster.
#include "picture/lanczos_passes.h"

#include <cstring>

#if VELMORA_LANCZOS_SSE2

namespace velmora::detalle::lanczos {

namespace {

constexpr int32_t MASCARA_BAJA = (1 << CORTE) - 1;

inline int32_t par_16(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) |
                                (static_cast<uint32_t>(a) & 0xFFFF));
}

ParK par_k(int32_t a, int32_t b)
{
    return {_mm_set1_epi32(par_16(a >> CORTE, b >> CORTE)),
            _mm_set1_epi32(par_16(a & MASCARA_BAJA, b & MASCARA_BAJA))};
}

// (alto << CORTE) + bajo + bias, shifted down and clamped to 0..255, for the four lanes.
inline __m128i a_8_bits_x4(__m128i alto, __m128i bajo)
{
    __m128i s = _mm_add_epi32(_mm_slli_epi32(alto, CORTE), bajo);
    s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(MITAD)), BITS_FRACCION);
    return s;
}

// R rows at a time: each weight is loaded once for R rows, and the R sums are independent, so
// the processor can overlap them.
template <int R>
requires(R == 1 || R == 4) void filas_horizontales_sse2(const uchar* origen, qsizetype bpl_origen,
                                                        int ancho_origen, uchar* destino,
                                                        qsizetype bpl_destino, const Pesos& p,
                                                        const std::vector<ParK>& pares_k, int pares,
                                                        std::vector<Vector128>& extendida)
{
    const int ancho = static_cast<int>(p.cuenta.size());
    const __m128i cero = _mm_setzero_si128();
    for (int r = 0; r < R; ++r)
        extender_fila(origen + r * bpl_origen, ancho_origen, extendida.data() + r, R);
    for (int x = 0; x < ancho; ++x) {
        const ParK* k = &pares_k[static_cast<size_t>(x) * pares];
        const Vector128* v = &extendida[static_cast<size_t>(p.primero[x]) * R];
        // An odd count ends on a pair whose second weight is zero, so the pixel after the last
        // tap, read with it, adds nothing.
        const int n = (p.cuenta[x] + 1) / 2;
        // Named variables rather than arrays, so that the sums stay in registers.
        __m128i a0 = cero, b0 = cero, a1 = cero, b1 = cero, a2 = cero, b2 = cero, a3 = cero,
                b3 = cero;
        for (int q = 0; q < n; ++q, ++k, v += 2 * R) {
            const __m128i ka = k->alto;
            const __m128i kb = k->bajo;
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(v[0].v, ka));
            b0 = _mm_add_epi32(b0, _mm_madd_epi16(v[0].v, kb));
            if constexpr (R == 4) {
                a1 = _mm_add_epi32(a1, _mm_madd_epi16(v[1].v, ka));
                b1 = _mm_add_epi32(b1, _mm_madd_epi16(v[1].v, kb));
                a2 = _mm_add_epi32(a2, _mm_madd_epi16(v[2].v, ka));
                b2 = _mm_add_epi32(b2, _mm_madd_epi16(v[2].v, kb));
                a3 = _mm_add_epi32(a3, _mm_madd_epi16(v[3].v, ka));
                b3 = _mm_add_epi32(b3, _mm_madd_epi16(v[3].v, kb));
            }
        }
        const __m128i alto[4] = {a0, a1, a2, a3};
        const __m128i bajo[4] = {b0, b1, b2, b3};
        for (int r = 0; r < R; ++r) {
            const __m128i s = a_8_bits_x4(alto[r], bajo[r]);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s, s), cero);
            const int32_t pixel = _mm_cvtsi128_si32(bytes);
            std::memcpy(destino + r * bpl_destino + 4 * x, &pixel, 4);
        }
    }
}

} // namespace

// Weights of the horizontal pass made ready once: `pares` pairs for each output pixel.
std::vector<ParK> pares_horizontales(const Pesos& p, int pares)
{
    const int ancho = static_cast<int>(p.cuenta.size());
    std::vector<ParK> v(static_cast<size_t>(ancho) * pares);
    for (int x = 0; x < ancho; ++x) {
        const int32_t* k = &p.valores[static_cast<size_t>(x) * p.taps];
        for (int q = 0; q < pares; ++q) {
            const int32_t a = 2 * q < p.taps ? k[2 * q] : 0;
            const int32_t b = 2 * q + 1 < p.taps ? k[2 * q + 1] : 0;
            v[static_cast<size_t>(x) * pares + q] = par_k(a, b);
        }
    }
    return v;
}

void extender_fila(const uchar* entrada, int ancho_origen, Vector128* destino, int paso)
{
    const __m128i cero = _mm_setzero_si128();
    int i = 0;
    // Four pairs per step: pixels i..i+3 against pixels i+1..i+4.
    for (; i + 5 <= ancho_origen; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entrada + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entrada + 4 * i + 4));
        const __m128i bajo = _mm_unpacklo_epi8(a, b); // pairs (i, i+1) and (i+1, i+2)
        const __m128i alto = _mm_unpackhi_epi8(a, b); // pairs (i+2, i+3) and (i+3, i+4)
        destino[(i + 0) * paso].v = _mm_unpacklo_epi8(bajo, cero);
        destino[(i + 1) * paso].v = _mm_unpackhi_epi8(bajo, cero);
        destino[(i + 2) * paso].v = _mm_unpacklo_epi8(alto, cero);
        destino[(i + 3) * paso].v = _mm_unpackhi_epi8(alto, cero);
    }
    for (; i < ancho_origen; ++i) {
        int32_t este;
        int32_t siguiente = 0;
        std::memcpy(&este, entrada + 4 * i, 4);
        if (i + 1 < ancho_origen)
            std::memcpy(&siguiente, entrada + 4 * i + 4, 4);
        const __m128i dos =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(este), _mm_cvtsi32_si128(siguiente));
        destino[i * paso].v = _mm_unpacklo_epi8(dos, cero);
    }
}

void fila_horizontal_sse2(const uchar* origen, qsizetype bpl_origen, int ancho_origen,
                          uchar* destino, qsizetype bpl_destino, const Pesos& p,
                          const std::vector<ParK>& pares_k, int pares,
                          std::vector<Vector128>& extendida)
{
    filas_horizontales_sse2<1>(origen, bpl_origen, ancho_origen, destino, bpl_destino, p, pares_k,
                               pares, extendida);
}

void pasada_horizontal_sse2(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
                            uchar* destino, qsizetype bpl_destino, const Pesos& p,
                            const std::vector<ParK>& pares_k, int pares, int ancho_origen)
{
    constexpr int FILAS_JUNTAS = 4;
    std::vector<Vector128> extendida(static_cast<size_t>(ancho_origen) * FILAS_JUNTAS);
    int fila = 0;
    for (; fila + FILAS_JUNTAS <= filas; fila += FILAS_JUNTAS) {
        filas_horizontales_sse2<FILAS_JUNTAS>(origen + (fila_desde + fila) * bpl_origen, bpl_origen,
                                              ancho_origen, destino + fila * bpl_destino,
                                              bpl_destino, p, pares_k, pares, extendida);
    }
    for (; fila < filas; ++fila) {
        filas_horizontales_sse2<1>(origen + (fila_desde + fila) * bpl_origen, bpl_origen,
                                   ancho_origen, destino + fila * bpl_destino, bpl_destino, p,
                                   pares_k, pares, extendida);
    }
}

void fila_vertical_sse2(const uchar* primera, qsizetype bpl_origen, uchar* salida, int j_desde,
                        int bytes_por_fila, const ParK* k_par, const int32_t* k, int n)
{
    const __m128i cero = _mm_setzero_si128();
    const int pares = (n + 1) / 2;
    int j = j_desde;
    for (; j + 16 <= bytes_por_fila; j += 16) {
        // Named variables rather than arrays, so that the sums stay in registers.
        __m128i a0 = cero, a1 = cero, a2 = cero, a3 = cero;
        __m128i b0 = cero, b1 = cero, b2 = cero, b3 = cero;
        const uchar* fila_a = primera + j;
        for (int q = 0; q < pares; ++q, fila_a += 2 * bpl_origen) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fila_a));
            // The partner of an odd last row is zero, with a zero weight: nothing is read.
            const __m128i b =
                2 * q + 1 < n
                    ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(fila_a + bpl_origen))
                    : cero;
            const __m128i ka = k_par[q].alto;
            const __m128i kb = k_par[q].bajo;
            const __m128i mezcla_baja = _mm_unpacklo_epi8(a, b);
            const __m128i mezcla_alta = _mm_unpackhi_epi8(a, b);
            const __m128i v0 = _mm_unpacklo_epi8(mezcla_baja, cero);
            const __m128i v1 = _mm_unpackhi_epi8(mezcla_baja, cero);
            const __m128i v2 = _mm_unpacklo_epi8(mezcla_alta, cero);
            const __m128i v3 = _mm_unpackhi_epi8(mezcla_alta, cero);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(v0, ka));
            b0 = _mm_add_epi32(b0, _mm_madd_epi16(v0, kb));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(v1, ka));
            b1 = _mm_add_epi32(b1, _mm_madd_epi16(v1, kb));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(v2, ka));
            b2 = _mm_add_epi32(b2, _mm_madd_epi16(v2, kb));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(v3, ka));
            b3 = _mm_add_epi32(b3, _mm_madd_epi16(v3, kb));
        }
        const __m128i s0 = a_8_bits_x4(a0, b0);
        const __m128i s1 = a_8_bits_x4(a1, b1);
        const __m128i s2 = a_8_bits_x4(a2, b2);
        const __m128i s3 = a_8_bits_x4(a3, b3);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(salida + j), bytes);
    }
    for (; j < bytes_por_fila; ++j) {
        int32_t s = MITAD;
        for (int t = 0; t < n; ++t)
            s += primera[t * bpl_origen + j] * k[t];
        salida[j] = a_8_bits(s);
    }
}

void pares_verticales(const Pesos& p, int y, std::vector<ParK>& k_par)
{
    const int32_t* k = &p.valores[static_cast<size_t>(y) * p.taps];
    const int n = p.cuenta[y];
    for (int q = 0; q < (n + 1) / 2; ++q)
        k_par[q] = par_k(k[2 * q], 2 * q + 1 < n ? k[2 * q + 1] : 0);
}

void pasada_vertical_sse2(const uchar* origen, qsizetype bpl_origen, int fila_base, uchar* destino,
                          qsizetype bpl_destino, int bytes_por_fila, const Pesos& p, int y_desde,
                          int y_hasta)
{
    std::vector<ParK> k_par(p.taps / 2 + 1);
    for (int y = y_desde; y < y_hasta; ++y) {
        pares_verticales(p, y, k_par);
        fila_vertical_sse2(origen + (p.primero[y] - fila_base) * bpl_origen, bpl_origen,
                           destino + y * bpl_destino, 0, bytes_por_fila, k_par.data(),
                           &p.valores[static_cast<size_t>(y) * p.taps], p.cuenta[y]);
    }
}

} // namespace velmora::detalle::lanczos

#endif
