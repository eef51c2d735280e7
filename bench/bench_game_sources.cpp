// Cost of finding a game code inside a disc image, against a plain read of the same bytes, and
// of listing a folder of images whose codes are only inside them. Files stay in the page cache
// after the first iteration, so the figures compare CPU work, not the disk.
#include "core/game_code.h"
#include "sources/listing_workers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace velmora;

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// 2 MiB of random bytes (about one underscore in 256) with no code in them.
QString imagenSinCodigo()
{
    static const QString ruta = [] {
        QByteArray bytes(BYTES_BUSQUEDA_IMAGEN, Qt::Uninitialized);
        QRandomGenerator rng(20062);
        for (char& b : bytes)
            b = char(rng.bounded(256));
        for (qsizetype i = 4; i < bytes.size(); ++i) {
            if (bytes[i] == '_')
                bytes[i - 1] = '#'; // a letter can never precede it, so no code can form
        }
        const QString r = scratch().filePath(QStringLiteral("nocode.iso"));
        QFile f(r);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return r;
    }();
    return ruta;
}

void BM_PlainRead2MiB(benchmark::State& state)
{
    const QString ruta = imagenSinCodigo();
    for (auto _ : state) {
        QFile f(ruta);
        f.open(QIODevice::ReadOnly);
        QByteArray bytes = f.read(BYTES_BUSQUEDA_IMAGEN);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * BYTES_BUSQUEDA_IMAGEN);
}
BENCHMARK(BM_PlainRead2MiB)->Unit(benchmark::kMicrosecond);

void BM_ImageSearchNoCode(benchmark::State& state)
{
    const QString ruta = imagenSinCodigo();
    for (auto _ : state) {
        std::optional<QString> codigo = obtener_codigo_region(ruta);
        if (codigo)
            state.SkipWithError("found a code where there is none");
        benchmark::DoNotOptimize(codigo);
    }
    state.SetBytesProcessed(state.iterations() * BYTES_BUSQUEDA_IMAGEN);
}
BENCHMARK(BM_ImageSearchNoCode)->Unit(benchmark::kMicrosecond);

// Listing 200 images (sparse, 8 MiB each) whose names hold no code: every image is read.
void BM_ListFolder200Images(benchmark::State& state)
{
    static const QString carpeta = [] {
        const QString c = scratch().filePath(QStringLiteral("DVD"));
        QDir().mkpath(c);
        for (int i = 0; i < 200; ++i) {
            QFile f(
                QDir(c).filePath(QStringLiteral("Juego %1.iso").arg(i, 3, 10, QLatin1Char('0'))));
            f.open(QIODevice::WriteOnly);
            f.resize(8 * 1024 * 1024);
            f.seek(0x828A0 + i); // inside the disc's first files, as a real image has it
            f.write(QStringLiteral("cdrom0:\\SLUS_%1.62;1").arg(200 + i).toLatin1());
        }
        return c;
    }();
    for (auto _ : state) {
        ColaListado queue;
        trabajo_listar_juegos_fs(carpeta, queue);
        int mensajes = 0;
        for (MensajeListado m; queue.try_get(m);)
            ++mensajes;
        if (mensajes != 201)
            state.SkipWithError("unexpected number of messages");
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ListFolder200Images)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
