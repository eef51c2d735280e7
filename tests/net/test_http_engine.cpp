// The connection engine run on the test's own thread, where the order of its answers and what it
// keeps between requests can be watched, against real sockets on 127.0.0.1.
#include "net/http_connection_engine.h"
#include "tests/support/test_http_server.h"

#include <QEvent>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace velmora::http;
using velmora::test::Route;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

namespace {

// Stands in for an asker's wait, which the engine wakes with a queued call once the answer is
// there: the order of the wake-ups is the order of the answers.
class Espera final : public QEventLoop
{
public:
    Espera(int numero, std::vector<int>& despertadas) : m_numero(numero), m_despertadas(despertadas)
    {}

    bool event(QEvent* evento) override
    {
        if (evento->type() == QEvent::MetaCall)
            m_despertadas.push_back(m_numero);
        return QEventLoop::event(evento);
    }

private:
    int m_numero;
    std::vector<int>& m_despertadas;
};

std::shared_ptr<Encargo> encargo(const QUrl& url, std::chrono::milliseconds espera)
{
    auto e = std::make_shared<Encargo>();
    e->peticion = PeticionGet{url, {}, espera, 1024 * 1024};
    return e;
}

bool listo(Encargo& e)
{
    const QMutexLocker cerrojo(&e.mutex);
    return e.listo;
}

// A port on 127.0.0.1 where nothing listens.
quint16 puerto_cerrado()
{
    QTcpServer servidor;
    servidor.listen(QHostAddress::LocalHost);
    return servidor.serverPort();
}

} // namespace

class TestHttpEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queuedRequestsToARefusingHostFailInOrder();
    void hostsAreForgottenOnceUnused_data();
    void hostsAreForgottenOnceUnused();
    void idleConnectionOutOfStepIsNotReused_data();
    void idleConnectionOutOfStepIsNotReused();
};

void TestHttpEngine::queuedRequestsToARefusingHostFailInOrder()
{
    // Every connection the host allows is taken by a request the server never answers, and
    // more wait in the queue; then the server stops listening and drops one connection. Each
    // queued request in turn gets the freed place and is refused, which frees it for the next:
    // each must end with the refusal, in the order they were asked, and none be left waiting.
    QTcpServer servidor;
    QVERIFY(servidor.listen(QHostAddress::LocalHost));
    const quint16 puerto = servidor.serverPort();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/pic").arg(puerto));

    constexpr int en_cola = 40;
    constexpr int total = CONEXIONES_POR_ANFITRION + en_cola;
    std::vector<int> despertadas;
    std::vector<std::unique_ptr<Espera>> esperas;
    std::vector<std::shared_ptr<Encargo>> encargos;
    MotorConexiones motor; // after the waits: it goes first
    for (int i = 0; i < total; ++i) {
        esperas.push_back(std::make_unique<Espera>(i, despertadas));
        encargos.push_back(encargo(url, 30s));
        encargos.back()->bucle = esperas.back().get();
        motor.encargar(encargos.back());
    }
    QList<QTcpSocket*> aceptadas;
    QVERIFY(QTest::qWaitFor(
        [&] {
            while (servidor.hasPendingConnections())
                aceptadas.append(servidor.nextPendingConnection());
            return aceptadas.size() == CONEXIONES_POR_ANFITRION;
        },
        5000));
    servidor.close();

    // What the system says to a connection refused by this port, in its own words.
    QTcpSocket sonda;
    sonda.connectToHost(QHostAddress::LocalHost, puerto);
    QVERIFY(!sonda.waitForConnected(5000));
    const QString rechazo = sonda.errorString();

    aceptadas.first()->abort();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(encargos.begin() + CONEXIONES_POR_ANFITRION, encargos.end(),
                               [](const auto& e) { return listo(*e); });
        },
        20000));
    QTest::qWait(0); // the wake-ups of the last answers
    std::vector<int> de_la_cola;
    for (const int numero : despertadas) {
        if (numero >= CONEXIONES_POR_ANFITRION)
            de_la_cola.push_back(numero);
    }
    std::vector<int> en_orden(en_cola);
    std::iota(en_orden.begin(), en_orden.end(), CONEXIONES_POR_ANFITRION);
    QCOMPARE(de_la_cola, en_orden);
    for (int i = CONEXIONES_POR_ANFITRION; i < total; ++i) {
        const RespuestaGet& r = encargos[i]->respuesta;
        QCOMPARE(r.error, rechazo);
        QCOMPARE(r.status, 0);
        QVERIFY(r.cuerpo.isEmpty());
    }
    motor.cerrar_todo();
}

void TestHttpEngine::hostsAreForgottenOnceUnused_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("connection closed after its answer") << QStringLiteral("cerrada");
    QTest::newRow("idle connection past its keep-alive") << QStringLiteral("inactiva");
    QTest::newRow("connection refused") << QStringLiteral("rechazada");
    QTest::newRow("request out of time") << QStringLiteral("agotada");
}

