// Cost of making a downloaded picture one the front-ends load (decode, shrink to the largest
// size that fits, encode as PNG) next to a plain decode of the same bytes, the yardstick: the
// whole conversion should stay within twice the decode. Pictures: a 1200×1700 progressive JPEG
// cover and a 1280×720 JPEG background, both drawn with gradients, edges and fine detail like
// scanned art. Run with --benchmark_repetitions=10 for medians.
// BM_WholePictureCheck times the structural check that runs on every download before it is
// kept, on the same bytes: a walk of the picture's segments, next to the decode it spares.
#include "picture/frontend_picture.h"
#include "picture/picture_check.h"
#include "picture/picture_scaling.h"
#include "bench/bench_pictures.h"

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

const QByteArray& sample(int which)
{
    static const QByteArray cover =
        velmora::bench::jpeg_of(velmora::bench::scanned_art(QSize(1200, 1700)), true);
    static const QByteArray background =
        velmora::bench::jpeg_of(velmora::bench::scanned_art(QSize(1280, 720)));
    return which == 0 ? cover : background;
}

void name(benchmark::State& state)
{
    state.SetLabel(state.range(0) == 0 ? "cover 1200x1700 progressive JPEG"
                                       : "background 1280x720 JPEG");
}

void BM_PlainDecode(benchmark::State& state)
{
    const QByteArray& bytes = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const ImagenDecodificada decoded = decodificar_imagen(bytes);
        benchmark::DoNotOptimize(decoded.imagen.constBits());
    }
    name(state);
}
BENCHMARK(BM_PlainDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ConvertForFrontEnds(benchmark::State& state)
{
    const QByteArray& bytes = sample(static_cast<int>(state.range(0)));
    qint64 size = 0;
    for (auto _ : state) {
        const ImagenFrontend ready = preparar_para_frontend(bytes);
        benchmark::DoNotOptimize(ready.png.constData());
        size = ready.png.size();
    }
    name(state);
    state.counters["png_bytes"] = static_cast<double>(size);
    state.counters["input_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ConvertForFrontEnds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WholePictureCheck(benchmark::State& state)
{
    const QByteArray& bytes = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const RevisionImagen r = revisar_imagen_completa(bytes);
        benchmark::DoNotOptimize(r.tamano);
    }
    name(state);
}
BENCHMARK(BM_WholePictureCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
