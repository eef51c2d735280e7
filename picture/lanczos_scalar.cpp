// The weights of the Lanczos resize and the plain passes: the reference arithmetic that the
// vector passes of lanczos_sse2.cpp and lanczos_avx2.cpp repeat bit for bit.
#include "picture/lanczos_passes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::detalle::lanczos {

namespace {

constexpr double RADIO = 3.0;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (-RADIO <= x && x < RADIO)
        return sinc(x) * sinc(x / RADIO);
    return 0.0;
}

} // namespace

Pesos calcular_pesos(int entrada, double desde_zona, double hasta_zona, int salida)
{
    const double escala = (hasta_zona - desde_zona) / salida;
    // Shrinking widens the filter so that it averages over every source pixel it covers;
    // enlarging keeps it at its own radius.
    const double escala_filtro = std::max(escala, 1.0);
    const double soporte = RADIO * escala_filtro;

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
            const double w = (total != 0.0 ? k[x] / total : k[x]) * (1 << BITS_FRACCION);
            destino[x] = static_cast<int32_t>(w < 0 ? w - 0.5 : w + 0.5);
        }
        p.primero[i] = desde;
        p.cuenta[i] = n;
    }
    return p;
}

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
            int32_t s0 = MITAD, s1 = MITAD, s2 = MITAD, s3 = MITAD;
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

void pasada_vertical_escalar(const uchar* origen, qsizetype bpl_origen, int fila_base,
                             uchar* destino, qsizetype bpl_destino, int bytes_por_fila,
                             const Pesos& p, int y_desde, int y_hasta)
{
    std::vector<int32_t> suma(bytes_por_fila);
    for (int y = y_desde; y < y_hasta; ++y) {
        const int32_t* k = &p.valores[static_cast<size_t>(y) * p.taps];
        std::fill(suma.begin(), suma.end(), MITAD);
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

} // namespace velmora::detalle::lanczos
