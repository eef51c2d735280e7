#include "net/http_connection_pool.h"
#include "net/http_get.h"
#include "tests/support/test_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <thread>
#include <vector>

using namespace velmora;
using velmora::test::Route;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::test::Route)
Q_DECLARE_METATYPE(velmora::test::Route::Cut)
Q_DECLARE_METATYPE(velmora::test::TestHttpServer::IdleClose)

namespace {

// Short enough that the time-out cases take a fraction of a second.
constexpr auto TIEMPO_CORTO = 300ms;

Settings ajustes(bool confiar_en_ca_de_prueba = true)
{
    Settings s;
    if (confiar_en_ca_de_prueba)
        s.extra_ca_certificates = {TestHttpServer::caCertificatePem()};
    return s;
}

} // namespace

class TestHttpGet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void timeouts_data();
    void timeouts();
    void slowButSteadyBodyIsNotATimeout();
    void tlsHandshakeThatNeverAnswersTimesOut();
    void untrustedCertificateIsRefused();
    void redirectChainsUpToTenHops_data();
    void redirectChainsUpToTenHops();
    void redirectFromHttpsToHttpIsRefused();
    void onlyHttpUrlsAreFetched_data();
    void onlyHttpUrlsAreFetched();
    void sendsAnHonestAgent();
    void oversizedBodyIsRefused();
    void worksOnAWorkerThread();
    void bodiesArriveWholeInEveryFraming_data();
    void bodiesArriveWholeInEveryFraming();
    void bodyUntilTheCloseNeedsTheTlsCloseNotify_data();
    void bodyUntilTheCloseNeedsTheTlsCloseNotify();
    void chunkedBodyCutBeforeItsLastChunkFails_data();
    void chunkedBodyCutBeforeItsLastChunkFails();
    void requestsToOneHostShareConnections();
    void connectionClosedWhileIdleIsNotAnError_data();
    void connectionClosedWhileIdleIsNotAnError();
    void reusedConnectionKeepsItsTrust();
    void timedOutRequestLeavesNothingForTheNext();
};

void TestHttpGet::answers_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray png("\x89PNG\r\n\x1a\n\0\0binary", 16);
    for (const bool tls : {false, true}) {
        const char* t = tls ? "https " : "http ";
        QTest::addRow("%s200 binary body", t)
            << tls << Route::ok(png, "image/png") << true << 200 << png;
        QTest::addRow("%s204 empty", t)
            << tls << Route::withStatus(204) << true << 204 << QByteArray();
        QTest::addRow("%s302 to /final", t)
            << tls << Route::redirect("/final") << true << 200 << QByteArray("final body");
        QTest::addRow("%s301 absolute to /final", t)
            << tls << Route::redirect("/hop", 301) << true << 200 << QByteArray("final body");
        QTest::addRow("%s404", t) << tls << Route::withStatus(404, "missing") << false << 404
                                  << QByteArray();
        QTest::addRow("%s500", t) << tls << Route::withStatus(500, "boom") << false << 500
                                  << QByteArray();
        QTest::addRow("%s400", t) << tls << Route::withStatus(400, "bad") << false << 400
                                  << QByteArray();
        QTest::addRow("%s599", t) << tls << Route::withStatus(599, "odd") << false << 599
                                  << QByteArray();
        QTest::addRow("%s399 is no failure", t)
            << tls << Route::withStatus(399, "fine") << true << 399 << QByteArray("fine");
        Route medio = Route::ok(QByteArray(4000, 'x'), "image/png");
        medio.behaviour = Route::Behaviour::HalfBodyThenClose;
        QTest::addRow("%shalf body then close", t) << tls << medio << false << 200 << QByteArray();
        QTest::addRow("%sredirect loop", t)
            << tls << Route::redirect("/loop") << false << 302 << QByteArray();
    }
}

void TestHttpGet::answers()
{
    QFETCH(bool, tls);
    QFETCH(Route, route);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    QVERIFY(server.listening());
    server.setRoute("/pic", route);
    server.setRoute("/loop", Route::redirect("/loop"));
    server.setRoute("/hop", Route::redirect(server.base().toLatin1() + "/final", 301));
    server.setRoute("/final", Route::ok("final body"));

    const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.error.isEmpty(), ok);
    QCOMPARE(r.status, status);
    QCOMPARE(r.exitosa(), ok && status >= 200 && status <= 299);
    QCOMPARE(r.body, body);
    // A redirect loop is cut off after ten hops, not followed for ever.
    QVERIFY(server.targets().size() <= 11);
    if (!ok && status >= 400)
        QVERIFY2(r.error.contains(QString::number(status)), qPrintable(r.error));
}

