// The catalogue server program over loopback under its clients: slow and idle ones cut off, a
// silent crowd giving way, and a real cache (nginx) in front of it.
#include "tests/tools/catalogue_server_fixture.h"

#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace velmora::test;

class TestCatalogueClients : public CatalogueServerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start_server(); }
    void cleanupTestCase() { stop_server(); }

    // A client that sends its headers a line at a time is cut off at the header time-out
    // (1 s here), though it is never idle; one idle after an answer at the idle time-out (3 s).
    void cuts_off_slow_and_idle_clients()
    {
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(slow.waitForConnected(5000));
        QElapsedTimer timer;
        timer.start();
        slow.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n");
        QByteArray got;
        while (slow.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 8000) {
            slow.write("X-Slow: 1\r\n");
            slow.waitForBytesWritten(100);
            if (slow.waitForReadyRead(200))
                got += slow.readAll();
        }
        QVERIFY2(timer.elapsed() < 2500, QByteArray::number(timer.elapsed()).constData());
        QVERIFY(!got.contains(" 200 "));

        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(idle.waitForConnected(5000));
        idle.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(idle.waitForReadyRead(5000));
        timer.restart();
        while (idle.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000)
            idle.waitForDisconnected(500);
        QCOMPARE(idle.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(timer.elapsed() > 2000 && timer.elapsed() < 6000,
                 QByteArray::number(timer.elapsed()).constData());
    }

    // A silent newcomer is cut off at its own header time-out (1 s) while a kept-alive
    // connection waits with a later deadline (its idle time, 3 s, then 1 s for headers): the
    // nearer deadline is kept, not only the one waited for when it came.
    void cuts_off_a_silent_newcomer_before_an_older_waiting_one()
    {
        QTcpSocket kept;
        kept.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(kept.waitForConnected(5000));
        kept.write("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(kept.waitForReadyRead(5000));

        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(silent.waitForConnected(5000));
        QElapsedTimer timer;
        timer.start();
        while (silent.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 8000)
            silent.waitForDisconnected(100);
        QCOMPARE(silent.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(timer.elapsed() < 2500, QByteArray::number(timer.elapsed()).constData());
        QCOMPARE(kept.state(), QAbstractSocket::ConnectedState);
    }

    // When every connection allowed is taken by clients that send nothing (from one address,
    // 127.0.0.2), a newcomer from elsewhere still gets its answer at once, long before the
    // header time-out: the silent crowd gives way.
    void silent_crowd_does_not_lock_others_out()
    {
        QProcess small;
        small.setProgram(VELMORA_CATALOGUE_EXE);
        small.setArguments({m_folder, "--port", "0", "--connections", "8", "--threads", "2"});
        small.start();
        QVERIFY(small.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(small.canReadLine(), 10000);
        const auto m = QRegularExpression(":(\\d+)/api").match(QString::fromUtf8(small.readLine()));
        QVERIFY(m.hasMatch());
        const quint16 port = quint16(m.captured(1).toUInt());

        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 40; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(crowd.back()->bind(QHostAddress("127.0.0.2")));
            crowd.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(crowd.back()->waitForConnected(5000));
        }
        QElapsedTimer timer;
        timer.start();
        const Reply r = fetch_from(port, "GET", "/api.php?juego=SLUS_200.62");
        QCOMPARE(r.status, 200);
        QVERIFY2(timer.elapsed() < 3000, QByteArray::number(timer.elapsed()).constData());
        small.kill();
        small.waitForFinished();
    }

    // nginx with a cache in front: repeated requests are answered by the cache (the server
    // sees one of each), and a client's known ETag gets 304.
    void works_behind_a_cache()
    {
        const QString nginx = QStandardPaths::findExecutable(
            "nginx", {"/usr/sbin", "/usr/local/sbin", "/usr/bin", "/usr/local/bin"});
        if (nginx.isEmpty())
            QSKIP("nginx is not installed (Debian: nginx)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        quint16 cache_port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            cache_port = probe.serverPort();
        }
        const QString d = dir.path();
        QByteArray config = "daemon off; master_process off; pid " + d.toUtf8() +
                            "/nginx.pid;\n"
                            "error_log " +
                            d.toUtf8() +
                            "/error.log;\n"
                            "events { worker_connections 64; }\n"
                            "http {\n"
                            "  access_log off;\n"
                            "  client_body_temp_path " +
                            d.toUtf8() + "/body; proxy_temp_path " + d.toUtf8() +
                            "/proxy;\n"
                            "  fastcgi_temp_path " +
                            d.toUtf8() + "/fcgi; uwsgi_temp_path " + d.toUtf8() +
                            "/uwsgi; scgi_temp_path " + d.toUtf8() +
                            "/scgi;\n"
                            "  proxy_cache_path " +
                            d.toUtf8() +
                            "/cache keys_zone=art:1m;\n"
                            "  server {\n"
                            "    listen 127.0.0.1:" +
                            QByteArray::number(cache_port) +
                            ";\n"
                            "    location / {\n"
                            "      proxy_pass http://127.0.0.1:" +
                            QByteArray::number(m_port) +
                            ";\n"
                            "      proxy_cache art;\n"
                            "      add_header X-Cache $upstream_cache_status;\n"
                            "    }\n"
                            "  }\n"
                            "}\n";
        write_file(d + "/nginx.conf", config);
        QProcess proxy;
        proxy.setProgram(nginx);
        proxy.setArguments({"-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"});
        proxy.setProcessChannelMode(QProcess::MergedChannels);
        proxy.start();
        QVERIFY(proxy.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(fetch_from(cache_port, "GET", "/index.html").status == 404 ||
                                     proxy.state() != QProcess::Running,
                                 10000);
        QVERIFY2(proxy.state() == QProcess::Running, proxy.readAll().constData());

        const QByteArray api = "/api.php?juego=SLUS_2006.23";
        const QByteArray picture = picture_path("SLUS_2006.23_COV.jpg");
        const int api_before = answered(api);
        const int picture_before = answered(picture);
        QByteArray etag;
        for (int i = 0; i < 20; ++i) {
            const Reply a = fetch_from(cache_port, "GET", api);
            QCOMPARE(a.status, 200);
            QVERIFY(a.body.contains("SLUS_2006.23_COV.jpg"));
            const Reply p = fetch_from(cache_port, "GET", picture);
            QCOMPARE(p.status, 200);
            QCOMPARE(p.body, QByteArray("longer code"));
            if (i > 0)
                QCOMPARE(p.headers.value("x-cache"), "HIT");
            etag = p.headers.value("etag");
        }
        const Reply revalidated =
            fetch_from(cache_port, "GET", picture, "If-None-Match: " + etag + "\r\n");
        QCOMPARE(revalidated.status, 304);
        QCOMPARE(answered(api) - api_before, 1);
        QCOMPARE(answered(picture) - picture_before, 1);

        proxy.terminate();
        if (!proxy.waitForFinished(5000))
            proxy.kill();
    }

    // The README's nginx set-up as written (its cache, its upstream and its location block;
    // without TLS and server names) in front of the server with its default limits: 300
    // clients at once asking for pictures nginx has not cached yet all get their pictures,
    // though every connection to the server comes from 127.0.0.1. And a picture replaced under
    // its name gets a new URL in the answer, through which the cache sends the new bytes.
    void the_readme_deployment_holds_under_load()
    {
        if (TestNginx::executable().isEmpty())
            QSKIP("nginx is not installed (Debian: nginx)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString art = dir.filePath("art");
        QVERIFY(QDir().mkpath(art));
        constexpr int clients = 300;
        const auto code = [](int g) {
            return QStringLiteral("SLUS_%1.%2")
                .arg(700 + g / 100)
                .arg(g % 100, 2, 10, QLatin1Char('0'));
        };
        const auto bytes_of = [](int g) {
            return QByteArray::number(g).repeated(4000);
        };
        for (int g = 0; g < clients; ++g)
            write_file(art + '/' + code(g) + "_COV.jpg", bytes_of(g));
        QProcess server;
        QStringList lines;
        const quint16 port = start_catalogue(server, {art}, &lines);
        QVERIFY2(port != 0, qPrintable(lines.join('\n')));

        TestNginx nginx;
        const QByteArray http = readme_nginx(port, nginx.folder() + "/cache");
        QVERIFY2(!http.isEmpty(), "the README holds no proxy_cache_path, upstream or location /");
        const QString failed = nginx.start(http);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        QList<QByteArray> targets;
        for (int g = 0; g < clients; ++g) {
            const QStringList links = links_at(nginx.port(), code(g));
            QCOMPARE(links.size(), 1);
            targets << path_of(links[0]);
        }
        const QList<Reply> replies = concurrent_gets(nginx.port(), targets);
        QMap<int, int> statuses;
        for (const Reply& r : replies)
            ++statuses[r.status];
        QVERIFY2(statuses.value(200) == clients,
                 qPrintable(QStringLiteral("statuses %1; nginx: %2")
                                .arg(QString::fromUtf8(QTest::toString(statuses)))
                                .arg(QString::fromUtf8(nginx.error_log().right(600)))));
        for (int g = 0; g < clients; ++g) {
            QCOMPARE(replies[g].body, bytes_of(g));
            QCOMPARE(replies[g].headers.value("x-cache"), "MISS");
        }

        // Replaced the way the README asks: written beside, renamed over the old one.
        const QString name = art + '/' + code(0) + "_COV.jpg";
        QCOMPARE(fetch_from(nginx.port(), "GET", targets[0]).headers.value("x-cache"), "HIT");
        write_file(art + "/.new.jpg", "the new cover");
        QVERIFY(std::rename(QFile::encodeName(art + "/.new.jpg"), QFile::encodeName(name)) == 0);
        // The answer is cached a minute: asked of the server.
        QTRY_VERIFY_WITH_TIMEOUT(path_of(links_at(port, code(0)).value(0)) != targets[0], 3000);
        const QByteArray renewed = path_of(links_at(port, code(0)).value(0));
        QVERIFY(renewed.endsWith("/" + code(0).toLatin1() + "_COV.jpg"));
        const Reply fresh = fetch_from(nginx.port(), "GET", renewed);
        QCOMPARE(fresh.status, 200);
        QCOMPARE(fresh.body, QByteArray("the new cover"));
        // The plain address, through the cache, leads to the new picture too.
        const Reply plain =
            fetch_from(nginx.port(), "GET", "/art/" + code(0).toLatin1() + "_COV.jpg");
        QCOMPARE(plain.status, 302);
        QCOMPARE(plain.headers.value("location"), renewed);

        nginx.stop();
        server.kill();
        server.waitForFinished();
    }

private:
    // The links of a code's answer, asked on `port` (the cache's or the server's).
    static QStringList links_at(quint16 port, const QString& code)
    {
        QStringList links;
        const Reply r = fetch_from(port, "GET", "/api.php?juego=" + code.toLatin1());
        for (const QJsonValue& v :
             QJsonDocument::fromJson(r.body).object().value("artes").toArray())
            links << v.toString();
        return links;
    }
};

QTEST_GUILESS_MAIN(TestCatalogueClients)
#include "test_catalogue_clients.moc"
