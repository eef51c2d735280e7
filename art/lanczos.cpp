#include "art/lanczos.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELMORA_LANCZOS_SSE2 1
#else
#define VELMORA_LANCZOS_SSE2 0
#endif

// AVX2 code is compiled into its own functions and used only when the processor has it.
#if VELMORA_LANCZOS_SSE2 && (defined(__GNUC__) || defined(_MSC_VER))
#include <immintrin.h>
#define VELMORA_LANCZOS_AVX2 1
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_AVX2 __attribute__((target("avx2")))
#else
#define VELMORA_AVX2
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#else
#define VELMORA_LANCZOS_AVX2 0
#endif

namespace velmora {

namespace {

constexpr double kRadio = 3.0;

using detalle::CaminoLanczos;

// 8 bits of pixel and 2 bits of headroom for the negative lobes (sums below 0 or above 255)
// leave 22 bits of fraction in a 32-bit accumulator.
constexpr int kBitsFraccion = 32 - 8 - 2;
constexpr int32_t kMitad = int32_t{1} << (kBitsFraccion - 1);

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (-kRadio <= x && x < kRadio)
        return sinc(x) * sinc(x / kRadio);
    return 0.0;
}

inline uint8_t a_8_bits(int32_t suma)
{
    const int32_t v = suma >> kBitsFraccion;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The weights of one axis: output pixel i reads `cuenta[i]` source pixels from `primero[i]`,
// with the weights at `valores[i * taps]`.
struct Pesos
{
    int taps = 0;
    std::vector<int> primero;
    std::vector<int> cuenta;
    std::vector<int32_t> valores;
};

// The weights that map the stretch [desde_zona, hasta_zona] of a source axis of `entrada` pixels
// onto `salida` pixels: output pixel i is centred on desde_zona + (i + 0.5) * escala, and the
// filter reads the source pixels around it, also those outside the stretch, up to the axis's
// own ends.
Pesos calcular_pesos(int entrada, double desde_zona, double hasta_zona, int salida)
{
    const double escala = (hasta_zona - desde_zona) / salida;
    // Shrinking widens the filter so that it averages over every source pixel it covers;
    // enlarging keeps it at its own radius.
    const double escala_filtro = std::max(escala, 1.0);
    const double soporte = kRadio * escala_filtro;

    Pesos p;
    p.taps = static_cast<int>(std::ceil(soporte)) * 2 + 1;
    p.primero.resize(salida);
    p.cuenta.resize(salida);
    p.valores.assign(static_cast<size_t>(salida) * p.taps, 0);

    const double inversa = 1.0 / escala_filtro;
    std::vector<double> k(p.taps);
    for (int i = 0; i < salida; ++i) {
        const double centro = desde_zona + (i + 0.5) * escala;
        // Truncation here, not floor, is deliberate: it matches the reference rounding, and the
        // lower end is clamped to 0 anyway.
        const int desde = std::max(static_cast<int>(centro - soporte + 0.5), 0);
        const int hasta = std::min(static_cast<int>(centro + soporte + 0.5), entrada);
        const int n = hasta - desde;

        double total = 0.0;
        for (int x = 0; x < n; ++x) {
            k[x] = lanczos3((x + desde - centro + 0.5) * inversa);
            total += k[x];
        }
        int32_t* destino = &p.valores[static_cast<size_t>(i) * p.taps];
        for (int x = 0; x < n; ++x) {
            const double w = (total != 0.0 ? k[x] / total : k[x]) * (1 << kBitsFraccion);
            destino[x] = static_cast<int32_t>(w < 0 ? w - 0.5 : w + 0.5);
        }
        p.primero[i] = desde;
        p.cuenta[i] = n;
    }
    return p;
}

// Rows [fila_desde, fila_desde + filas) of the source, resampled across into `destino`.
void pasada_horizontal_escalar(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
                               uchar* destino, qsizetype bpl_destino, const Pesos& p)
{
    const int ancho = static_cast<int>(p.cuenta.size());
    for (int fila = 0; fila < filas; ++fila) {
        const uchar* entrada = origen + (fila_desde + fila) * bpl_origen;
        uchar* salida = destino + fila * bpl_destino;
        for (int x = 0; x < ancho; ++x) {
            const int32_t* k = &p.valores[static_cast<size_t>(x) * p.taps];
            const uchar* px = entrada + p.primero[x] * 4;
            const int n = p.cuenta[x];
            int32_t s0 = kMitad, s1 = kMitad, s2 = kMitad, s3 = kMitad;
            for (int t = 0; t < n; ++t) {
                const int32_t w = k[t];
                s0 += px[4 * t + 0] * w;
                s1 += px[4 * t + 1] * w;
                s2 += px[4 * t + 2] * w;
                s3 += px[4 * t + 3] * w;
            }
            salida[4 * x + 0] = a_8_bits(s0);
            salida[4 * x + 1] = a_8_bits(s1);
            salida[4 * x + 2] = a_8_bits(s2);
            salida[4 * x + 3] = a_8_bits(s3);
        }
    }
}

// Output rows [y_desde, y_hasta). Every byte of a row is one channel sample, so the vertical
// pass is a weighted sum of whole rows.
void pasada_vertical_escalar(const uchar* origen, qsizetype bpl_origen, int fila_base,
                             uchar* destino, qsizetype bpl_destino, int bytes_por_fila,
                             const Pesos& p, int y_desde, int y_hasta)
{
    std::vector<int32_t> suma(bytes_por_fila);
    for (int y = y_desde; y < y_hasta; ++y) {
        const int32_t* k = &p.valores[static_cast<size_t>(y) * p.taps];
        std::fill(suma.begin(), suma.end(), kMitad);
        for (int t = 0; t < p.cuenta[y]; ++t) {
            const uchar* fila = origen + (p.primero[y] - fila_base + t) * bpl_origen;
            const int32_t w = k[t];
            int32_t* s = suma.data();
            for (int j = 0; j < bytes_por_fila; ++j)
                s[j] += fila[j] * w;
        }
        uchar* salida = destino + y * bpl_destino;
        for (int j = 0; j < bytes_por_fila; ++j)
            salida[j] = a_8_bits(suma[j]);
    }
}

#if VELMORA_LANCZOS_SSE2

// SSE2 has no 32-bit multiply, but it multiplies pairs of 16-bit numbers and adds each pair
// (pmaddwd). A 22-bit weight does not fit in 16 bits, so each weight is split into a high part
// (w >> kCorte) and a low part (w & mask), both small enough, and the two sums are recombined as
// (alto << kCorte) + bajo. Every step is exact integer arithmetic, so the result is the same,
// bit for bit, as the plain loops above, only several times faster.
constexpr int kCorte = 15;
constexpr int32_t kMascaraBaja = (1 << kCorte) - 1;

inline int32_t par_16(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) |
                                (static_cast<uint32_t>(a) & 0xFFFF));
}

