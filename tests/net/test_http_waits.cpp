// How long a request waits: each wait is bounded, counted from the moment the request is asked
// for, and only the real answer's bytes count as progress; and a request waiting on the UI
// thread after the application was told to quit still lets the thread's events through.
#include "net/http_get.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <thread>
#include <vector>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::test::Route)

class TestHttpWaits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitAfterQuitStillServesTheThread();
    void queuedRequestWaitsFromTheAsking();
    void interimAnswersAndTrailersAreNoProgress_data();
    void interimAnswersAndTrailersAreNoProgress();
    void overallLimitEndsATrickle_data();
    void overallLimitEndsATrickle();
    void cancelledRequestEndsAtOnce();
};

void TestHttpWaits::waitAfterQuitStillServesTheThread()
{
    // A save on the UI thread while the application is quitting: once told to quit, a nested
    // event loop returns at once, and a wait built on one spins without serving the thread's
    // timers and paint events until the answer comes.
    TestHttpServer server;
    Route tarde = Route::ok("picture", "image/png");
    tarde.delay = 1500ms;
    server.setRoute("/pic", tarde);

    int vueltas = 0;
    QTimer reloj;
    reloj.setInterval(20ms);
    QObject::connect(&reloj, &QTimer::timeout, [&vueltas] { ++vueltas; });
    reloj.start();

    RespuestaHttp r;
    int vueltas_al_salir = -1;
    int vueltas_despues = -1;
    QTimer::singleShot(0, qApp, [&] {
        QTimer::singleShot(200ms, qApp, [&] {
            vueltas_al_salir = vueltas;
            QCoreApplication::quit();
        });
        r = http_get(Settings{}, server.url("/pic"), 5s);
        vueltas_despues = vueltas - vueltas_al_salir;
    });
    QCoreApplication::exec();

    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.body, QByteArray("picture"));
    QVERIFY(vueltas_al_salir >= 0);
    // About 65 ticks in the 1.3 s after the quit; a spinning wait serves none.
    QVERIFY2(vueltas_despues >= 10, qPrintable(QString::number(vueltas_despues)));
}

void TestHttpWaits::queuedRequestWaitsFromTheAsking()
{
    // Six slow but steady pictures hold every connection the pool allows to the host for about
    // 3 s; a seventh request asked for at the same time waits in the queue, and its wait runs
    // from the asking, not from when a connection frees up for it.
    TestHttpServer server;
    const Route goteo = Route::trickle(QByteArray(3000, 'g'), 30, 100ms);
    server.setRoute("/pic", goteo);

    constexpr int peticiones = 7;
    std::vector<RespuestaHttp> respuestas(peticiones);
    std::vector<qint64> duraciones(peticiones);
    std::vector<std::thread> hilos;
    for (int i = 0; i < peticiones; ++i) {
        hilos.emplace_back([&, i] {
            QElapsedTimer reloj;
            reloj.start();
            respuestas[i] = http_get(Settings{}, server.url("/pic"), 500ms);
            duraciones[i] = reloj.elapsed();
        });
    }
    for (std::thread& hilo : hilos)
        hilo.join();

    int enteras = 0;
    int agotadas = 0;
    for (int i = 0; i < peticiones; ++i) {
        if (respuestas[i].ok()) {
            QCOMPARE(respuestas[i].body, goteo.body);
            ++enteras;
            continue;
        }
        QVERIFY2(respuestas[i].error.startsWith(QStringLiteral("Tiempo de espera agotado")),
                 qPrintable(respuestas[i].error));
        // Well before the steady pictures end and free a connection.
        QVERIFY2(duraciones[i] < 2000, qPrintable(QString::number(duraciones[i])));
        ++agotadas;
    }
    QCOMPARE(enteras, 6);
    QCOMPARE(agotadas, 1);
}

void TestHttpWaits::interimAnswersAndTrailersAreNoProgress_data()
{
    QTest::addColumn<Route>("route");

    // Each arrives every 0.5 s, within the 1 s wait, but is no part of the real answer.
    QByteArray provisionales;
    for (int i = 0; i < 8; ++i)
        provisionales += "HTTP/1.1 102 Processing\r\n\r\n";
    QTest::newRow("102 every half second") << Route::rawTrickle(
        provisionales + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 9, 500ms);

    // Lines as long as the answer before them, so that each piece but the first is trailer.
    QByteArray remolque;
    for (int i = 0; i < 8; ++i)
        remolque += "X-Espera: " + QByteArray(60, 'e') + "\r\n";
    QTest::newRow("a trailer line every half second") << Route::rawTrickle(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" + remolque + "\r\n",
        9, 500ms);
}