void TestHttpGet::timeouts_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Route>("route");

    Route atascado = Route::ok(QByteArray(4000, 'x'), "image/png");
    atascado.behaviour = Route::Behaviour::HalfBodyThenStall;
    Route tarde = Route::ok("late");
    tarde.delay = 3s;
    for (const bool tls : {false, true}) {
        const char* t = tls ? "https " : "http ";
        QTest::addRow("%saccepts and says nothing", t) << tls << Route::silent();
        QTest::addRow("%shalf body then nothing", t) << tls << atascado;
        QTest::addRow("%sanswers after the time-out", t) << tls << tarde;
    }
}

void TestHttpGet::timeouts()
{
    QFETCH(bool, tls);
    QFETCH(Route, route);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    server.setRoute("/pic", route);

    const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), TIEMPO_CORTO);
    QVERIFY(!r.ok());
    QVERIFY2(r.error.startsWith(QStringLiteral("Tiempo de espera agotado")), qPrintable(r.error));
    QVERIFY(r.body.isEmpty());
    QCOMPARE(server.targets().size(), 1);
}

void TestHttpGet::slowButSteadyBodyIsNotATimeout()
{
    // Six pieces 100 ms apart: longer in total than the time-out, but no single wait is.
    TestHttpServer server;
    const QByteArray cuerpo(6000, 'p');
    server.setRoute("/pic", Route::trickle(cuerpo, 6, 100ms));

    const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), TIEMPO_CORTO);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.body, cuerpo);
}

void TestHttpGet::tlsHandshakeThatNeverAnswersTimesOut()
{
    // Listens and accepts, but never speaks TLS.
    QTcpServer mudo;
    QVERIFY(mudo.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/pic").arg(mudo.serverPort()));

    const RespuestaHttp r = http_get(ajustes(), url, TIEMPO_CORTO);
    QVERIFY(!r.ok());
    QVERIFY2(r.error.startsWith(QStringLiteral("Tiempo de espera agotado")), qPrintable(r.error));
}

void TestHttpGet::untrustedCertificateIsRefused()
{
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    server.setRoute("/pic", Route::ok("secret"));

    const RespuestaHttp r = http_get(ajustes(false), server.url("/pic"), 5s);
    QVERIFY(!r.ok());
    QVERIFY(!r.error.isEmpty());
    QVERIFY(r.body.isEmpty());
    QVERIFY(server.targets().isEmpty());

    // The same server is fine once its CA is trusted: the refusal was about trust alone.
    QVERIFY(http_get(ajustes(true), server.url("/pic"), 5s).ok());
}

void TestHttpGet::redirectChainsUpToTenHops_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("ok");
    QTest::newRow("ten") << 10 << true;
    QTest::newRow("eleven") << 11 << false;
}

void TestHttpGet::redirectChainsUpToTenHops()
{
    QFETCH(int, hops);
    QFETCH(bool, ok);
    TestHttpServer server;
    QVERIFY(server.listening());
    for (int i = 0; i < hops; ++i) {
        const QByteArray next = i + 1 < hops ? "/r" + QByteArray::number(i + 1) : "/final";
        server.setRoute("/r" + QByteArray::number(i), Route::redirect(next));
    }
    server.setRoute("/final", Route::ok("end of the chain"));
    const RespuestaHttp r = http_get(ajustes(), server.url("/r0"), 5s);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.body, ok ? QByteArray("end of the chain") : QByteArray());
}

void TestHttpGet::redirectFromHttpsToHttpIsRefused()
{
    TestHttpServer claro;
    claro.setRoute("/pic", Route::ok("plain"));
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer seguro(TestHttpServer::Transport::Tls);
    seguro.setRoute("/pic", Route::redirect(claro.base().toLatin1() + "/pic"));

    const RespuestaHttp r = http_get(ajustes(), seguro.url("/pic"), 5s);
    QVERIFY(!r.ok());
    QVERIFY(r.body.isEmpty());
    QVERIFY(claro.targets().isEmpty());

    // The other way round is an upgrade and is followed.
    seguro.setRoute("/final", Route::ok("tls"));
    claro.setRoute("/up", Route::redirect(seguro.base().toLatin1() + "/final"));
    const RespuestaHttp arriba = http_get(ajustes(), claro.url("/up"), 5s);
    QVERIFY2(arriba.ok(), qPrintable(arriba.error));
    QCOMPARE(arriba.body, QByteArray("tls"));
}