// A vector as an element of std::vector (which would drop the type's alignment attribute).
struct Vector128
{
    __m128i v;
};

// The weights of taps 2q and 2q+1 as 16-bit pairs repeated over four lanes, high and low parts.
struct ParK
{
    __m128i alto;
    __m128i bajo;
};

ParK par_k(int32_t a, int32_t b)
{
    return {_mm_set1_epi32(par_16(a >> kCorte, b >> kCorte)),
            _mm_set1_epi32(par_16(a & kMascaraBaja, b & kMascaraBaja))};
}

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

// (alto << kCorte) + bajo + bias, shifted down and clamped to 0..255, for the four lanes.
inline __m128i a_8_bits_x4(__m128i alto, __m128i bajo)
{
    __m128i s = _mm_add_epi32(_mm_slli_epi32(alto, kCorte), bajo);
    s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(kMitad)), kBitsFraccion);
    return s;
}

// Spreads one source row into the layout that pmaddwd wants: for every i, pixels i and i+1
// interleaved channel by channel as 16-bit numbers (a0 b0 a1 b1 a2 b2 a3 b3), written every
// `paso` vectors. The last pixel pairs with zeros.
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

void pasada_horizontal_sse2(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
                            uchar* destino, qsizetype bpl_destino, const Pesos& p,
                            const std::vector<ParK>& pares_k, int pares, int ancho_origen)
{
    constexpr int kFilasJuntas = 4;
    std::vector<Vector128> extendida(static_cast<size_t>(ancho_origen) * kFilasJuntas);
    int fila = 0;
    for (; fila + kFilasJuntas <= filas; fila += kFilasJuntas) {
        filas_horizontales_sse2<kFilasJuntas>(origen + (fila_desde + fila) * bpl_origen, bpl_origen,
                                              ancho_origen, destino + fila * bpl_destino,
                                              bpl_destino, p, pares_k, pares, extendida);
    }
    for (; fila < filas; ++fila) {
        filas_horizontales_sse2<1>(origen + (fila_desde + fila) * bpl_origen, bpl_origen,
                                   ancho_origen, destino + fila * bpl_destino, bpl_destino, p,
                                   pares_k, pares, extendida);
    }
}

