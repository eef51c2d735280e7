// The catalogue server program over loopback: answers, pictures, validators, rejected paths
// and re-reading the folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

struct Reply
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

const QByteArray SECRET = "secret-outside-the-folder";

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestCatalogueServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir outside_;
    QString folder_;
    QProcess server_;
    quint16 port_ = 0;

    Reply fetch(const QByteArray& method, const QByteArray& target,
                const QByteArray& extra_headers = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                     "Connection: close\r\n\r\n");
        QByteArray raw;
        while (socket.state() != QAbstractSocket::UnconnectedState && socket.waitForReadyRead(5000))
            raw += socket.readAll();
        raw += socket.readAll();
        Reply r;
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return r;
        const QList<QByteArray> lines = raw.left(end).split('\n');
        r.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
        }
        r.body = raw.mid(end + 4);
        return r;
    }

    QStringList links_of(const QByteArray& typed)
    {
        const Reply r = fetch("GET", "/api.php?juego=" + typed);
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        if (r.status != 200 || o.value("error").toBool(true))
            return {};
        QStringList links;
        for (const QJsonValue& v : o.value("artes").toArray())
            links << v.toString();
        return links;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(outside_.isValid());
        write_file(outside_.filePath("SLUS_200.62_OUT.jpg"), SECRET);
        folder_ = outside_.filePath("art");
        QVERIFY(QDir().mkpath(folder_));
        write_file(folder_ + "/SLUS_200.62_COV.jpg", "cover-bytes");
        write_file(folder_ + "/SLUS_200.62_BG.png", "background-bytes");
        write_file(folder_ + "/SLUS_2006.23_COV.jpg", "longer code");
        write_file(folder_ + "/SLUS_200.62.txt", "not a picture");
        write_file(folder_ + "/.SLUS_200.62_HIDDEN.jpg", "hidden");
        write_file(folder_ + "/SCES_500.01_Nombre con espacio.jpg", "spaced");
#ifdef Q_OS_UNIX
        QVERIFY(QFile::link(outside_.filePath("SLUS_200.62_OUT.jpg"),
                            folder_ + "/SLUS_200.62_LINK.jpg"));
        QVERIFY(QFile::link("SLUS_200.62_COV.jpg", folder_ + "/SLUS_200.62_SAME.jpg"));
#endif
        server_.setProgram(VELMORA_CATALOGUE_EXE);
        server_.setArguments({folder_, "--port", "0"});
        server_.start();
        QVERIFY(server_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server_.canReadLine(), 10000);
        const QString line = QString::fromUtf8(server_.readLine());
        const auto m = QRegularExpression(":(\\d+)/api").match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        port_ = quint16(m.captured(1).toUInt());
    }

    void cleanupTestCase()
    {
        server_.kill();
        server_.waitForFinished();
    }

    // Typed codes are normalized as the program does; only "CODE_" names match, in name order.
    void answers_a_code_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QStringList>("names");
        const QStringList both = {"SLUS_200.62_BG.png", "SLUS_200.62_COV.jpg"
#ifdef Q_OS_UNIX
                                  ,
                                  "SLUS_200.62_SAME.jpg"
#endif
        };
        QTest::newRow("exact") << QByteArray("SLUS_200.62") << both;
        QTest::newRow("typed loosely") << QByteArray("slus20062") << both;
        QTest::newRow("dashes and spaces") << QByteArray("slus-200%2062") << both;
        QTest::newRow("longer code")
            << QByteArray("slus200623") << QStringList{"SLUS_2006.23_COV.jpg"};
        QTest::newRow("spaces in the name")
            << QByteArray("SCES_500.01") << QStringList{"SCES_500.01_Nombre con espacio.jpg"};
        QTest::newRow("unknown") << QByteArray("SLES_999.99") << QStringList{};
    }
    void answers_a_code()
    {
        QFETCH(QByteArray, typed);
        QFETCH(QStringList, names);
        QStringList expected;
        for (const QString& n : names)
            expected << QStringLiteral("http://127.0.0.1:%1/art/%2")
                            .arg(port_)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(n)));
        QCOMPARE(links_of(typed), expected);
        const Reply r = fetch("GET", "/api.php?juego=" + typed);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.headers.value("content-type"), "application/json");
        if (names.isEmpty())
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value("error").toBool(), true);
    }

    // Each link serves its bytes with type, length and validators; a validator that still
    // matches gets 304, and HEAD gets the headers alone.
    void serves_pictures()
    {
        const QStringList links = links_of("SLUS_200.62");
        QVERIFY(links.size() >= 2);
        const QByteArray path = QUrl(links[0]).path(QUrl::FullyEncoded).toLatin1();
        const Reply r = fetch("GET", path);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("background-bytes"));
        QCOMPARE(r.headers.value("content-type"), "image/png");
        QCOMPARE(r.headers.value("content-length"), QByteArray::number(r.body.size()));
        QVERIFY(r.headers.value("cache-control").contains("max-age"));
        const QByteArray etag = r.headers.value("etag");
        QVERIFY(!etag.isEmpty());

        QCOMPARE(fetch("GET", path, "If-None-Match: " + etag + "\r\n").status, 304);
        QCOMPARE(
            fetch("GET", path, "If-Modified-Since: " + r.headers.value("last-modified") + "\r\n")
                .status,
            304);
        QCOMPARE(fetch("GET", path, "If-None-Match: \"other\"\r\n").status, 200);
        const Reply head = fetch("HEAD", path);
        QCOMPARE(head.status, 200);
        QCOMPARE(head.headers.value("content-length"), QByteArray::number(r.body.size()));
        QVERIFY(head.body.isEmpty());

        const Reply api = fetch("GET", "/api.php?juego=SLUS_200.62");
        QCOMPARE(fetch("GET", "/api.php?juego=SLUS_200.62",
                       "If-None-Match: " + api.headers.value("etag") + "\r\n")
                     .status,
                 304);
    }

    // Nothing outside the folder, nor anything in it that is not an indexed picture, is served.
    void rejects_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("parent") << QByteArray("GET") << QByteArray("/art/../SLUS_200.62_OUT.jpg")
                                << 400;
        QTest::newRow("encoded parent")
            << QByteArray("GET") << QByteArray("/art/%2e%2e/SLUS_200.62_OUT.jpg") << 400;
        QTest::newRow("encoded slash")
            << QByteArray("GET") << QByteArray("/art/..%2fSLUS_200.62_OUT.jpg") << 400;
        QTest::newRow("backslash")
            << QByteArray("GET") << QByteArray("/art/..\\SLUS_200.62_OUT.jpg") << 400;
        QTest::newRow("encoded backslash")
            << QByteArray("GET") << QByteArray("/art/..%5cSLUS_200.62_OUT.jpg") << 400;
        QTest::newRow("absolute") << QByteArray("GET")
                                  << ("/art/" + QUrl::toPercentEncoding(
                                                    outside_.filePath("SLUS_200.62_OUT.jpg")))
                                  << 400;
        QTest::newRow("double slash") << QByteArray("GET") << QByteArray("/art//etc/passwd") << 400;
        QTest::newRow("link out of the folder")
            << QByteArray("GET") << QByteArray("/art/SLUS_200.62_LINK.jpg") << 404;
        QTest::newRow("not a picture")
            << QByteArray("GET") << QByteArray("/art/SLUS_200.62.txt") << 404;
        QTest::newRow("hidden") << QByteArray("GET") << QByteArray("/art/.SLUS_200.62_HIDDEN.jpg")
                                << 404;
        QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/index.html") << 404;
        QTest::newRow("no code") << QByteArray("GET") << QByteArray("/api.php") << 400;
        QTest::newRow("empty code") << QByteArray("GET") << QByteArray("/api.php?juego=") << 400;
        QTest::newRow("post") << QByteArray("POST") << QByteArray("/api.php?juego=SLUS_200.62")
                              << 405;
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/art/SLUS_200.62_COV.jpg")
                                << 405;
    }
    void rejects()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const Reply r = fetch(method, target);
        QCOMPARE(r.status, status);
        QVERIFY(!r.body.contains(SECRET));
        if (status == 405)
            QCOMPARE(r.headers.value("allow"), "GET, HEAD");
    }

    // New pictures are found without a restart: by the folder watch, and on SIGHUP.
    void rereads_the_folder()
    {
        write_file(folder_ + "/SLES_123.45_COV.jpg", "new");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 1, 10000);
        QFile::remove(folder_ + "/SLES_123.45_COV.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 0, 10000);
#ifdef Q_OS_UNIX
        QVERIFY(::kill(pid_t(server_.processId()), SIGHUP) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_200.62").size(), 3, 10000);
#endif
    }
};

QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "test_catalogue_server.moc"