void TestHttpEngine::hostsAreForgottenOnceUnused()
{
    // Each request to a host of its own, as a session visiting many hosts would make: once a
    // host has no connection and no request, nothing of it stays.
    QFETCH(QString, caso);
    TestHttpServer server;
    Route cerrada = Route::ok("picture");
    Route inactiva = Route::ok("picture");
    // The engine keeps the connection a little less than this, and half a second at least.
    inactiva.headers.append(qMakePair(QByteArray("Keep-Alive"), QByteArray("timeout=1")));
    server.setKeepAlive(caso == QLatin1String("inactiva"));
    server.setRoute("/cerrada", cerrada);
    server.setRoute("/inactiva", inactiva);
    server.setRoute("/agotada", Route::silent());
    const QUrl url = caso == QLatin1String("rechazada")
                         ? QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(puerto_cerrado()))
                         : server.url(QLatin1Char('/') + caso);

    MotorConexiones motor;
    const auto e = encargo(url, caso == QLatin1String("agotada") ? 200ms : 5s);
    motor.encargar(e);
    QVERIFY(QTest::qWaitFor([&] { return listo(*e); }, 10000));
    QCOMPARE(e->respuesta.error.isEmpty(),
             caso == QLatin1String("cerrada") || caso == QLatin1String("inactiva"));
    QVERIFY2(QTest::qWaitFor([&] { return motor.anfitriones_guardados() == 0; }, 5000),
             qPrintable(QString::number(motor.anfitriones_guardados())));
}

namespace {

// The next connection the server accepts, once its request has come whole.
QTcpSocket* siguientePeticion(QTcpServer& servidor)
{
    QTcpSocket* socket = nullptr;
    QByteArray peticion;
    const bool llego = QTest::qWaitFor(
        [&] {
            if (!socket && servidor.hasPendingConnections())
                socket = servidor.nextPendingConnection();
            if (socket)
                peticion += socket->readAll();
            return peticion.contains("\r\n\r\n");
        },
        5000);
    return llego ? socket : nullptr;
}

} // namespace

void TestHttpEngine::idleConnectionOutOfStepIsNotReused_data()
{
    QTest::addColumn<QByteArray>("tras_la_respuesta"); // what the server sends once idle
    QTest::addColumn<bool>("cierra");

    // One answer too many: a request sent on the connection would take it for its own.
    QTest::newRow("an extra answer")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nsobra") << false;
    QTest::newRow("a stray byte") << QByteArray("\n") << false;
    QTest::newRow("closed by the server") << QByteArray() << true;
}

void TestHttpEngine::idleConnectionOutOfStepIsNotReused()
{
    // What the server sends after a whole answer reaches this machine while the engine's thread
    // is busy, so that the engine has not been told of it when the next request is handed over
    // (a request posted to the engine's thread is served before the socket's notification).
    // The next request must go out on a new connection and get its own answer.
    QFETCH(QByteArray, tras_la_respuesta);
    QFETCH(bool, cierra);
    QTcpServer servidor;
    QVERIFY(servidor.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(servidor.serverPort());

    MotorConexiones motor;
    const auto primero = encargo(QUrl(base + QStringLiteral("/1")), 5s);
    motor.encargar(primero);
    QTcpSocket* conexion = siguientePeticion(servidor);
    QVERIFY(conexion);
    conexion->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nuno");
    QVERIFY(QTest::qWaitFor([&] { return listo(*primero); }, 5000));
    QCOMPARE(primero->respuesta.cuerpo, QByteArray("uno"));
    QTest::qWait(50); // the connection lies idle in the pool

    // From here until the next request is handed over, no event of this thread is handled.
    if (!tras_la_respuesta.isEmpty()) {
        conexion->write(tras_la_respuesta);
        QVERIFY(conexion->waitForBytesWritten(2000));
    }
    if (cierra) {
        conexion->disconnectFromHost();
        QVERIFY(conexion->state() == QAbstractSocket::UnconnectedState ||
                conexion->waitForDisconnected(2000));
    }
    std::this_thread::sleep_for(100ms);
    const auto segundo = encargo(QUrl(base + QStringLiteral("/2")), 5s);
    motor.encargar(segundo);

    QTcpSocket* nueva = siguientePeticion(servidor);
    QVERIFY(nueva);
    QVERIFY(nueva != conexion);
    nueva->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndos");
    QVERIFY(QTest::qWaitFor([&] { return listo(*segundo); }, 5000));
    QVERIFY2(segundo->respuesta.error.isEmpty(), qPrintable(segundo->respuesta.error));
    QCOMPARE(segundo->respuesta.cuerpo, QByteArray("dos"));
    // Nothing more was asked on the old connection.
    if (!cierra) {
        QTest::qWait(50);
        QCOMPARE(conexion->readAll(), QByteArray());
    }
    motor.cerrar_todo();
}

QTEST_GUILESS_MAIN(TestHttpEngine)
#include "test_http_engine.moc"