// One output row from byte `j_desde` on: 16 bytes at a time, then the rest the plain way.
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
        int32_t s = kMitad;
        for (int t = 0; t < n; ++t)
            s += primera[t * bpl_origen + j] * k[t];
        salida[j] = a_8_bits(s);
    }
}

// The weights of output row y as vector pairs.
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

#endif

#if VELMORA_LANCZOS_AVX2

// The same arithmetic on 256-bit vectors, for processors that have AVX2 (checked at run time,
// since the program is built for every x86-64). Each half of a vector works like one SSE2 vector.

bool cpu_con_avx2()
{
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7)
        return false;
    __cpuid(r, 1);
    const bool osxsave = (r[2] & (1 << 27)) != 0;
    const bool avx = (r[2] & (1 << 28)) != 0;
    // The system must save the upper halves of the registers too.
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6)
        return false;
    __cpuidex(r, 7, 0);
    return (r[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#endif
}

// (alto << kCorte) + bajo + bias, shifted down, for the eight lanes.
VELMORA_AVX2 inline __m256i combinar_avx2(__m256i alto, __m256i bajo)
{
    const __m256i s = _mm256_add_epi32(_mm256_slli_epi32(alto, kCorte), bajo);
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(kMitad)), kBitsFraccion);
}

// The same, returning the lower half and storing the upper one in `arriba`.
VELMORA_AVX2 inline __m128i a_8_bits_x4_avx2(__m256i alto, __m256i bajo, __m128i* arriba)
{
    const __m256i s = combinar_avx2(alto, bajo);
    *arriba = _mm256_extracti128_si256(s, 1);
    return _mm256_castsi256_si128(s);
}

// Four rows at a time as in the SSE2 version; rows 0 and 1 share one vector, rows 2 and 3
// another, since their spread pixels lie side by side.
VELMORA_AVX2 void filas_horizontales_avx2(const uchar* origen, qsizetype bpl_origen,
                                          int ancho_origen, uchar* destino, qsizetype bpl_destino,
                                          const Pesos& p, const std::vector<ParK>& pares_k,
                                          int pares, std::vector<Vector128>& extendida)
{
    constexpr int R = 4;
    const int ancho = static_cast<int>(p.cuenta.size());
    const __m128i cero = _mm_setzero_si128();
    for (int r = 0; r < R; ++r)
        extender_fila(origen + r * bpl_origen, ancho_origen, extendida.data() + r, R);
    for (int x = 0; x < ancho; ++x) {
        const ParK* k = &pares_k[static_cast<size_t>(x) * pares];
        const Vector128* v = &extendida[static_cast<size_t>(p.primero[x]) * R];
        const int n = (p.cuenta[x] + 1) / 2;
        __m256i a01 = _mm256_setzero_si256(), b01 = a01, a23 = a01, b23 = a01;
        for (int q = 0; q < n; ++q, ++k, v += 2 * R) {
            const __m256i ka = _mm256_broadcastsi128_si256(k->alto);
            const __m256i kb = _mm256_broadcastsi128_si256(k->bajo);
            const __m256i v01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&v[0]));
            const __m256i v23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&v[2]));
            a01 = _mm256_add_epi32(a01, _mm256_madd_epi16(v01, ka));
            b01 = _mm256_add_epi32(b01, _mm256_madd_epi16(v01, kb));
            a23 = _mm256_add_epi32(a23, _mm256_madd_epi16(v23, ka));
            b23 = _mm256_add_epi32(b23, _mm256_madd_epi16(v23, kb));
        }
        __m128i s[4];
        s[0] = a_8_bits_x4_avx2(a01, b01, &s[1]);
        s[2] = a_8_bits_x4_avx2(a23, b23, &s[3]);
        for (int r = 0; r < R; ++r) {
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s[r], s[r]), cero);
            const int32_t pixel = _mm_cvtsi128_si32(bytes);
            std::memcpy(destino + r * bpl_destino + 4 * x, &pixel, 4);
        }
    }
}

