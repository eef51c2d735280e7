// The catalogue server program over loopback at its edges: short of descriptors, errors that a
// shared cache must not keep, redirects under a base with a path, pictures cut while sent,
// hostile request targets in its log, and crowds of silent connections.
#include "catalogue_exchange.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace velmora::test;

namespace {

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A server program of its own for one test, stopped when the test ends.
struct Running
{
    QProcess process;
    quint16 port = 0;
    QStringList lines;

    ~Running()
    {
        process.kill();
        process.waitForFinished();
    }
};

std::unique_ptr<Running> run(const QStringList& arguments)
{
    auto r = std::make_unique<Running>();
    r->port = start_catalogue(r->process, arguments, &r->lines);
    return r;
}

// The server started through prlimit with `nofile` ("soft:hard") open files, on a port of its
// own choosing; `port` stays 0 when it did not say where it listens.
std::unique_ptr<Running> run_limited(const QString& prlimit, const QString& nofile,
                                     const QStringList& arguments)
{
    auto r = std::make_unique<Running>();
    r->process.setProgram(prlimit);
    r->process.setArguments(QStringList{"--nofile=" + nofile, VELMORA_CATALOGUE_EXE} + arguments +
                            QStringList{"--port", "0"});
    r->process.start();
    if (!r->process.waitForStarted())
        return r;
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("listening on") && clock.elapsed() < 10000 &&
           r->process.state() == QProcess::Running) {
        r->process.waitForReadyRead(200);
        said += r->process.readAllStandardOutput();
    }
    const auto m = QRegularExpression("listening on \\S+:(\\d+)").match(QString(said));
    if (m.hasMatch())
        r->port = quint16(m.captured(1).toUInt());
    return r;
}

} // namespace

