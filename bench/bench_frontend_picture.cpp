// Cost of making a downloaded picture one the front-ends load (decode, shrink to the largest
// size that fits, encode as PNG) next to a plain decode of the same bytes, the yardstick: the
// whole conversion should stay within twice the decode. Pictures: a 1200×1700 progressive JPEG
// cover and a 1280×720 JPEG background, both drawn with gradients, edges and fine detail like
// scanned art. Run with --benchmark_repetitions=10 for medians.
#include "art/frontend_picture.h"
#include "art/picture_scaling.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const bool block = ((x / 53) + (y / 71)) % 2 == 0;
            row[x] = qRgb((x * 255) / size.width(), block ? 220 : (y * 255) / size.height(),
                          ((x * y) >> 4) & 0xFF);
        }
    }
    return image;
}

QByteArray jpeg(QSize size, bool progressive)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture(size));
    return out;
}

const QByteArray& sample(int which)
{
    static const QByteArray cover = jpeg(QSize(1200, 1700), true);
    static const QByteArray background = jpeg(QSize(1280, 720), false);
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

} // namespace

BENCHMARK_MAIN();