VELMORA_AVX2 void pasada_horizontal_avx2(const uchar* origen, qsizetype bpl_origen, int fila_desde,
                                         int filas, uchar* destino, qsizetype bpl_destino,
                                         const Pesos& p, const std::vector<ParK>& pares_k,
                                         int pares, int ancho_origen)
{
    constexpr int kFilasJuntas = 4;
    std::vector<Vector128> extendida(static_cast<size_t>(ancho_origen) * kFilasJuntas);
    int fila = 0;
    for (; fila + kFilasJuntas <= filas; fila += kFilasJuntas) {
        filas_horizontales_avx2(origen + (fila_desde + fila) * bpl_origen, bpl_origen, ancho_origen,
                                destino + fila * bpl_destino, bpl_destino, p, pares_k, pares,
                                extendida);
    }
    for (; fila < filas; ++fila) {
        filas_horizontales_sse2<1>(origen + (fila_desde + fila) * bpl_origen, bpl_origen,
                                   ancho_origen, destino + fila * bpl_destino, bpl_destino, p,
                                   pares_k, pares, extendida);
    }
}

VELMORA_AVX2 void pasada_vertical_avx2(const uchar* origen, qsizetype bpl_origen, int fila_base,
                                       uchar* destino, qsizetype bpl_destino, int bytes_por_fila,
                                       const Pesos& p, int y_desde, int y_hasta)
{
    const __m256i cero = _mm256_setzero_si256();
    std::vector<ParK> k_par(p.taps / 2 + 1);
    for (int y = y_desde; y < y_hasta; ++y) {
        pares_verticales(p, y, k_par);
        const int n = p.cuenta[y];
        const int pares = (n + 1) / 2;
        const uchar* primera = origen + (p.primero[y] - fila_base) * bpl_origen;
        uchar* salida = destino + y * bpl_destino;
        int j = 0;
        for (; j + 32 <= bytes_por_fila; j += 32) {
            __m256i a0 = cero, a1 = cero, a2 = cero, a3 = cero;
            __m256i b0 = cero, b1 = cero, b2 = cero, b3 = cero;
            const uchar* fila_a = primera + j;
            for (int q = 0; q < pares; ++q, fila_a += 2 * bpl_origen) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fila_a));
                const __m256i b =
                    2 * q + 1 < n
                        ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fila_a + bpl_origen))
                        : cero;
                const __m256i ka = _mm256_broadcastsi128_si256(k_par[q].alto);
                const __m256i kb = _mm256_broadcastsi128_si256(k_par[q].bajo);
                // Unpacking works within each 128-bit half, and so does the packing at the
                // end, so the bytes come out in their original order.
                const __m256i mezcla_baja = _mm256_unpacklo_epi8(a, b);
                const __m256i mezcla_alta = _mm256_unpackhi_epi8(a, b);
                const __m256i v0 = _mm256_unpacklo_epi8(mezcla_baja, cero);
                const __m256i v1 = _mm256_unpackhi_epi8(mezcla_baja, cero);
                const __m256i v2 = _mm256_unpacklo_epi8(mezcla_alta, cero);
                const __m256i v3 = _mm256_unpackhi_epi8(mezcla_alta, cero);
                a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(v0, ka));
                b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(v0, kb));
                a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(v1, ka));
                b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(v1, kb));
                a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(v2, ka));
                b2 = _mm256_add_epi32(b2, _mm256_madd_epi16(v2, kb));
                a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(v3, ka));
                b3 = _mm256_add_epi32(b3, _mm256_madd_epi16(v3, kb));
            }
            const __m256i s0 = combinar_avx2(a0, b0);
            const __m256i s1 = combinar_avx2(a1, b1);
            const __m256i s2 = combinar_avx2(a2, b2);
            const __m256i s3 = combinar_avx2(a3, b3);
            const __m256i bytes =
                _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(salida + j), bytes);
        }
        fila_vertical_sse2(primera, bpl_origen, salida, j, bytes_por_fila, k_par.data(),
                           &p.valores[static_cast<size_t>(y) * p.taps], n);
    }
}

#endif

