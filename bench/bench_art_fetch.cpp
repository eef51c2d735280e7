// velmora-art-fetch over a drive of 500 games (COV and BG each), against a catalogue on loopback
// that waits 50 ms before every answer (a stand-in for the internet): the same work done one
// request after another as the program's whole-list download does it (a lookup, then each
// picture saved in turn), the real program's first run, and its second run over the same
// drive, which should only ask and write nothing.
// Usage: bench_art_fetch [games, 500 by default] [delay in ms, 50 by default]
#include "art/art_layout.h"
#include "art/art_saver.h"
#include "art/catalogue_client.h"
#include "platform/platform.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;

namespace {

QString codigo(int i)
{
    return QStringLiteral("SLUS_%1.%2")
        .arg(500 + i / 100, 3, 10, QLatin1Char('0'))
        .arg(i % 100, 2, 10, QLatin1Char('0'));
}

double correr(const QStringList& argumentos, QTextStream& out, const char* que)
{
    QProcess proceso;
    proceso.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer reloj;
    reloj.start();
    proceso.start(QStringLiteral(VELMORA_ART_FETCH_EXE), argumentos);
    proceso.waitForFinished(-1);
    const double segundos = double(reloj.nsecsElapsed()) / 1e9;
    out << que << ": " << QString::number(segundos, 'f', 2) << " s (exit status "
        << proceso.exitCode() << ")\n"
        << Qt::flush;
    return segundos;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication aplicacion(argc, argv);
    const int juegos = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const std::chrono::milliseconds retraso(argc > 2 ? QByteArray(argv[2]).toInt() : 50);
    QTextStream out(stdout);

    // A cover JPEG, converted on the way, and a background PNG that loads as it is.
    const QByteArray portada = test::codificar(test::portada_de_prueba({400, 560}), "JPEG", 90);
    const QByteArray fondo = test::codificar(test::dibujo({640, 360}), "PNG");

    TestHttpServer catalogo;
    catalogo.setKeepAlive(true);
    QTemporaryDir carpeta;
    const QString unidad = carpeta.filePath(QStringLiteral("unidad"));
    QDir().mkpath(unidad + QStringLiteral("/DVD"));
    for (int i = 0; i < juegos; ++i) {
        const QString c = codigo(i);
        QFile imagen(unidad + QStringLiteral("/DVD/%1.Juego %2.iso").arg(c).arg(i));
        imagen.open(QIODevice::WriteOnly);
        imagen.write(QByteArray(2048, 'x'));
        const QString cov = c + QStringLiteral("_COV.jpg");
        const QString bg = c + QStringLiteral("_BG.png");
        const QStringList urls = {catalogo.base() + QStringLiteral("/art/") + cov,
                                  catalogo.base() + QStringLiteral("/art/") + bg};
        Route lista = Route::ok(
            QJsonDocument(QJsonObject{{"error", false}, {"artes", QJsonArray::fromStringList(urls)}})
                .toJson(QJsonDocument::Compact));
        Route rcov = Route::ok(portada, "image/jpeg");
        Route rbg = Route::ok(fondo, "image/png");
        lista.delay = rcov.delay = rbg.delay = retraso;
        catalogo.setRoute("/api.php?juego=" + c.toUtf8(), lista);
        catalogo.setRoute("/art/" + cov.toUtf8(), rcov);
        catalogo.setRoute("/art/" + bg.toUtf8(), rbg);
    }
    out << juegos << " games, COV and BG, " << retraso.count() << " ms before every answer\n";

    // One request after another, as the whole-list download in the window goes.
    Settings settings = Settings::production(QCoreApplication::applicationDirPath());
    settings.api_base = catalogo.base();
    const std::unique_ptr<Platform> platform = make_native_platform();
    const QString una_a_una = carpeta.filePath(QStringLiteral("una_a_una"));
    QElapsedTimer reloj;
    int guardadas = 0;
    // The saver's line for every converted picture is not what is measured here.
    auto lineas_del_guardado = std::make_unique<test::StdoutCapture>();
    reloj.start();
    for (int i = 0; i < juegos; ++i) {
        const ResultadoCatalogo consulta = consultar_catalogo(settings, codigo(i));
        for (const QString& categoria : {QStringLiteral("COV"), QStringLiteral("BG")}) {
            const QStringList urls = consulta ? consulta->value(categoria) : QStringList();
            if (urls.isEmpty())
                continue;
            const Resultado<DestinoArte, FalloDestino> destino =
                destino_arte(MODO_OPL, una_a_una, urls.first(), codigo(i));
            if (destino && guardar_arte(settings, *platform, urls.first(), *destino))
                ++guardadas;
        }
    }
    const double secuencial = double(reloj.nsecsElapsed()) / 1e9;
    lineas_del_guardado.reset();
    out << "one request after another: " << QString::number(secuencial, 'f', 2) << " s ("
        << guardadas << " pictures)\n"
        << Qt::flush;

    const QStringList argumentos = {unidad, QStringLiteral("--categories"), QStringLiteral("COV,BG"),
                                    QStringLiteral("--catalogue"), catalogo.base()};
    const double primera = correr(argumentos, out, "velmora-art-fetch, first run");
    const double segunda = correr(argumentos, out, "velmora-art-fetch, second run");
    out << "first run " << QString::number(secuencial / primera, 'f', 1)
        << "x faster than one after another; second run " << QString::number(100 * segunda / primera, 'f', 1)
        << " % of the first\n";
    const int escritas = int(QDir(unidad + QStringLiteral("/ART")).entryList(QDir::Files).size());
    out << escritas << " pictures on the drive\n";
    return escritas == 2 * juegos ? 0 : 1;
}
