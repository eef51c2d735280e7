// The same arithmetic as the SSE2 passes on 256-bit vectors, for processors that have AVX2.
// Each half of a vector works like one SSE2 vector. The file is compiled for every x86-64
// processor: only the functions marked VELMORA_AVX2 use the wider instructions, and lanczos.cpp
// calls them only when the processor has them (checked at run time).
#include "picture/lanczos_passes.h"

#include <cstring>

#if VELMORA_LANCZOS_AVX2

namespace velmora::detalle::lanczos {

namespace {

// (alto << CORTE) + bajo + bias, shifted down, for the eight lanes.
VELMORA_AVX2 inline __m256i combinar_avx2(__m256i alto, __m256i bajo)
{
    const __m256i s = _mm256_add_epi32(_mm256_slli_epi32(alto, CORTE), bajo);
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(MITAD)), BITS_FRACCION);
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

} // namespace

VELMORA_AVX2 void pasada_horizontal_avx2(const uchar* origen, qsizetype bpl_origen, int fila_desde,
                                         int filas, uchar* destino, qsizetype bpl_destino,
                                         const Pesos& p, const std::vector<ParK>& pares_k,
                                         int pares, int ancho_origen)
{
    constexpr int FILAS_JUNTAS = 4;
    std::vector<Vector128> extendida(static_cast<size_t>(ancho_origen) * FILAS_JUNTAS);
    int fila = 0;
    for (; fila + FILAS_JUNTAS <= filas; fila += FILAS_JUNTAS) {
        filas_horizontales_avx2(origen + (fila_desde + fila) * bpl_origen, bpl_origen, ancho_origen,
                                destino + fila * bpl_destino, bpl_destino, p, pares_k, pares,
                                extendida);
    }
    for (; fila < filas; ++fila) {
        fila_horizontal_sse2(origen + (fila_desde + fila) * bpl_origen, bpl_origen, ancho_origen,
                             destino + fila * bpl_destino, bpl_destino, p, pares_k, pares,
                             extendida);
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

} // namespace velmora::detalle::lanczos

#endif