// Below this many multiply-adds a resize is not worth handing out to other threads.
constexpr qint64 kTrabajoParaRepartir = 2'000'000;

// A thread that runs one function (plain QThread rather than QThread::create or std::thread,
// which some MinGW toolchains lack).
class HiloDeTramo final : public QThread
{
public:
    explicit HiloDeTramo(std::function<void()> trabajo) : m_trabajo(std::move(trabajo)) {}

protected:
    void run() override { m_trabajo(); }

private:
    std::function<void()> m_trabajo;
};

// Runs f(desde, hasta) over [0, total) in slices on several threads when the work is large
// enough, and returns once every slice is done; the slices write disjoint rows. The threads are
// our own rather than the global pool's, which the caller may be running on and which may be
// full. False when a slice ran out of memory (an exception must not escape a thread).
template <typename F> bool repartir(int total, qint64 trabajo, const F& f)
{
    std::atomic<bool> sin_memoria = false;
    const auto tramo = [&](int desde, int hasta) {
        try {
            f(desde, hasta);
        } catch (const std::bad_alloc&) {
            sin_memoria = true;
        }
    };
    int hilos = 1;
    if (trabajo >= kTrabajoParaRepartir)
        hilos = std::clamp(QThread::idealThreadCount(), 1, 8);
    hilos = std::min(hilos, std::max(1, total / 16));
    // Reserved before any thread starts, so that nothing below can throw while one runs.
    std::vector<std::unique_ptr<HiloDeTramo>> ayudantes;
    ayudantes.reserve(hilos);
    int desde = 0;
    for (int i = 0; i < hilos; ++i) {
        const int hasta = static_cast<int>(qint64{total} * (i + 1) / hilos);
        std::unique_ptr<HiloDeTramo> hilo;
        if (i + 1 < hilos) {
            try {
                hilo =
                    std::make_unique<HiloDeTramo>([&tramo, desde, hasta] { tramo(desde, hasta); });
                hilo->start();
            } catch (const std::bad_alloc&) {
                hilo.reset();
            }
        }
        // A thread that could not be created never runs; its slice is done here instead, as is
        // the last slice.
        if (hilo && (hilo->isRunning() || hilo->isFinished()))
            ayudantes.push_back(std::move(hilo));
        else
            tramo(desde, hasta);
        desde = hasta;
    }
    for (const std::unique_ptr<HiloDeTramo>& hilo : ayudantes)
        hilo->wait();
    return !sin_memoria;
}

#if !VELMORA_LANCZOS_SSE2
struct ParK
{};
#endif

// The horizontal weights, also in the form that the vector paths want.
struct PesosHorizontales
{
    Pesos p;
    std::vector<ParK> pares_k;
    int pares = 0;
};

PesosHorizontales pesos_horizontales(int entrada, double desde_zona, double hasta_zona, int salida,
                                     CaminoLanczos camino)
{
    PesosHorizontales h{calcular_pesos(entrada, desde_zona, hasta_zona, salida), {}, 0};
#if VELMORA_LANCZOS_SSE2
    if (camino != CaminoLanczos::Escalar) {
        h.pares = (h.p.taps + 1) / 2;
        h.pares_k = pares_horizontales(h.p, h.pares);
    }
#else
    Q_UNUSED(camino);
#endif
    return h;
}

// Source rows [fila_desde, fila_desde + filas), resampled across into `destino`.
void banda_horizontal(CaminoLanczos camino, const uchar* origen, qsizetype bpl_origen,
                      int ancho_origen, int fila_desde, int filas, uchar* destino,
                      qsizetype bpl_destino, const PesosHorizontales& h)
{
    switch (camino) {
#if VELMORA_LANCZOS_AVX2
    case CaminoLanczos::Avx2:
        pasada_horizontal_avx2(origen, bpl_origen, fila_desde, filas, destino, bpl_destino, h.p,
                               h.pares_k, h.pares, ancho_origen);
        return;
#endif
#if VELMORA_LANCZOS_SSE2
    case CaminoLanczos::Sse2:
        pasada_horizontal_sse2(origen, bpl_origen, fila_desde, filas, destino, bpl_destino, h.p,
                               h.pares_k, h.pares, ancho_origen);
        return;
#endif
    default:
        Q_UNUSED(ancho_origen);
        pasada_horizontal_escalar(origen, bpl_origen, fila_desde, filas, destino, bpl_destino, h.p);
    }
}