void TestHttpGet::onlyHttpUrlsAreFetched_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("viaRedirect");

    QTest::newRow("file url") << QStringLiteral("file:///etc/hostname") << false;
    QTest::newRow("no scheme") << QStringLiteral("/etc/hostname") << false;
    QTest::newRow("data url") << QStringLiteral("data:text/plain,hello") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("redirect to file") << QStringLiteral("file:///etc/hostname") << true;
    QTest::newRow("redirect to data") << QStringLiteral("data:text/plain,hello") << true;
}

void TestHttpGet::onlyHttpUrlsAreFetched()
{
    QFETCH(QString, url);
    QFETCH(bool, viaRedirect);

    TestHttpServer server;
    server.setRoute("/pic", Route::redirect(url.toLatin1()));
    const QUrl pedida = viaRedirect ? server.url("/pic") : QUrl(url);

    const RespuestaHttp r = http_get(ajustes(), pedida, 5s);
    QVERIFY(!r.ok());
    QVERIFY(r.body.isEmpty());
    QCOMPARE(server.targets().size(), viaRedirect ? 1 : 0);
}

void TestHttpGet::sendsAnHonestAgent()
{
    TestHttpServer server;
    server.setRoute("/pic", Route::ok("x"));
    QVERIFY(http_get(ajustes(), server.url("/pic?a=1"), 5s).ok());

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().target, QByteArray("/pic?a=1"));
    QCOMPARE(requests.first().headers.value("user-agent"), QByteArray("VelmoraForPS2/2.1"));
}

void TestHttpGet::oversizedBodyIsRefused()
{
    TestHttpServer server;
    server.setRoute("/big", Route::ok(QByteArray(5000, 'b'), "image/png"));
    server.setRoute("/steady", Route::trickle(QByteArray(5000, 'b'), 5, 10ms));

    for (const char* ruta : {"/big", "/steady"}) {
        const RespuestaHttp r = http_get(ajustes(), server.url(QLatin1String(ruta)), 5s, 1000);
        QVERIFY2(!r.ok(), ruta);
        QVERIFY(r.body.isEmpty());
        // The limit is ours, so the words name no server.
        QCOMPARE(r.error, QStringLiteral("La respuesta supera el límite de 1000 bytes"));
    }
    QVERIFY(http_get(ajustes(), server.url("/big"), 5s, 5000).ok());
}

void TestHttpGet::worksOnAWorkerThread()
{
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    server.setRoute("/pic", Route::ok("from a worker"));
    server.setRoute("/slow", Route::silent());

    RespuestaHttp bien, agotada;
    std::thread trabajador([&] {
        bien = http_get(ajustes(), server.url("/pic"), 5s);
        agotada = http_get(ajustes(), server.url("/slow"), TIEMPO_CORTO);
    });
    trabajador.join();
    QVERIFY2(bien.ok(), qPrintable(bien.error));
    QCOMPARE(bien.body, QByteArray("from a worker"));
    QVERIFY(agotada.error.startsWith(QStringLiteral("Tiempo de espera agotado")));
}

void TestHttpGet::bodiesArriveWholeInEveryFraming_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("hastaCierre");

    const QByteArray cuerpo = QByteArray("\x89PNG\r\n0\r\n\r\n", 12) + QByteArray(20000, 'c');
    for (const bool tls : {false, true}) {
        for (const bool keepAlive : {false, true}) {
            const char* t = tls ? "https" : "http";
            const char* k = keepAlive ? "kept" : "closed";
            QTest::addRow("%s %s length", t, k)
                << tls << keepAlive << Route::ok(cuerpo, "image/png") << false;
            QTest::addRow("%s %s one chunk", t, k)
                << tls << keepAlive << Route::chunked(cuerpo, 1) << false;
            QTest::addRow("%s %s many chunks", t, k)
                << tls << keepAlive << Route::chunked(cuerpo, 9) << false;
            QTest::addRow("%s %s empty chunked", t, k)
                << tls << keepAlive << Route::chunked(QByteArray(), 1) << false;
            QTest::addRow("%s %s until the close", t, k)
                << tls << keepAlive << Route::closeDelimited(cuerpo) << true;
        }
    }
}

