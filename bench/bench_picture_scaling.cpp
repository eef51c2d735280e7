// Cost of turning a downloaded cover into a slot thumbnail (decode plus shrink), and of the
// Lanczos resize of a background for the layout preview, next to QImage's own smooth scaling of
// the same picture as the yardstick. Run with --benchmark_repetitions=10 for medians.
//
// Two extra modes serve bench/thumbnail_vs_pillow.py, which times Pillow on the same bytes:
//   --write-cover FILE                       writes the cover JPEG the benchmarks decode
//   --time-thumbnail FILE W H RUNS [OUT.png] makes a W×H-box thumbnail of FILE with
//                                            miniatura_desde_bytes RUNS times, printing the wall
//                                            and CPU nanoseconds of each run, one run a line
//   --time-plain-thumbnail FILE W H RUNS [OUT.png]
//                                            the same by decodificar_imagen and
//                                            reducir_para_caber, the road before it
#include "picture/lanczos.h"
#include "picture/picture_scaling.h"
#include "bench/bench_pictures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace velmora;

namespace {

const QByteArray& coverJpeg()
{
    static const QByteArray bytes =
        velmora::bench::jpeg_of(velmora::bench::scanned_art(QSize(1200, 1700)));
    return bytes;
}

const QImage& background()
{
    static const QImage image = velmora::bench::scanned_art(QSize(1920, 1080));
    return image;
}

void BM_DecodeAndShrinkCover(benchmark::State& state)
{
    const QSize box(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    const QByteArray& bytes = coverJpeg();
    for (auto _ : state) {
        const ImagenDecodificada decoded = decodificar_imagen(bytes);
        QImage thumb = reducir_para_caber(decoded.imagen, box);
        benchmark::DoNotOptimize(thumb.constBits());
    }
}
BENCHMARK(BM_DecodeAndShrinkCover)->Arg(130)->Arg(180)->Unit(benchmark::kMillisecond);

// The same thumbnail by the road the viewer's workers take: the JPEG decoded at a reduced scale.
void BM_ThumbnailFromBytes(benchmark::State& state)
{
    const QSize box(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    const QByteArray& bytes = coverJpeg();
    for (auto _ : state) {
        const ImagenDecodificada thumb = miniatura_desde_bytes(bytes, box);
        benchmark::DoNotOptimize(thumb.imagen.constBits());
    }
}
BENCHMARK(BM_ThumbnailFromBytes)->Arg(130)->Arg(180)->Unit(benchmark::kMillisecond);

// The two halves of the above, to see where the time goes.
void BM_DecodeCover(benchmark::State& state)
{
    const QByteArray& bytes = coverJpeg();
    for (auto _ : state) {
        const ImagenDecodificada decoded = decodificar_imagen(bytes);
        benchmark::DoNotOptimize(decoded.imagen.constBits());
    }
}
BENCHMARK(BM_DecodeCover)->Unit(benchmark::kMillisecond);

void BM_ShrinkDecodedCover(benchmark::State& state)
{
    const QSize box(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
    const QImage decoded = decodificar_imagen(coverJpeg()).imagen;
    for (auto _ : state) {
        QImage thumb = reducir_para_caber(decoded, box);
        benchmark::DoNotOptimize(thumb.constBits());
    }
}
BENCHMARK(BM_ShrinkDecodedCover)->Arg(130)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_LanczosBackground1920x1080To640x480(benchmark::State& state)
{
    const QImage& source = background();
    for (auto _ : state) {
        QImage out = redimensionar_lanczos(source, QSize(640, 480));
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_LanczosBackground1920x1080To640x480)->Unit(benchmark::kMillisecond);

void BM_QtSmoothBackground1920x1080To640x480(benchmark::State& state)
{
    const QImage& source = background();
    for (auto _ : state) {
        QImage out = source.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_QtSmoothBackground1920x1080To640x480)->Unit(benchmark::kMillisecond);

// Each of the resize's ways on the same background (0 plain loops, 1 SSE2, 2 AVX2), split over
// threads as the program's own call is: what the vector passes buy.
void BM_LanczosPathBackground1920x1080To640x480(benchmark::State& state)
{
    using detalle::CaminoLanczos;
    const auto camino = static_cast<CaminoLanczos>(state.range(0));
    if (!detalle::camino_lanczos_disponible(camino)) {
        state.SkipWithError("this processor lacks it");
        return;
    }
    const QImage& source = background();
    for (auto _ : state) {
        QImage out = detalle::redimensionar_lanczos_por(source, QSize(640, 480), camino);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetLabel(camino == CaminoLanczos::Escalar ? "plain"
                   : camino == CaminoLanczos::Sse2  ? "SSE2"
                                                    : "AVX2");
}
BENCHMARK(BM_LanczosPathBackground1920x1080To640x480)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// The process's processor time, all threads together (the Lanczos resize may use several);
// wall time on Windows, where std::clock measures that.
qint64 cpuNanoseconds()
{
    return static_cast<qint64>(std::clock()) * (1'000'000'000 / CLOCKS_PER_SEC);
}

int writeCover(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(coverJpeg()) != coverJpeg().size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

ImagenDecodificada plainThumbnail(const QByteArray& bytes, QSize box)
{
    ImagenDecodificada decoded = decodificar_imagen(bytes);
    decoded.imagen = reducir_para_caber(decoded.imagen, box);
    return decoded;
}

int timeThumbnail(int argc, char** argv, bool plain)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: %s %s FILE W H RUNS [OUT.png]\n", argv[0], argv[1]);
        return 2;
    }
    const auto make = plain ? plainThumbnail : miniatura_desde_bytes;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const QSize box(std::atoi(argv[3]), std::atoi(argv[4]));
    const int runs = std::atoi(argv[5]);
    // One run outside the timing: the first reader loads Qt's image format plugins.
    ImagenDecodificada thumb = make(bytes, box);
    if (!thumb.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(thumb.error));
        return 1;
    }
    for (int i = 0; i < runs; ++i) {
        const qint64 cpu = cpuNanoseconds();
        const auto wall = std::chrono::steady_clock::now();
        thumb = make(bytes, box);
        const auto wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - wall)
                                .count();
        std::printf("%lld %lld\n", static_cast<long long>(wallNs),
                    static_cast<long long>(cpuNanoseconds() - cpu));
    }
    if (argc == 7 && !thumb.imagen.save(QString::fromLocal8Bit(argv[6]), "png")) {
        std::fprintf(stderr, "cannot write %s\n", argv[6]);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-cover") == 0)
        return writeCover(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--time-thumbnail") == 0)
        return timeThumbnail(argc, argv, false);
    if (argc >= 2 && std::strcmp(argv[1], "--time-plain-thumbnail") == 0)
        return timeThumbnail(argc, argv, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
