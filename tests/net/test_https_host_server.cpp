// The Windows program's own HTTPS, as users run it against the catalogue: the program is only
// ever a TLS client, so the servers run on the machine's side (tests/support/host_tls_fixture.py,
// started by CTest around this program), and their CA is trusted the way Windows trusts one,
// through the certificate store, never through Settings::extra_ca_certificates.
#include "art/art_saver.h"
#include "net/http_get.h"
#include "core/settings.h"
#include "tests/support/fake_platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace velmora;

namespace {

// The servers' base URLs by name ("trusted", "untrusted"), or why there are none.
struct Servidores
{
    QHash<QString, QString> bases;
    QString sin_servidores;
};

Servidores leer_servidores()
{
    Servidores servidores;
    QFile estado(QStringLiteral(VELMORA_HOST_TLS_STATE));
    if (!estado.open(QIODevice::ReadOnly | QIODevice::Text)) {
        servidores.sin_servidores = QStringLiteral("missing");
        return servidores;
    }
    while (!estado.atEnd()) {
        const QString linea = QString::fromUtf8(estado.readLine()).trimmed();
        const qsizetype espacio = linea.indexOf(QLatin1Char(' '));
        if (espacio < 0)
            continue;
        const QString nombre = linea.left(espacio);
        const QString valor = linea.mid(espacio + 1);
        if (nombre == QLatin1String("skip"))
            servidores.sin_servidores = valor;
        else
            servidores.bases.insert(nombre, valor);
    }
    return servidores;
}

QByteArray leer_archivo(const QString& ruta)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(ruta));
    return archivo.readAll();
}

} // namespace

class TestHttpsHostServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pictureArrivesWholeFromAServerTheStoreTrusts();
    void certificateNobodyVouchesForIsRefused();
    void bodyEndingWithTheConnection_data();
    void bodyEndingWithTheConnection();
    void pictureCutWithTheConnectionIsNotSaved();

private:
    QString base(const QString& nombre) const { return m_servidores.bases.value(nombre); }

    Servidores m_servidores;
};

void TestHttpsHostServer::initTestCase()
{
    m_servidores = leer_servidores();
    if (m_servidores.sin_servidores == QLatin1String("missing"))
        QFAIL("no " VELMORA_HOST_TLS_STATE ": run through CTest, which starts the HTTPS servers "
              "(host_tls_servers_start) first");
    if (!m_servidores.sin_servidores.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no HTTPS servers on this machine: ") +
                         m_servidores.sin_servidores));
    QVERIFY(!base(QStringLiteral("trusted")).isEmpty());
    QVERIFY(!base(QStringLiteral("untrusted")).isEmpty());
}

void TestHttpsHostServer::pictureArrivesWholeFromAServerTheStoreTrusts()
{
    const QByteArray imagen = leer_archivo(QStringLiteral(VELMORA_HOST_TLS_PICTURE));
    const QUrl url(base(QStringLiteral("trusted")) + QStringLiteral("/main_logo.png"));
    // Several in a row: after the first, the pool's idle connection carries them, as it does
    // for a page of thumbnails.
    for (int vez = 0; vez < 3; ++vez) {
        const RespuestaHttp r = http_get(Settings{}, url, 20s);
        QVERIFY2(r.exitosa(), qPrintable(r.error));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body.size(), imagen.size());
        QVERIFY(r.body == imagen);
        QVERIFY(!r.cuerpo_hasta_cierre);
    }
}

void TestHttpsHostServer::certificateNobodyVouchesForIsRefused()
{
    // The same files behind a certificate signed by no one: a handshake that Schannel accepted
    // without checking the chain would hand the picture over.
    const QUrl url(base(QStringLiteral("untrusted")) + QStringLiteral("/main_logo.png"));
    const RespuestaHttp r = http_get(Settings{}, url, 20s);
    QVERIFY(!r.ok());
    QVERIFY(r.body.isEmpty());
    QCOMPARE(r.status, 0);
    qInfo("refused as it should be: %s", qPrintable(r.error));
}

// A body with neither a length nor chunks ends where the server ends the connection; only its
// TLS close_notify says that the server, not someone on the way, ended it. Schannel reports no
// alerts, and under wine a proper end and a cut one come alike, so each comes as it arrived,
// marked as ending with the connection: the caller's check of its content (a picture that
// decodes whole) decides. A server that sends its close_notify and then waits for ours must
// not hold the request for its whole wait.
void TestHttpsHostServer::bodyEndingWithTheConnection_data()
{
    QTest::addColumn<QString>("como"); // how the server ends it: a route of the trusted server

    QTest::newRow("close_notify, then the close") << QStringLiteral("notify");
    QTest::newRow("the close alone, as a cut") << QStringLiteral("cut");
    QTest::newRow("close_notify, then waits for ours") << QStringLiteral("notify-wait");
}

void TestHttpsHostServer::bodyEndingWithTheConnection()
{
    QFETCH(QString, como);
    if (QSslSocket::isFeatureSupported(QSsl::SupportedFeature::Alerts))
        QSKIP("this TLS back-end reports the close_notify: its verdicts are tested on Linux");

    const QByteArray imagen = leer_archivo(QStringLiteral(VELMORA_HOST_TLS_PICTURE));
    const QUrl url(base(QStringLiteral("trusted")) + QStringLiteral("/until-close/") + como +
                   QStringLiteral("/main_logo.png"));
    // The server that waits for our close_notify waits far longer than this.
    constexpr auto espera = 20s;
    QElapsedTimer reloj;
    reloj.start();
    const RespuestaHttp r = http_get(Settings{}, url, espera);
    const qint64 tardo = reloj.elapsed();
    QVERIFY2(r.exitosa(), qPrintable(r.error));
    QVERIFY(r.cuerpo_hasta_cierre);
    QCOMPARE(r.body.size(), imagen.size());
    QVERIFY(r.body == imagen);
    QVERIFY2(
        tardo < std::chrono::milliseconds(espera).count() / 2,
        qPrintable(QStringLiteral("took %1 ms of its %2 s wait").arg(tardo).arg(espera.count())));
}

void TestHttpsHostServer::pictureCutWithTheConnectionIsNotSaved()
{
    // Half the picture, then the connection cut without close_notify: where the back-end cannot
    // tell that from a proper end, the picture's own content must refuse it, and the cover saved
    // before stays as it was.
    QTemporaryDir carpeta;
    QVERIFY(carpeta.isValid());
    const QString nombre = QStringLiteral("SLUS_200.62_COV.png");
    const QByteArray anterior = leer_archivo(QStringLiteral(VELMORA_HOST_TLS_PICTURE));
    {
        QFile archivo(carpeta.filePath(nombre));
        QVERIFY(archivo.open(QIODevice::WriteOnly));
        QCOMPARE(archivo.write(anterior), anterior.size());
    }
    velmora::test::FakePlatform plataforma;
    const QString url =
        base(QStringLiteral("trusted")) + QStringLiteral("/until-close/cut-half/main_logo.png");
    const Resultado<> guardada =
        guardar_arte(Settings{}, plataforma, url, DestinoArte{carpeta.path(), nombre});
    QVERIFY(!guardada);
    qInfo("refused as it should be: %s", qPrintable(guardada.error()));
    QVERIFY(leer_archivo(carpeta.filePath(nombre)) == anterior);
    QCOMPARE(QDir(carpeta.path()).entryList(QDir::Files | QDir::Hidden), QStringList{nombre});
}

QTEST_GUILESS_MAIN(TestHttpsHostServer)
#include "test_https_host_server.moc"
