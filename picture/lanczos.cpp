#include "picture/lanczos.h"
#include "picture/lanczos_passes.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace velmora {

namespace {

using detalle::CaminoLanczos;
using namespace detalle::lanczos;

// Below this many multiply-adds a resize is not worth handing out to other threads.
constexpr qint64 TRABAJO_PARA_REPARTIR = 2'000'000;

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
    if (trabajo >= TRABAJO_PARA_REPARTIR)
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
