// Connection reuse of http_get against the local HTTPS test server, which holds back each new
// connection's handshake by the given milliseconds (a stand-in for a distant server):
//   http_get_50_sequential/<ms>  50 GETs one after another from one thread
//   http_get_50_from_10_threads/<ms>  50 GETs from 10 short-lived threads, 5 each, at once
// Each iteration talks to a fresh server, so no connection carries over between iterations.
// The counter "connections" is what the server accepted per 50 GETs.
#include "net/http_get.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

namespace {

constexpr int PETICIONES = 50;
constexpr int HILOS = 10;

Settings ajustes()
{
    Settings s;
    s.extra_ca_certificates = {TestHttpServer::caCertificatePem()};
    return s;
}

std::unique_ptr<TestHttpServer> servidor(std::chrono::milliseconds retraso)
{
    auto server = std::make_unique<TestHttpServer>(TestHttpServer::Transport::Tls);
    server->setKeepAlive(true);
    server->setHandshakeDelay(retraso);
    // About the size of a catalogue answer or a small thumbnail.
    server->setRoute("/pic", Route::ok(QByteArray(4096, 'p'), "image/png"));
    return server;
}

// The error of a failed GET, empty on success.
QString pedir(const Settings& settings, const QUrl& url)
{
    return http_get(settings, url, 10s).error;
}

void http_get_50_sequential(benchmark::State& state)
{
    const Settings settings = ajustes();
    int conexiones = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = servidor(std::chrono::milliseconds(state.range(0)));
        const QUrl url = server->url("/pic");
        state.ResumeTiming();
        QString error;
        for (int i = 0; i < PETICIONES && error.isEmpty(); ++i)
            error = pedir(settings, url);
        state.PauseTiming();
        if (!error.isEmpty())
            state.SkipWithError(qPrintable(error));
        conexiones += server->connectionsAccepted();
        server.reset();
        state.ResumeTiming();
    }
    state.counters["connections"] =
        benchmark::Counter(double(conexiones) / double(state.iterations()));
}

void http_get_50_from_10_threads(benchmark::State& state)
{
    const Settings settings = ajustes();
    int conexiones = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = servidor(std::chrono::milliseconds(state.range(0)));
        const QUrl url = server->url("/pic");
        state.ResumeTiming();
        std::vector<std::thread> hilos;
        std::vector<QString> errores(HILOS);
        for (int h = 0; h < HILOS; ++h) {
            hilos.emplace_back([&, h] {
                for (int i = 0; i < PETICIONES / HILOS && errores[h].isEmpty(); ++i)
                    errores[h] = pedir(settings, url);
            });
        }
        for (std::thread& hilo : hilos)
            hilo.join();
        state.PauseTiming();
        for (const QString& error : errores) {
            if (!error.isEmpty()) {
                state.SkipWithError(qPrintable(error));
                break;
            }
        }
        conexiones += server->connectionsAccepted();
        server.reset();
        state.ResumeTiming();
    }
    state.counters["connections"] =
        benchmark::Counter(double(conexiones) / double(state.iterations()));
}

} // namespace

BENCHMARK(http_get_50_sequential)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(http_get_50_from_10_threads)
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication aplicacion(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
