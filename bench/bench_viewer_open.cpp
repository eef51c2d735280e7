// Opening an OSDXMB viewer whose five slots each get a real 1200×1700 JPEG cover from a local
// server: the time from the viewer's construction until every slot shows its thumbnail, over
// several openings (each with an empty thumbnail cache, as after a new search), and the peak
// memory of the process. Prints one line per figure.
// The wait runs a real event loop, as the program does, looking every millisecond: QTest's
// qWaitFor sleeps 10 ms between looks with no loop running, so the thumbnails that workers hand
// back waited out the sleep, and every opening was counted up to the next 10 ms.
#include "shell/app.h"
#include "shell/main_window.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_http_server.h"
#include "viewer/art_frame.h"
#include "viewer/visor_de_artes.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// A cover-like picture: gradients, hard edges and fine detail, so the JPEG codec works for real.
QByteArray portadaJpeg(int semilla)
{
    QImage imagen(1200, 1700, QImage::Format_RGB32);
    for (int y = 0; y < imagen.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < imagen.width(); ++x) {
            const bool bloque = ((x / 53) + (y / 71) + semilla) % 2 == 0;
            fila[x] = qRgb((x * 255) / imagen.width(), bloque ? 220 : (y * 255) / imagen.height(),
                           ((x * y * (semilla + 1)) >> 4) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, "jpeg");
    escritor.setQuality(90);
    escritor.write(imagen);
    return bytes;
}

bool todasMostradas(const VisorDeArtes& visor)
{
    return std::all_of(visor.art_frames.cbegin(), visor.art_frames.cend(), [](ArtFrame* slot) {
        return slot->label_imagen && !slot->label_imagen->pixmap().isNull();
    });
}

// Runs the event loop until `hecho` holds, looking every millisecond; false after `limite_ms`.
template <typename F> bool esperar(F hecho, int limite_ms)
{
    QEventLoop bucle;
    QTimer sondeo;
    sondeo.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sondeo, &QTimer::timeout, &bucle, [&] {
        if (hecho())
            bucle.quit();
    });
    QTimer::singleShot(limite_ms, &bucle, [&] { bucle.exit(1); });
    sondeo.start(1);
    return bucle.exec() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication aplicacion(argc, argv);
    const int aperturas = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    test::TestHttpServer servidor;
    ArtesClasificadas artes = artes_vacias();
    const QStringList categorias = {"COV", "ICO", "LGO", "BG", "SCR"};
    for (int i = 0; i < categorias.size(); ++i) {
        const QByteArray ruta = "/img/SLUS_200.62_" + categorias[i].toLatin1() + ".jpg";
        servidor.setRoute(ruta, test::Route::ok(portadaJpeg(i), "image/jpeg"));
        artes[categorias[i]] = QStringList{servidor.base() + QString::fromLatin1(ruta)};
    }

    test::HdlStandIn herramienta;
    Settings settings = herramienta.settings();
    auto platform = std::make_shared<test::FakePlatform>();
    test::ScriptedPrompts prompts;
    VentanaPrincipal root;
    App app(&root, platform, prompts, std::make_shared<const Settings>(settings));
    app.modo_app = QStringLiteral("OSDXMB");
    const Juego juego{"Juego", "SLUS_200.62", std::nullopt};

    QList<double> tiempos;
    for (int i = 0; i < aperturas; ++i) {
        app.cache_imagenes->clear();
        QElapsedTimer reloj;
        reloj.start();
        auto* visor = new VisorDeArtes(&root, artes, juego, {juego}, app);
        if (!esperar([&] { return todasMostradas(*visor); }, 30000)) {
            std::fprintf(stderr, "the slots did not all show their pictures\n");
            return 1;
        }
        tiempos.append(double(reloj.nsecsElapsed()) / 1e6);
        QPointer<QWidget> ventana = visor->ventana;
        ventana->close();
        static_cast<void>(QTest::qWaitFor([&] { return ventana.isNull(); }, 5000));
    }
    std::sort(tiempos.begin(), tiempos.end());
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    std::printf("viewer openings: %d\n", aperturas);
    std::printf("time until all five slots show their pictures: median %.1f ms, min %.1f ms, "
                "max %.1f ms\n",
                tiempos.at(tiempos.size() / 2), tiempos.first(), tiempos.last());
    std::printf("peak resident memory of the process: %.1f MB\n", double(uso.ru_maxrss) / 1024.0);
    return 0;
}
