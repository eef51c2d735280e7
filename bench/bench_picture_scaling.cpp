// Cost of turning a downloaded cover into a slot thumbnail (decode plus shrink), and of the
// Lanczos resize of a background for the layout preview, next to QImage's own smooth scaling of
// the same picture as the yardstick. Run with --benchmark_repetitions=10 for medians.
#include "art/lanczos.h"
#include "art/picture_scaling.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

// A picture with gradients, hard edges and fine detail, like scanned cover art, so that the
// JPEG encoder and decoder do realistic work (a flat picture would decode unrealistically fast).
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

const QByteArray& coverJpeg()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(picture(QSize(1200, 1700)));
        return out;
    }();
    return bytes;
}

const QImage& background()
{
    static const QImage image = picture(QSize(1920, 1080));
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

} // namespace

BENCHMARK_MAIN();