void TestHttpWaits::interimAnswersAndTrailersAreNoProgress()
{
    QFETCH(Route, route);
    TestHttpServer server;
    server.setRoute("/pic", route);

    QElapsedTimer reloj;
    reloj.start();
    const RespuestaHttp r = http_get(Settings{}, server.url("/pic"), 1s);
    QVERIFY(!r.ok());
    QVERIFY2(r.error.startsWith(QStringLiteral("Tiempo de espera agotado")), qPrintable(r.error));
    QVERIFY(r.body.isEmpty());
    // Failed within a few seconds, not after every piece (4 s) had come.
    QVERIFY2(reloj.elapsed() < 3500, qPrintable(QString::number(reloj.elapsed())));
}

void TestHttpWaits::overallLimitEndsATrickle_data()
{
    QTest::addColumn<int>("total"); // ms
    QTest::addColumn<bool>("entera");
    // A byte every 0.3 s, ten of them: each wait of 1 s is met, so only an overall bound ends it.
    QTest::newRow("bound of 1 s") << 1000 << false;
    QTest::newRow("no bound") << 0 << true;
    // Redirects share the bound; a bound the answer fits in takes it whole.
    QTest::newRow("bound of 10 s") << 10000 << true;
}

void TestHttpWaits::overallLimitEndsATrickle()
{
    QFETCH(int, total);
    QFETCH(bool, entera);
    TestHttpServer server;
    const Route goteo = Route::trickle("0123456789", 10, 300ms);
    server.setRoute("/pic", goteo);
    server.setRoute("/redirige", Route::redirect("/pic"));

    QElapsedTimer reloj;
    reloj.start();
    const RespuestaHttp r =
        http_get(Settings{}, server.url("/redirige"),
                 LimitesGet{1s, std::chrono::milliseconds(total), LIMITE_CUERPO_HTTP, {}});
    if (entera) {
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.body, goteo.body);
        return;
    }
    QVERIFY(!r.ok());
    QVERIFY(!r.cancelada);
    QVERIFY2(r.error.startsWith(QStringLiteral("Tiempo total agotado")), qPrintable(r.error));
    QVERIFY(r.body.isEmpty());
    // Ended at its bound, not once the trickle (3 s) was over.
    QVERIFY2(reloj.elapsed() < 2500, qPrintable(QString::number(reloj.elapsed())));
}

void TestHttpWaits::cancelledRequestEndsAtOnce()
{
    // A steady trickle that would take 6 s; the caller gives it up after 0.3 s, from a timer
    // that runs in the request's own wait. Another request to the same host right after must
    // not meet what is left of the first answer.
    TestHttpServer server;
    server.setKeepAlive(true);
    server.setRoute("/pic", Route::trickle(QByteArray(30, 'x'), 30, 200ms));
    server.setRoute("/otra", Route::ok("otra"));
    bool cancelar = false;
    QTimer::singleShot(300ms, [&cancelar] { cancelar = true; });

    QElapsedTimer reloj;
    reloj.start();
    const RespuestaHttp r = http_get(Settings{}, server.url("/pic"),
                                     LimitesGet{5s, 0ms, LIMITE_CUERPO_HTTP, [&cancelar] {
                                                    return cancelar;
                                                }});
    QVERIFY(!r.ok());
    QVERIFY(r.cancelada);
    QVERIFY(r.body.isEmpty());
    QVERIFY2(reloj.elapsed() < 3000, qPrintable(QString::number(reloj.elapsed())));

    const RespuestaHttp siguiente = http_get(Settings{}, server.url("/otra"), 5s);
    QVERIFY2(siguiente.ok(), qPrintable(siguiente.error));
    QCOMPARE(siguiente.body, QByteArray("otra"));
}

QTEST_GUILESS_MAIN(TestHttpWaits)
#include "test_http_waits.moc"