// Output rows [y_desde, y_hasta); `origen` holds the source rows from `fila_base` on.
void banda_vertical(CaminoLanczos camino, const uchar* origen, qsizetype bpl_origen, int fila_base,
                    uchar* destino, qsizetype bpl_destino, int bytes_por_fila, const Pesos& p,
                    int y_desde, int y_hasta)
{
    switch (camino) {
#if VELMORA_LANCZOS_AVX2
    case CaminoLanczos::Avx2:
        pasada_vertical_avx2(origen, bpl_origen, fila_base, destino, bpl_destino, bytes_por_fila, p,
                             y_desde, y_hasta);
        return;
#endif
#if VELMORA_LANCZOS_SSE2
    case CaminoLanczos::Sse2:
        pasada_vertical_sse2(origen, bpl_origen, fila_base, destino, bpl_destino, bytes_por_fila, p,
                             y_desde, y_hasta);
        return;
#endif
    default:
        pasada_vertical_escalar(origen, bpl_origen, fila_base, destino, bpl_destino, bytes_por_fila,
                                p, y_desde, y_hasta);
    }
}

CaminoLanczos mejor_camino()
{
#if VELMORA_LANCZOS_AVX2
    static const bool avx2 = cpu_con_avx2();
    if (avx2)
        return CaminoLanczos::Avx2;
#endif
    return VELMORA_LANCZOS_SSE2 ? CaminoLanczos::Sse2 : CaminoLanczos::Escalar;
}

// Position of the alpha byte within a pixel of a 32-bit format.
int indice_alfa(QImage::Format formato)
{
    if (formato == QImage::Format_RGBA8888 || formato == QImage::Format_RGBX8888)
        return 3;
    // ARGB32 is a native-endian 0xAARRGGBB word.
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;
}

void premultiplicar(QImage& imagen, int alfa)
{
    for (int y = 0; y < imagen.height(); ++y) {
        uchar* px = imagen.scanLine(y);
        for (int x = 0; x < imagen.width(); ++x, px += 4) {
            const unsigned a = px[alfa];
            for (int c = 0; c < 4; ++c) {
                if (c == alfa)
                    continue;
                // c * a / 255, rounded.
                const unsigned t = px[c] * a + 128;
                px[c] = static_cast<uchar>(((t >> 8) + t) >> 8);
            }
        }
    }
}

void despremultiplicar(QImage& imagen, int alfa)
{
    for (int y = 0; y < imagen.height(); ++y) {
        uchar* px = imagen.scanLine(y);
        for (int x = 0; x < imagen.width(); ++x, px += 4) {
            const unsigned a = px[alfa];
            if (a == 0 || a == 255)
                continue;
            for (int c = 0; c < 4; ++c) {
                if (c != alfa)
                    px[c] = static_cast<uchar>(std::min(255u, 255u * px[c] / a));
            }
        }
    }
}

QImage en_formato_de_trabajo(const QImage& imagen)
{
    switch (imagen.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return imagen;
    default:
        return imagen.convertToFormat(imagen.hasAlphaChannel() ? QImage::Format_ARGB32
                                                               : QImage::Format_RGB32);
    }
}