void TestHttpGet::bodiesArriveWholeInEveryFraming()
{
    QFETCH(bool, tls);
    QFETCH(bool, keepAlive);
    QFETCH(Route, route);
    QFETCH(bool, hastaCierre);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    server.setKeepAlive(keepAlive);
    server.setRoute("/pic", route);
    server.setRoute("/next", Route::ok("next"));

    // Twice, and another request after: on a kept connection each answer must end exactly
    // where its framing says, or the next one would be read from the wrong place.
    for (int vez = 0; vez < 2; ++vez) {
        const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.body, route.body);
        QCOMPARE(r.cuerpo_hasta_cierre, hastaCierre);
        const RespuestaHttp siguiente = http_get(ajustes(), server.url("/next"), 5s);
        QVERIFY2(siguiente.ok(), qPrintable(siguiente.error));
        QCOMPARE(siguiente.body, QByteArray("next"));
    }
}

void TestHttpGet::bodyUntilTheCloseNeedsTheTlsCloseNotify_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("ok");

    const QByteArray cuerpo(20000, 'c');
    QTest::newRow("http, closed") << false << Route::closeDelimited(cuerpo) << true;
    QTest::newRow("https, closed with close_notify")
        << true << Route::closeDelimited(cuerpo) << true;
    Route cortada = Route::closeDelimited(cuerpo);
    cortada.behaviour = Route::Behaviour::CloseDelimitedCut;
    // Plain TCP has nothing more to tell an end from a cut: the caller checks the content.
    QTest::newRow("http, dropped") << false << cortada << true;
    QTest::newRow("https, dropped without close_notify") << true << cortada << false;
}

void TestHttpGet::bodyUntilTheCloseNeedsTheTlsCloseNotify()
{
    QFETCH(bool, tls);
    QFETCH(Route, route);
    QFETCH(bool, ok);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    server.setRoute("/pic", route);
    // How the close meets the reading is a matter of timing: a few tries.
    for (int intento = 0; intento < 5; ++intento) {
        const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
        QVERIFY2(r.ok() == ok, qPrintable(QStringLiteral("try %1: %2").arg(intento).arg(r.error)));
        QCOMPARE(r.body, ok ? route.body : QByteArray());
        QCOMPARE(r.cuerpo_hasta_cierre, ok);
    }
}

void TestHttpGet::chunkedBodyCutBeforeItsLastChunkFails_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Route::Cut>("cut");
    QTest::addColumn<int>("pausaMs");

    const QList<QPair<const char*, Route::Cut>> cortes = {
        {"at a chunk boundary", Route::Cut::AtBoundary},
        {"right after a chunk's data", Route::Cut::AfterChunkData},
        {"inside a chunk", Route::Cut::InsideChunk},
        {"after a size line", Route::Cut::AfterSizeLine},
    };
    for (const bool tls : {false, true}) {
        for (const auto& [nombre, corte] : cortes) {
            for (const int pausa : {0, 30}) {
                QTest::addRow("%s %s, %d ms pause", tls ? "https" : "http", nombre, pausa)
                    << tls << corte << pausa;
            }
        }
    }
}

void TestHttpGet::chunkedBodyCutBeforeItsLastChunkFails()
{
    QFETCH(bool, tls);
    QFETCH(Route::Cut, cut);
    QFETCH(int, pausaMs);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    server.setRoute("/pic", Route::chunkedCut(QByteArray(3000, 'z'), 3, cut,
                                              std::chrono::milliseconds(pausaMs)));
    // How the close meets the reading is a matter of timing: many tries.
    for (int intento = 0; intento < 25; ++intento) {
        const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
        QVERIFY2(!r.ok(), qPrintable(QStringLiteral("try %1 succeeded").arg(intento)));
        QVERIFY(!r.error.isEmpty());
        QVERIFY(r.body.isEmpty());
        QCOMPARE(r.status, 200);
    }
}

