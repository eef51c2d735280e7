// Size of the PNGs written for the front-ends (codificar_png) against what zlib gives for the same
// pixels, computed here with zlib directly: level 6 and level 9 over rows filtered as libpng does
// by default (per row, the filter whose output has the least sum of absolute differences). The
// console reads art over USB 1.1, so every kilobyte counts. Target: each PNG of ours at most
// 1.10× the level-9 reference or 4 KB over it, whichever is larger ("within_target" is 1).
// "filter_none_zlib9_bytes" shows the same pixels unfiltered at level 9: smaller than any
// filtering for drawn art, which is why the writer leaves its repeating rows unfiltered. The time
// per picture is that of codificar_png.
#include "picture/png_writer.h"
#include "bench/png_art.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace velmora;

namespace {

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row `fila` filtered with PNG filter `tipo` (0 to 4) into `salida`.
void filtrar(int tipo, const uchar* fila, const uchar* arriba, int bpp, size_t n, uchar* salida)
{
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= size_t(bpp) ? fila[i - bpp] : 0;
        const int b = arriba[i];
        const int c = i >= size_t(bpp) ? arriba[i - bpp] : 0;
        const int prediccion = tipo == 0   ? 0
                               : tipo == 1 ? a
                               : tipo == 2 ? b
                               : tipo == 3 ? (a + b) / 2
                                           : paeth(a, b, c);
        salida[i] = static_cast<uchar>(fila[i] - prediccion);
    }
}

enum class Filtros
{
    Ninguno,
    Adaptativos
};

// The zlib data of `imagen` as an IDAT would hold it, filtered as `filtros` says.
size_t bytes_zlib(const QImage& imagen, bool con_alfa, Filtros filtros, int nivel, int estrategia)
{
    const QImage f =
        imagen.convertToFormat(con_alfa ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int bpp = con_alfa ? 4 : 3;
    const size_t n = size_t(f.width()) * bpp;
    std::vector<uchar> datos;
    datos.reserve((n + 1) * f.height());
    const std::vector<uchar> ceros(n, 0);
    std::vector<uchar> prueba(n), mejor(n);
    for (int y = 0; y < f.height(); ++y) {
        const uchar* fila = f.constScanLine(y);
        const uchar* arriba = y ? f.constScanLine(y - 1) : ceros.data();
        int elegido = 0;
        filtrar(0, fila, arriba, bpp, n, mejor.data());
        if (filtros == Filtros::Adaptativos) {
            // libpng's measure: each byte read as a signed difference, absolute values summed.
            auto suma = [](const std::vector<uchar>& v) {
                unsigned long s = 0;
                for (uchar b : v)
                    s += b < 128 ? b : 256 - b;
                return s;
            };
            unsigned long menor = suma(mejor);
            for (int tipo = 1; tipo <= 4; ++tipo) {
                filtrar(tipo, fila, arriba, bpp, n, prueba.data());
                const unsigned long s = suma(prueba);
                if (s < menor) {
                    menor = s;
                    elegido = tipo;
                    mejor.swap(prueba);
                }
            }
        }
        datos.push_back(static_cast<uchar>(elegido));
        datos.insert(datos.end(), mejor.begin(), mejor.end());
    }
    z_stream z{};
    deflateInit2(&z, nivel, Z_DEFLATED, 15, 9, estrategia);
    std::vector<uchar> salida(deflateBound(&z, uLong(datos.size())));
    z.next_in = datos.data();
    z.avail_in = uInt(datos.size());
    z.next_out = salida.data();
    z.avail_out = uInt(salida.size());
    deflate(&z, Z_FINISH);
    const size_t total = z.total_out;
    deflateEnd(&z);
    return total;
}

// PNG signature, IHDR and IEND, and the IDAT's length, type and CRC around the zlib data.
constexpr size_t MARCO_PNG = 8 + 25 + 12 + 12;

const std::vector<bench::ArteDePrueba>& arte()
{
    static const std::vector<bench::ArteDePrueba> tabla = bench::arte_de_prueba();
    return tabla;
}

void BM_PngSize(benchmark::State& state)
{
    const bench::ArteDePrueba& a = arte()[size_t(state.range(0))];
    QByteArray png;
    for (auto _ : state) {
        png = codificar_png(a.imagen, a.con_alfa);
        benchmark::DoNotOptimize(png.constData());
    }
    const double nuestro = double(png.size());
    const double zlib6 =
        double(MARCO_PNG + bytes_zlib(a.imagen, a.con_alfa, Filtros::Adaptativos, 6, Z_FILTERED));
    const double zlib9 = double(
        MARCO_PNG + std::min(bytes_zlib(a.imagen, a.con_alfa, Filtros::Adaptativos, 9, Z_FILTERED),
                             bytes_zlib(a.imagen, a.con_alfa, Filtros::Adaptativos, 9,
                                        Z_DEFAULT_STRATEGY)));
    state.SetLabel(a.nombre);
    state.counters["ours_bytes"] = nuestro;
    state.counters["zlib6_bytes"] = zlib6;
    state.counters["zlib9_adaptive_bytes"] = zlib9;
    state.counters["ours_vs_zlib9"] = nuestro / zlib9;
    state.counters["within_target"] = nuestro <= std::max(1.10 * zlib9, zlib9 + 4096) ? 1 : 0;
    state.counters["filter_none_zlib9_bytes"] = double(
        MARCO_PNG + std::min(bytes_zlib(a.imagen, a.con_alfa, Filtros::Ninguno, 9, Z_FILTERED),
                             bytes_zlib(a.imagen, a.con_alfa, Filtros::Ninguno, 9,
                                        Z_DEFAULT_STRATEGY)));
}
BENCHMARK(BM_PngSize)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The screenshot and the cover draw text, which needs the application's fonts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
