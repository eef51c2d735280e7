// The end of the application object while requests are on the wire and others wait for a
// connection: every one of them ends with the closing error, and no connection is opened while
// the pool winds down. A program of its own: the pool stops once per process.
#include "net/http_get.h"
#include "core/background_work.h"
#include "core/settings.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

// Qt's own messages while the pool is asked after its end.
QStringList mensajes_de_qt;

void anotar_mensaje(QtMsgType, const QMessageLogContext&, const QString& mensaje)
{
    mensajes_de_qt.append(mensaje);
}

} // namespace

using namespace std::chrono_literals;
using namespace velmora;
using namespace velmora::test;

class TestHttpPoolEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: the pool has never started in this process yet.
    void a_first_request_without_an_application_fails_at_once()
    {
        // A worker of a tool without an event loop, or one that runs on after main() has
        // returned: there is nothing to wait in, so the request must fail at once and quietly,
        // not warn and spin.
        mensajes_de_qt.clear();
        const QtMessageHandler anterior = qInstallMessageHandler(anotar_mensaje);
        const RespuestaHttp r =
            http_get(Settings{}, QUrl(QStringLiteral("http://127.0.0.1:9/pic")), 60s);
        qInstallMessageHandler(anterior);
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains(QStringLiteral("el programa se está cerrando")),
                 qPrintable(r.error));
        QCOMPARE(mensajes_de_qt, QStringList());
    }

    void requests_end_with_the_application()
    {
        // More requests than connections to one host, so that some wait in its queue.
        constexpr int peticiones = 10;
        constexpr int conexiones_por_anfitrion = 6;
        std::unique_ptr<TestHttpServer> servidor; // outlives the application object
        const Settings ajustes;
        QMutex cerrojo;
        QStringList errores;
        bool todas_en_el_servidor = false;
        {
            int argc = 1;
            char nombre[] = "test";
            char* argv[] = {nombre, nullptr};
            QCoreApplication aplicacion(argc, argv);
            servidor = std::make_unique<TestHttpServer>();
            servidor->setRoute("/espera", Route::silent());
            for (int i = 0; i < peticiones; ++i) {
                en_segundo_plano([&] {
                    const RespuestaHttp r = http_get(ajustes, servidor->url("/espera"), 60s);
                    const QMutexLocker bloqueo(&cerrojo);
                    errores.append(r.error);
                });
            }
            todas_en_el_servidor = QTest::qWaitFor(
                [&] { return servidor->connectionsAccepted() == conexiones_por_anfitrion; }, 10000);
        }
        const int en_curso = trabajos_en_curso();
        const int aceptadas = servidor->connectionsAccepted();

        // A request made once the application object is gone (a worker still running may make
        // one) gets the closing error at once, and nothing tries to make an event loop without
        // an application.
        const QtMessageHandler anterior = qInstallMessageHandler(anotar_mensaje);
        const RespuestaHttp tarde = http_get(ajustes, servidor->url("/espera"), 60s);
        qInstallMessageHandler(anterior);

        {
            // The server's thread is stopped under an application object, as it was started.
            int argc = 1;
            char nombre[] = "test";
            char* argv[] = {nombre, nullptr};
            QCoreApplication otra(argc, argv);
            servidor.reset();
        }
        QVERIFY(todas_en_el_servidor);
        QCOMPARE(en_curso, 0);
        QCOMPARE(errores.size(), peticiones);
        for (const QString& error : errores)
            QVERIFY2(error.contains(QStringLiteral("el programa se está cerrando")),
                     qPrintable(error));
        QCOMPARE(aceptadas, conexiones_por_anfitrion);
        QCOMPARE(mensajes_de_qt, QStringList());
        QVERIFY2(tarde.error.contains(QStringLiteral("el programa se está cerrando")),
                 qPrintable(tarde.error));
    }
};

QTEST_APPLESS_MAIN(TestHttpPoolEnd)
#include "test_http_pool_end.moc"
