#include "art/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

namespace velmora {

namespace {

constexpr double kRadio = 3.0;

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

Pesos calcular_pesos(int entrada, int salida)
{
    const double escala = static_cast<double>(entrada) / salida;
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
        const double centro = (i + 0.5) * escala;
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
void pasada_horizontal(const uchar* origen, qsizetype bpl_origen, int fila_desde, int filas,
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
            // Four channels side by side, so the compiler can keep them in one vector register.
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

// Every byte of a row is one channel sample, so the vertical pass is a weighted sum of whole
// rows: a long, simple loop that vectorises well.
void pasada_vertical(const uchar* origen, qsizetype bpl_origen, uchar* destino,
                     qsizetype bpl_destino, int bytes_por_fila, const Pesos& p)
{
    const int alto = static_cast<int>(p.cuenta.size());
    std::vector<int32_t> suma(bytes_por_fila);
    for (int y = 0; y < alto; ++y) {
        const int32_t* k = &p.valores[static_cast<size_t>(y) * p.taps];
        std::fill(suma.begin(), suma.end(), kMitad);
        for (int t = 0; t < p.cuenta[y]; ++t) {
            const uchar* fila = origen + (p.primero[y] + t) * bpl_origen;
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

} // namespace

QImage redimensionar_lanczos(const QImage& imagen, QSize tamano)
{
    if (imagen.isNull() || tamano.isEmpty())
        return {};
    QImage origen = en_formato_de_trabajo(imagen);
    if (origen.isNull())
        return {};
    if (origen.size() == tamano)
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
        const Pesos vertical = calcular_pesos(origen.height(), tamano.height());
        // Only the source rows that the vertical pass reads need the horizontal pass.
        const int fila_primera = vertical.primero.front();
        const int fila_ultima = vertical.primero.back() + vertical.cuenta.back();

        const bool cambia_ancho = origen.width() != tamano.width();
        const bool cambia_alto = origen.height() != tamano.height();

        if (cambia_ancho && !cambia_alto) {
            pasada_horizontal(origen.constBits(), origen.bytesPerLine(), 0, origen.height(),
                              resultado.bits(), resultado.bytesPerLine(),
                              calcular_pesos(origen.width(), tamano.width()));
        } else if (cambia_ancho) {
            const qsizetype bpl = qsizetype{tamano.width()} * 4;
            std::vector<uchar> intermedia(bpl * (fila_ultima - fila_primera));
            pasada_horizontal(origen.constBits(), origen.bytesPerLine(), fila_primera,
                              fila_ultima - fila_primera, intermedia.data(), bpl,
                              calcular_pesos(origen.width(), tamano.width()));
            // The intermediate starts at fila_primera, so shift the vertical pass's rows.
            Pesos desplazado = vertical;
            for (int& p : desplazado.primero)
                p -= fila_primera;
            pasada_vertical(intermedia.data(), bpl, resultado.bits(), resultado.bytesPerLine(),
                            static_cast<int>(bpl), desplazado);
        } else {
            pasada_vertical(origen.constBits(), origen.bytesPerLine(), resultado.bits(),
                            resultado.bytesPerLine(), tamano.width() * 4, vertical);
        }

        if (con_alfa)
            despremultiplicar(resultado, alfa);
        return resultado;
    } catch (const std::bad_alloc&) {
        // A huge target size is a failed resize, not a crash of the worker that asked for it.
        return {};
    }
}

} // namespace velmora