void TestHttpGet::requestsToOneHostShareConnections()
{
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    server.setKeepAlive(true);
    for (int i = 0; i < 50; ++i)
        server.setRoute("/pic" + QByteArray::number(i),
                        Route::ok("picture " + QByteArray::number(i)));

    for (int i = 0; i < 50; ++i) {
        const RespuestaHttp r =
            http_get(ajustes(), server.url(QStringLiteral("/pic%1").arg(i)), 5s);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.body, "picture " + QByteArray::number(i));
    }
    QCOMPARE(server.connectionsAccepted(), 1);

    // Ten short-lived threads asking at once: never more connections than the pool allows per
    // host, and every answer goes to the request that asked for it.
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer otro(TestHttpServer::Transport::Tls);
    otro.setKeepAlive(true);
    for (int i = 0; i < 50; ++i)
        otro.setRoute("/pic" + QByteArray::number(i),
                      Route::ok("picture " + QByteArray::number(i)));
    QList<RespuestaHttp> respuestas(50);
    std::vector<std::thread> hilos;
    for (int h = 0; h < 10; ++h) {
        hilos.emplace_back([&, h] {
            for (int i = h * 5; i < h * 5 + 5; ++i)
                respuestas[i] = http_get(ajustes(), otro.url(QStringLiteral("/pic%1").arg(i)), 5s);
        });
    }
    for (std::thread& hilo : hilos)
        hilo.join();
    for (int i = 0; i < 50; ++i) {
        QVERIFY2(respuestas[i].ok(), qPrintable(respuestas[i].error));
        QCOMPARE(respuestas[i].body, "picture " + QByteArray::number(i));
    }
    QVERIFY2(otro.connectionsAccepted() <= http::CONEXIONES_POR_ANFITRION,
             qPrintable(QString::number(otro.connectionsAccepted())));
}

void TestHttpGet::connectionClosedWhileIdleIsNotAnError_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<TestHttpServer::IdleClose>("cierre");
    for (const bool tls : {false, true}) {
        const char* t = tls ? "https" : "http";
        QTest::addRow("%s closed right after the answer", t)
            << tls << TestHttpServer::IdleClose::AfterAnswer;
        QTest::addRow("%s closed as the next request arrives", t)
            << tls << TestHttpServer::IdleClose::OnNextRequest;
    }
}

void TestHttpGet::connectionClosedWhileIdleIsNotAnError()
{
    QFETCH(bool, tls);
    QFETCH(TestHttpServer::IdleClose, cierre);

    if (tls)
        VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(tls ? TestHttpServer::Transport::Tls : TestHttpServer::Transport::Plain);
    server.setKeepAlive(true, cierre);
    server.setRoute("/pic", Route::ok("picture"));
    for (int i = 0; i < 5; ++i) {
        const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("picture"));
    }
    // Each request was answered once; none was lost or sent twice to a server that took it.
    QCOMPARE(server.targets().size(), 5);
}

void TestHttpGet::reusedConnectionKeepsItsTrust()
{
    // A connection verified with the test CA trusted must not carry a request that does not
    // trust it.
    VELMORA_SKIP_UNUSABLE_TLS_SERVER();
    TestHttpServer server(TestHttpServer::Transport::Tls);
    server.setKeepAlive(true);
    server.setRoute("/pic", Route::ok("secret"));

    QVERIFY(http_get(ajustes(true), server.url("/pic"), 5s).ok());
    const RespuestaHttp r = http_get(ajustes(false), server.url("/pic"), 5s);
    QVERIFY(!r.ok());
    QVERIFY(r.body.isEmpty());
    QCOMPARE(server.targets().size(), 1);
}

void TestHttpGet::timedOutRequestLeavesNothingForTheNext()
{
    // The late answer to a request that timed out must never be taken for the next answer.
    TestHttpServer server;
    server.setKeepAlive(true);
    server.setRoute("/pic", Route::ok("first"));
    QCOMPARE(http_get(ajustes(), server.url("/pic"), 5s).body, QByteArray("first"));

    Route tarde = Route::ok("late");
    tarde.delay = 3 * TIEMPO_CORTO;
    server.setRoute("/pic", tarde);
    const RespuestaHttp agotada = http_get(ajustes(), server.url("/pic"), TIEMPO_CORTO);
    QVERIFY2(agotada.error.startsWith(QStringLiteral("Tiempo de espera agotado")),
             qPrintable(agotada.error));

    server.setRoute("/pic", Route::ok("fresh"));
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(int(TIEMPO_CORTO.count())); // the late answer is on its way meanwhile
        const RespuestaHttp r = http_get(ajustes(), server.url("/pic"), 5s);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("fresh"));
    }
}

QTEST_GUILESS_MAIN(TestHttpGet)
#include "test_http_get.moc"