class TestCatalogueLimits : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath("art");
        QVERIFY(QDir().mkpath(m_folder + "/SLUS_500.00"));
        write_file(m_folder + "/SLUS_200.62_COV.jpg", QByteArray(100000, 'c'));
        write_file(m_folder + "/SLUS_500.00/SLUS_500.00_COV.jpg", "soon gone");
    }

    // Errors that depend on the request, or on a failed open at that moment, are not stored
    // by a shared cache; those that hold for everyone (a name not indexed, an unknown code)
    // are kept briefly.
    void caches_only_errors_that_hold_for_everyone_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("cache");
        const QByteArray end = "Host: h\r\nConnection: close\r\n\r\n";
        const QByteArray never = "no-store";
        const QByteArray briefly = "max-age=60";
        QTest::newRow("get with a body")
            << "GET PICTURE HTTP/1.1\r\nContent-Length: 3\r\n" + end << 413 << never;
        QTest::newRow("range past the end")
            << "GET PICTURE HTTP/1.1\r\nRange: bytes=200000-\r\n" + end << 416 << never;
        QTest::newRow("bad picture name")
            << "GET /art/..%2fx.jpg HTTP/1.1\r\n" + end << 400 << never;
        QTest::newRow("missing code") << "GET /api.php HTTP/1.1\r\n" + end << 400 << never;
        QTest::newRow("not indexed")
            << "GET /art/SLUS_999.99_COV.jpg HTTP/1.1\r\n" + end << 404 << briefly;
        QTest::newRow("unknown code")
            << "GET /api.php?juego=SLUS_999.99 HTTP/1.1\r\n" + end << 200 << QByteArray();
    }
    void caches_only_errors_that_hold_for_everyone()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, cache);
        const auto server = run({m_folder});
        QVERIFY(server->port);
        request.replace("PICTURE", catalogue_picture_path(server->port, "SLUS_200.62_COV.jpg"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QByteArray raw;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            raw += socket.readAll();
        const CatalogueReply r = parse_catalogue_reply(raw + socket.readAll());
        QCOMPARE(r.status, status);
        const QByteArray got = r.headers.value("cache-control");
        if (cache.isEmpty())
            QVERIFY2(got.contains("max-age"), got.constData());
        else
            QCOMPARE(got, cache);
    }

    // An indexed picture that cannot be opened at the moment (gone before the server noticed:
    // its folder is not watched here) is a 404 no cache may keep.
    void a_failed_open_is_not_stored()
    {
        QTemporaryDir own;
        QVERIFY(QDir().mkpath(own.filePath("SLUS_600.00")));
        const QString path = own.filePath("SLUS_600.00/SLUS_600.00_COV.jpg");
        write_file(path, "picture");
        const auto server = run({own.path(), "--watch-limit", "1", "--reread-seconds", "86400"});
        QVERIFY(server->port);
        QCOMPARE(catalogue_get_picture(server->port, "SLUS_600.00_COV.jpg").status, 200);
        QVERIFY(QFile::remove(path));
        const CatalogueReply r = catalogue_get_picture(server->port, "SLUS_600.00_COV.jpg");
        QCOMPARE(r.status, 404);
        QCOMPARE(r.headers.value("cache-control"), "no-store");
    }

    // Short of descriptors, a picture is answered 503 that no cache keeps, never 404 (the
    // picture is there); and the server says at start how many connections it can hold.
    void short_of_descriptors_answers_busy()
    {
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed (Debian: util-linux)");
        // What the program holds open once started, counted on one started without a limit.
        int held = 0;
        {
            const auto counted = run({m_folder, "--threads", "1"});
            QVERIFY(counted->port);
            held = int(QDir(QStringLiteral("/proc/%1/fd").arg(counted->process.processId()))
                           .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                           .size());
            QVERIFY(held > 3);
        }
        // Room for one connection's socket and nothing more.
        const QString limit = QStringLiteral("%1:%1").arg(held + 1);
        const auto server = run_limited(prlimit, limit, {m_folder, "--threads", "1"});
        QVERIFY(server->port);
        const quint16 port = server->port;
        const CatalogueReply r = catalogue_get_picture(port, "SLUS_200.62_COV.jpg");
        QCOMPARE(r.status, 503);
        QCOMPARE(r.headers.value("cache-control"), "no-store");
        QVERIFY(server->process.readAllStandardError().contains("connections at most, not 1000"));
    }

    // With a low soft limit on open files (and room above it), many clients asking for a large
    // picture at once each get the whole picture: the limit is raised at start, and what does
    // not fit waits its turn. Never a 404: the picture is there.
    void a_low_soft_limit_is_raised()
    {
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed (Debian: util-linux)");
        constexpr qint64 size = 4 * 1024 * 1024; // more than loopback buffers hold
        write_file(m_folder + "/SLUS_800.00_COV.jpg", QByteArray(size, 'p'));
        const auto server = run_limited(prlimit, "64:4096", {m_folder, "--threads", "1"});
        QVERIFY(server->port);
        const quint16 port = server->port;

        constexpr int clients = 60;
        const QByteArray picture = catalogue_picture_path(port, "SLUS_800.00_COV.jpg");
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < clients; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(sockets.back()->waitForConnected(5000));
            sockets.back()->write("GET " + picture +
                                  " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
            sockets.back()->waitForBytesWritten(1000);
        }
        QTest::qWait(500); // all asked before any is read
        std::vector<QByteArray> heads(clients);
        std::vector<qint64> received(clients, 0);
        QElapsedTimer timer;
        timer.start();
        for (bool open = true; open && timer.elapsed() < 60000;) {
            open = false;
            for (int i = 0; i < clients; ++i) {
                QTcpSocket& socket = *sockets[size_t(i)];
                socket.waitForReadyRead(1);
                const QByteArray bytes = socket.readAll();
                if (!heads[size_t(i)].contains("\r\n\r\n"))
                    heads[size_t(i)] += bytes.left(1024);
                received[size_t(i)] += bytes.size();
                open = open || socket.state() == QAbstractSocket::ConnectedState;
            }
        }
        for (int i = 0; i < clients; ++i) {
            const CatalogueReply r = parse_catalogue_reply(heads[size_t(i)]);
            QVERIFY2(r.status == 200, heads[size_t(i)].left(200).constData());
            const qint64 head = heads[size_t(i)].indexOf("\r\n\r\n") + 4;
            QCOMPARE(received[size_t(i)] - head, size);
        }
        QVERIFY(QFile::remove(m_folder + "/SLUS_800.00_COV.jpg"));
    }

    // A change read while the process has no descriptor to spare (a new game folder, with
    // connections holding the last ones) is read once some are free again, not dropped.
    void a_change_read_short_of_descriptors_is_read_later()
    {
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed (Debian: util-linux)");
        QTemporaryDir own;
        QVERIFY(own.isValid());
        write_file(own.filePath("SLUS_610.00_COV.jpg"), "there from the start");
        int held = 0;
        {
            const auto counted = run({own.path(), "--threads", "1"});
            QVERIFY(counted->port);
            held = int(QDir(QStringLiteral("/proc/%1/fd").arg(counted->process.processId()))
                           .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                           .size());
        }
        // Room for two connections (the server lets in that many at this limit), taken by them.
        constexpr int spare = 2;
        const auto server = run_limited(prlimit, QStringLiteral("%1:%1").arg(held + spare),
                                        {own.path(), "--threads", "1", "--header-timeout", "60"});
        QVERIFY(server->port);
        std::vector<std::unique_ptr<QTcpSocket>> holders; // take the descriptors left
        for (int i = 0; i < spare; ++i) {
            holders.push_back(std::make_unique<QTcpSocket>());
            holders.back()->connectToHost(QHostAddress::LocalHost, server->port);
            QVERIFY(holders.back()->waitForConnected(5000));
        }
        QTest::qWait(300);
        QVERIFY(QDir().mkpath(own.filePath("SLUS_610.01")));
        write_file(own.filePath("SLUS_610.01/SLUS_610.01_COV.jpg"), "came while short");
        QTest::qWait(1500); // read (and failed) meanwhile
        holders.clear();
        QTRY_VERIFY_WITH_TIMEOUT(catalogue_get(server->port, "/api.php?juego=SLUS_610.01")
                                     .body.contains("SLUS_610.01_COV.jpg"),
                                 5000);
    }

    // Listening on every address with no base given, the links name the host each request
    // asked for (and the answer varies with it); without a usable Host, the address the
    // connection came to. Never the unreachable 0.0.0.0.
    void links_follow_the_host_asked_for_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("origin"); // PORT stands for the server's port
        const QByteArray target = "GET /api.php?juego=SLUS_200.62 ";
        QTest::newRow("a name and a port") << target + "HTTP/1.1\r\nHost: art.lan:8080\r\n"
                                           << "http://art.lan:8080";
        QTest::newRow("an address") << target + "HTTP/1.1\r\nHost: 192.168.1.5\r\n"
                                    << "http://192.168.1.5";
        QTest::newRow("an IPv6 address") << target + "HTTP/1.1\r\nHost: [fd00::5]:8080\r\n"
                                         << "http://[fd00::5]:8080";
        QTest::newRow("no host (HTTP/1.0)") << target + "HTTP/1.0\r\n"
                                            << "http://127.0.0.1:PORT";
        QTest::newRow("a host that is no host") << target + "HTTP/1.1\r\nHost: evil.example/x?\r\n"
                                                << "http://127.0.0.1:PORT";
    }
    void links_follow_the_host_asked_for()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, origin);
        const auto server = run({m_folder, "--address", "0.0.0.0"});
        QVERIFY(server->port);
        origin.replace("PORT", QString::number(server->port));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request + "Connection: close\r\n\r\n");
        QByteArray raw;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            raw += socket.readAll();
        const CatalogueReply r = parse_catalogue_reply(raw + socket.readAll());
        QCOMPARE(r.status, 200);
        const QString link =
            QJsonDocument::fromJson(r.body).object().value("artes").toArray().at(0).toString();
        QVERIFY2(link.startsWith(origin + "/art/"), qPrintable(link));
        QCOMPARE(r.headers.value("vary"), "Host");
    }

    // Under a base with a path, a redirect to a code's normal spelling keeps the path, as the
    // links in the answers do.
    void redirects_keep_the_base_path()
    {
        const auto server = run({m_folder, "--base-url", "https://example.org/catalogue/"});
        QVERIFY(server->port);
        const CatalogueReply r = catalogue_get(server->port, "/api.php?juego=slus20062");
        QCOMPARE(r.status, 301);
        QCOMPARE(r.headers.value("location"), "/catalogue/api.php?juego=SLUS_200.62");
        const CatalogueReply listed = catalogue_get(server->port, "/api.php?juego=SLUS_200.62");
        const auto link =
            QRegularExpression(
                "\"https://example\\.org(/catalogue/art/[0-9a-f]{16}/SLUS_200\\.62_COV\\.jpg)\"")
                .match(QString::fromUtf8(listed.body));
        QVERIFY2(link.hasMatch(), listed.body.constData());
        // A picture's plain address leads to the URL listed, under the base's path too.
        const CatalogueReply plain = catalogue_get(server->port, "/art/SLUS_200.62_COV.jpg");
        QCOMPARE(plain.status, 302);
        QCOMPARE(plain.headers.value("location"), link.captured(1).toLatin1());
    }

    // A picture cut while it is sent ends the connection at once, not at the idle time-out.
    void a_picture_cut_while_sent_ends_at_once()
    {
        const QString path = m_folder + "/SLUS_700.00_COV.jpg";
        constexpr qint64 big = 256LL * 1024 * 1024; // more than loopback buffers hold
        write_file(path, {});
        QVERIFY(QFile::resize(path, big));
        const auto server = run({m_folder, "--idle-timeout", "60"});
        QVERIFY(server->port);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET " + catalogue_picture_path(server->port, "SLUS_700.00_COV.jpg") +
                     " HTTP/1.1\r\nHost: h\r\n\r\n");
        QByteArray raw;
        while (!raw.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            raw += socket.readAll();
        QCOMPARE(parse_catalogue_reply(raw).status, 200);
        QVERIFY(QFile::resize(path, 1024 * 1024));
        QElapsedTimer timer;
        timer.start();
        qint64 received = raw.size();
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000 &&
               socket.waitForReadyRead(30000))
            received += socket.readAll().size();
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(received < big, QByteArray::number(received).constData());
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()).constData());
        QVERIFY(QFile::remove(path));
    }

    // What a client put in its request target reaches the terminal with control bytes shown,
    // never as the bytes themselves.
    void verbose_log_escapes_control_bytes()
    {
        const auto server = run({m_folder, "-v"});
        QVERIFY(server->port);
        catalogue_get(server->port, "/art/a\x1b[2Jb\x07.jpg");
        catalogue_get(server->port, "/api.php?juego=SLUS_200.62");
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += server->process.readAllStandardError()).contains("juego"),
                                 5000);
        QVERIFY2(log.contains("/art/a\\x1b[2Jb\\x07.jpg 404"), log.constData());
        QVERIFY(!log.contains('\x1b'));
        QVERIFY(!log.contains('\x07'));
    }

    // A silent connection is made to give way only when the server is over its limit, not
    // when the limit is just reached.
    void reaching_the_limit_evicts_no_one()
    {
        const auto server = run({m_folder, "--connections", "2", "--threads", "1"});
        QVERIFY(server->port);
        QTcpSocket quiet;
        quiet.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(quiet.waitForConnected(5000));
        QTest::qWait(1500); // older than the age at which it may be made to give way
        QCOMPARE(catalogue_get(server->port, "/api.php?juego=SLUS_200.62").status, 200);
        QVERIFY(!quiet.waitForDisconnected(500));
        quiet.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(quiet.waitForReadyRead(5000));
        QCOMPARE(parse_catalogue_reply(quiet.readAll()).status, 200);
    }

    // A crowd of silent connections opened fast from one address (127.0.0.2) neither closes a
    // slower client from elsewhere that connected first, nor keeps out one that comes after.
    void a_fast_silent_crowd_from_one_address_pushes_out_no_one_else()
    {
        const auto server = run({m_folder, "--connections", "8", "--threads", "1"});
        QVERIFY(server->port);
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, server->port);
        QVERIFY(slow.waitForConnected(5000));
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 200; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(crowd.back()->bind(QHostAddress("127.0.0.2")));
            crowd.back()->connectToHost(QHostAddress::LocalHost, server->port);
        }
        for (const auto& socket : crowd)
            socket->waitForConnected(5000);
        QTest::qWait(300);
        slow.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(slow.waitForReadyRead(5000));
        QCOMPARE(parse_catalogue_reply(slow.readAll()).status, 200);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(catalogue_get(server->port, "/api.php?juego=SLUS_200.62").status, 200);
        QVERIFY2(timer.elapsed() < 3000, QByteArray::number(timer.elapsed()).constData());
    }

    // Past the per-address limit, a newcomer from that address is answered 503 with when to
    // come again, and the log names that limit; others are still served. Loopback addresses
    // are held to it only when asked: behind a proxy on this machine every client comes from
    // there, and the proxy limits each.
    void limits_connections_per_address_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("limited");
        QTest::newRow("loopback, asked") << QStringList{"--per-address-loopback"} << true;
        QTest::newRow("loopback, by default") << QStringList() << false;
    }
    void limits_connections_per_address()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, limited);
        const auto server =
            run(QStringList{m_folder, "--per-address", "3", "--threads", "1"} + options);
        QVERIFY(server->port);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(held.back()->bind(QHostAddress("127.0.0.2")));
            held.back()->connectToHost(QHostAddress::LocalHost, server->port);
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTest::qWait(300);
        QTcpSocket& fourth = *held.back();
        fourth.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n");
        QByteArray raw;
        while (!raw.contains("\r\n\r\n") && fourth.waitForReadyRead(3000))
            raw += fourth.readAll();
        const CatalogueReply r = parse_catalogue_reply(raw);
        QCOMPARE(r.status, limited ? 503 : 200);
        if (limited) {
            QCOMPARE(r.headers.value("retry-after"), "1");
            QCOMPARE(r.headers.value("cache-control"), "no-store");
            QVERIFY(fourth.waitForDisconnected(3000));
            QByteArray log;
            QTRY_VERIFY_WITH_TIMEOUT(
                (log += server->process.readAllStandardError()).contains("--per-address"), 5000);
            QVERIFY2(log.contains("the limit of 3 connections from one address (--per-address) "
                                  "is reached by 127.0.0.2"),
                     log.constData());
        }
        QCOMPARE(catalogue_get(server->port, "/api.php?juego=SLUS_200.62").status, 200);
    }

    // Past the limit on connections (and the one newcomer let in to wait for a silent one to
    // give way), newcomers are answered 503 with when to come again, not cut off unanswered,
    // and the log names the limit.
    void over_the_connection_limit_answers_busy()
    {
        const auto server = run({m_folder, "--connections", "4", "--threads", "1"});
        QVERIFY(server->port);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 5; ++i) { // the limit, and the one let in over it
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, server->port);
            QVERIFY(held.back()->waitForConnected(5000));
        }
        QTest::qWait(300);
        const CatalogueReply r = catalogue_get(server->port, "/api.php?juego=SLUS_200.62");
        QCOMPARE(r.status, 503);
        QCOMPARE(r.headers.value("retry-after"), "1");
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += server->process.readAllStandardError()).contains("--connections"), 5000);
        QVERIFY2(log.contains("the limit of 4 connections (--connections) is reached"),
                 log.constData());
        // Once the silent ones are old enough to give way, a newcomer is served.
        QTest::qWait(1200);
        QCOMPARE(catalogue_get(server->port, "/api.php?juego=SLUS_200.62").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestCatalogueLimits)
#include "test_catalogue_limits.moc"