// A null `zona` stands for the whole picture.
QImage redimensionar(const QImage& imagen, QSize tamano, QRectF zona, CaminoLanczos camino)
{
    if (imagen.isNull() || tamano.isEmpty())
        return {};
    if (zona.isNull())
        zona = QRectF(QPointF(0, 0), imagen.size());
    if (!(zona.width() > 0 && zona.height() > 0 && zona.left() >= 0 && zona.top() >= 0 &&
          zona.right() <= imagen.width() && zona.bottom() <= imagen.height()))
        return {};
    // An axis whose output has the source's size and whose area is the whole axis is copied.
    const bool cambia_ancho =
        tamano.width() != imagen.width() || zona.left() != 0 || zona.right() != imagen.width();
    const bool cambia_alto =
        tamano.height() != imagen.height() || zona.top() != 0 || zona.bottom() != imagen.height();
    QImage origen = en_formato_de_trabajo(imagen);
    if (origen.isNull())
        return {};
    if (!cambia_ancho && !cambia_alto)
        return origen;

    const bool con_alfa = origen.hasAlphaChannel();
    const int alfa = indice_alfa(origen.format());
    if (con_alfa) {
        // A private copy: the caller's picture stays untouched.
        origen = origen.copy();
        if (origen.isNull())
            return {};
        premultiplicar(origen, alfa);
    }

    // Allocated first: a size that no memory can hold fails here, before any weights are made.
    QImage resultado(tamano, origen.format());
    if (resultado.isNull())
        return {};

    try {
        const Pesos vertical =
            calcular_pesos(origen.height(), zona.top(), zona.bottom(), tamano.height());
        const PesosHorizontales horizontal =
            cambia_ancho ? pesos_horizontales(origen.width(), zona.left(), zona.right(),
                                              tamano.width(), camino)
                         : PesosHorizontales{};
        const uchar* bits_origen = origen.constBits();
        const qsizetype bpl_origen = origen.bytesPerLine();
        uchar* bits_resultado = resultado.bits();
        const qsizetype bpl_resultado = resultado.bytesPerLine();
        const qint64 trabajo_h = qint64{origen.height()} * tamano.width() * horizontal.p.taps;
        const qint64 trabajo_v = qint64{tamano.height()} * tamano.width() * vertical.taps;

        bool hecho = true;
        if (cambia_ancho && !cambia_alto) {
            hecho = repartir(origen.height(), trabajo_h, [&](int desde, int hasta) {
                banda_horizontal(camino, bits_origen, bpl_origen, origen.width(), desde,
                                 hasta - desde, bits_resultado + desde * bpl_resultado,
                                 bpl_resultado, horizontal);
            });
        } else if (cambia_ancho) {
            // Each band of output rows makes the intermediate rows it reads and then its own
            // output rows: no thread waits for another between the passes, and the
            // intermediate rows are still in the cache when the vertical pass reads them. The
            // few rows where two bands' windows overlap are made twice.
            hecho = repartir(tamano.height(), trabajo_h + trabajo_v, [&](int desde, int hasta) {
                const int fila_desde = vertical.primero[desde];
                const int fila_hasta = vertical.primero[hasta - 1] + vertical.cuenta[hasta - 1];
                const qsizetype bpl = qsizetype{tamano.width()} * 4;
                std::vector<uchar> intermedia(bpl * (fila_hasta - fila_desde));
                banda_horizontal(camino, bits_origen, bpl_origen, origen.width(), fila_desde,
                                 fila_hasta - fila_desde, intermedia.data(), bpl, horizontal);
                banda_vertical(camino, intermedia.data(), bpl, fila_desde, bits_resultado,
                               bpl_resultado, static_cast<int>(bpl), vertical, desde, hasta);
            });
        } else {
            hecho = repartir(tamano.height(), trabajo_v, [&](int desde, int hasta) {
                banda_vertical(camino, bits_origen, bpl_origen, 0, bits_resultado, bpl_resultado,
                               tamano.width() * 4, vertical, desde, hasta);
            });
        }
        if (!hecho)
            return {};

        if (con_alfa)
            despremultiplicar(resultado, alfa);
        return resultado;
    } catch (const std::bad_alloc&) {
        // A huge target size is a failed resize, not a crash of the worker that asked for it.
        return {};
    }
}

} // namespace

QImage redimensionar_lanczos(const QImage& imagen, QSize tamano)
{
    return redimensionar(imagen, tamano, QRectF(), mejor_camino());
}

QImage redimensionar_lanczos(const QImage& imagen, QSize tamano, const QRectF& zona)
{
    if (zona.isNull())
        return {};
    return redimensionar(imagen, tamano, zona, mejor_camino());
}

bool detalle::camino_lanczos_disponible(CaminoLanczos camino)
{
    switch (camino) {
    case CaminoLanczos::Escalar:
        return true;
    case CaminoLanczos::Sse2:
        return VELMORA_LANCZOS_SSE2;
    case CaminoLanczos::Avx2:
        return mejor_camino() == CaminoLanczos::Avx2;
    }
    return false;
}

QImage detalle::redimensionar_lanczos_por(const QImage& imagen, QSize tamano, CaminoLanczos camino,
                                          const QRectF& zona)
{
    if (!camino_lanczos_disponible(camino))
        return {};
    return redimensionar(imagen, tamano, zona, camino);
}

} // namespace velmora
