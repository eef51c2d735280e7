#pragma once

// What the files of the Lanczos resize share: the weights, and the passes of each instruction set
// that lanczos.cpp chooses between. Private to those files.

#include <QtGlobal>

#include <cstdint>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELMORA_LANCZOS_SSE2 1
#else
#define VELMORA_LANCZOS_SSE2 0
#endif

// AVX2 code is compiled into its own functions and used only when the processor has it. GCC
// takes functions that differ in their target attribute for versions of one function, so the
// declarations below carry the attribute too.
#if VELMORA_LANCZOS_SSE2 && (defined(__GNUC__) || defined(_MSC_VER))
#include <immintrin.h>
#define VELMORA_LANCZOS_AVX2 1
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_AVX2 __attribute__((target("avx2")))
#else
#define VELMORA_AVX2
#endif
#else
#define VELMORA_LANCZOS_AVX2 0
#endif

namespace velmora::detalle::lanczos {

// 8 bits of pixel and 2 bits of headroom for the negative lobes (sums below 0 or above 255)
// leave 22 bits of fraction in a 32-bit accumulator.
constexpr int BITS_FRACCION = 32 - 8 - 2;
constexpr int32_t MITAD = int32_t{1} << (BITS_FRACCION - 1);

inline uint8_t a_8_bits(int32_t suma)
{
    const int32_t v = suma >> BITS_FRACCION;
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
Pesos calcular_pesos(int entrada, double desde_zona, double hasta_zona, int salida);

// The plain loops, the reference the vector passes match bit for bit (lanczos_scalar.cpp).
//
// Rows [fila_desde, fila_desde + filas) of the source, resampled across into `destino`.
void pasada_horizontal_escalar(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
                               uchar* destino, qsizetype bpl_destino, const Pesos& p);
// Output rows [y_desde, y_hasta); `origen` holds the source rows from `fila_base` on. Every
// byte of a row is one channel sample, so the vertical pass is a weighted sum of whole rows.
void pasada_vertical_escalar(const uchar* origen, qsizetype bpl_origen, int fila_base,
                             uchar* destino, qsizetype bpl_destino, int bytes_por_fila,
                             const Pesos& p, int y_desde, int y_hasta);

#if VELMORA_LANCZOS_SSE2

// The vector passes split each 22-bit weight into a high part (w >> CORTE) and a low part
// (w & mask) that fit the 16-bit multiplies (see lanczos_sse2.cpp).
constexpr int CORTE = 15;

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

// lanczos_sse2.cpp, also the parts that the AVX2 passes reuse.
//
// Weights of the horizontal pass made ready once: `pares` pairs for each output pixel.
std::vector<ParK> pares_horizontales(const Pesos& p, int pares);
// The weights of output row y as vector pairs.
void pares_verticales(const Pesos& p, int y, std::vector<ParK>& k_par);
// Spreads one source row into the layout that pmaddwd wants: for every i, pixels i and i+1
// interleaved channel by channel as 16-bit numbers (a0 b0 a1 b1 a2 b2 a3 b3), written every
// `paso` vectors. The last pixel pairs with zeros.
void extender_fila(const uchar* entrada, int ancho_origen, Vector128* destino, int paso);
// One source row at `origen` resampled across into `destino`; `extendida` is scratch room for
// extender_fila.
void fila_horizontal_sse2(const uchar* origen, qsizetype bpl_origen, int ancho_origen,
                          uchar* destino, qsizetype bpl_destino, const Pesos& p,
                          const std::vector<ParK>& pares_k, int pares,
                          std::vector<Vector128>& extendida);
// One output row from byte `j_desde` on: 16 bytes at a time, then the rest the plain way.
void fila_vertical_sse2(const uchar* primera, qsizetype bpl_origen, uchar* salida, int j_desde,
                        int bytes_por_fila, const ParK* k_par, const int32_t* k, int n);
void pasada_horizontal_sse2(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
                            uchar* destino, qsizetype bpl_destino, const Pesos& p,
                            const std::vector<ParK>& pares_k, int pares, int ancho_origen);
void pasada_vertical_sse2(const uchar* origen, qsizetype bpl_origen, int fila_base, uchar* destino,
                          qsizetype bpl_destino, int bytes_por_fila, const Pesos& p, int y_desde,
                          int y_hasta);

#else

// Nothing to hold where there are no vector passes.
struct ParK
{};

#endif

#if VELMORA_LANCZOS_AVX2

// lanczos_avx2.cpp; only to be called when cpu_con_avx2() (lanczos_cpu.cpp) says so.
bool cpu_con_avx2();
VELMORA_AVX2 void pasada_horizontal_avx2(const uchar* origen, qsizetype bpl_origen, int fila_desde,
                                         int filas, uchar* destino, qsizetype bpl_destino,
                                         const Pesos& p, const std::vector<ParK>& pares_k,
                                         int pares, int ancho_origen);
VELMORA_AVX2 void pasada_vertical_avx2(const uchar* origen, qsizetype bpl_origen, int fila_base,
                                       uchar* destino, qsizetype bpl_destino, int bytes_por_fila,
                                       const Pesos& p, int y_desde, int y_hasta);

#endif

} // namespace velmora::detalle::lanczos
