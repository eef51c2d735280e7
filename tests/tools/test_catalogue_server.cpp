// The catalogue server program over loopback: answers and their one address per game,
// pictures sent from the file indexed and nothing else, validators, ranges, the limits that
// keep it up under hostile clients, re-reading the folder, and a real cache in front of it.
#include "tests/tools/catalogue_exchange.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Reply : velmora::test::CatalogueReply
{
    bool closed = false; // the server ended the connection after the answer
};

const QByteArray SECRET = "secret-outside-the-folder";

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Replaces `path` in one step, as a link to `target` or as a new file, so that a request never
// finds the name missing.
bool swap_in_link(const QString& target, const QString& path)
{
    const QString temporary = path + ".new";
    QFile::remove(temporary);
    return QFile::link(target, temporary) &&
           std::rename(QFile::encodeName(temporary), QFile::encodeName(path)) == 0;
}

Reply parse(const QByteArray& raw)
{
    Reply r;
    static_cast<velmora::test::CatalogueReply&>(r) = velmora::test::parse_catalogue_reply(raw);
    return r;
}

// Sends `request` as it is and reads until the server closes or is silent for `quiet_ms`.
Reply exchange(quint16 port, const QByteArray& request, int quiet_ms = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(quiet_ms))
        raw += socket.readAll();
    raw += socket.readAll();
    Reply r = parse(raw);
    r.closed = socket.state() != QAbstractSocket::ConnectedState;
    return r;
}

Reply fetch_from(quint16 port, const QByteArray& method, const QByteArray& target,
                 const QByteArray& extra_headers = {})
{
    return exchange(port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              extra_headers + "Connection: close\r\n\r\n");
}

bool has_valid_date(const Reply& r)
{
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(r.headers.value("date")),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    date.setTimeSpec(Qt::UTC);
    return date.isValid() && qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 120;
}

} // namespace

class TestCatalogueServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir outside_;
    QString folder_;
    QString log_path_;
    QProcess server_;
    quint16 port_ = 0;

    Reply fetch(const QByteArray& method, const QByteArray& target,
                const QByteArray& extra_headers = {})
    {
        return fetch_from(port_, method, target, extra_headers);
    }

    QStringList links_of(const QByteArray& query)
    {
        const Reply r = fetch("GET", "/api.php?juego=" + query);
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        if (r.status != 200 || o.value("error").toBool(true))
            return {};
        QStringList links;
        for (const QJsonValue& v : o.value("artes").toArray())
            links << v.toString();
        return links;
    }

    // How many requests for `target` the server has answered so far (its verbose log).
    int answered(const QByteArray& target)
    {
        QFile log(log_path_);
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        return int(log.readAll().count("GET " + target + ' '));
    }

    QByteArray path_of(const QString& link)
    {
        return QUrl(link).path(QUrl::FullyEncoded).toLatin1();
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
        QVERIFY(QFile::link(outside_.filePath("SLUS_200.62_OUT.jpg"),
                            folder_ + "/SLUS_200.62_LINK.jpg"));
        QVERIFY(QFile::link("SLUS_200.62_COV.jpg", folder_ + "/SLUS_200.62_SAME.jpg"));

        // Short limits, so that the tests of slow and idle clients take seconds.
        log_path_ = outside_.filePath("server.log");
        server_.setProgram(VELMORA_CATALOGUE_EXE);
        server_.setArguments({folder_, "--port", "0", "--verbose", "--header-timeout", "1",
                              "--idle-timeout", "3", "--header-limit", "8192", "--threads", "2"});
        server_.setStandardErrorFile(log_path_);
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

    // A code in its normal form is answered; any other spelling of a code is sent there, so
    // that a cache holds one answer per game; what is no code (a prefix) matches nothing.
    void answers_a_code_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QStringList>("names"); // empty: the unknown-code answer
        const QStringList both = {"SLUS_200.62_BG.png", "SLUS_200.62_COV.jpg"};
        const QByteArray slus = "/api.php?juego=SLUS_200.62";
        QTest::newRow("normal form") << QByteArray("SLUS_200.62") << 200 << QByteArray() << both;
        QTest::newRow("typed loosely") << QByteArray("slus20062") << 301 << slus << QStringList();
        QTest::newRow("dashes and spaces")
            << QByteArray("slus-200%2062") << 301 << slus << QStringList();
        QTest::newRow("encoded underscore")
            << QByteArray("SLUS%5F200.62") << 301 << slus << QStringList();
        QTest::newRow("another parameter")
            << QByteArray("SLUS_200.62&v=2") << 301 << slus << QStringList();
        QTest::newRow("longer code") << QByteArray("SLUS_2006.23") << 200 << QByteArray()
                                     << QStringList{"SLUS_2006.23_COV.jpg"};
        QTest::newRow("longer code typed loosely")
            << QByteArray("slus200623") << 301 << QByteArray("/api.php?juego=SLUS_2006.23")
            << QStringList();
        QTest::newRow("spaces in the name") << QByteArray("SCES_500.01") << 200 << QByteArray()
                                            << QStringList{"SCES_500.01_Nombre con espacio.jpg"};
        QTest::newRow("region prefix")
            << QByteArray("SLUS") << 200 << QByteArray() << QStringList();
        QTest::newRow("region prefix typed loosely")
            << QByteArray("slus") << 200 << QByteArray() << QStringList();
        QTest::newRow("part of a code")
            << QByteArray("SLUS_200") << 200 << QByteArray() << QStringList();
        QTest::newRow("unknown") << QByteArray("SLES_999.99") << 200 << QByteArray()
                                 << QStringList();
        QTest::newRow("unknown typed loosely")
            << QByteArray("sles99999") << 301 << QByteArray("/api.php?juego=SLES_999.99")
            << QStringList();
    }
    void answers_a_code()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QStringList, names);
        const Reply r = fetch("GET", "/api.php?juego=" + query);
        QCOMPARE(r.status, status);
        QVERIFY(has_valid_date(r));
        QVERIFY(!r.headers.value("cache-control").isEmpty());
        if (status == 301) {
            QCOMPARE(r.headers.value("location"), location);
            QCOMPARE(fetch("GET", location).status, 200);
            return;
        }
        QCOMPARE(r.headers.value("content-type"), "application/json");
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(o.value("error").toBool(), names.isEmpty());
        QStringList expected;
        for (const QString& n : names)
            expected << QStringLiteral("http://127.0.0.1:%1/art/%2")
                            .arg(port_)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(n)));
        QCOMPARE(links_of(query), expected);
    }

    // Each link serves its bytes with type, length and validators; a validator that still
    // matches gets 304, and HEAD gets the headers alone.
    void serves_pictures()
    {
        const QStringList links = links_of("SLUS_200.62");
        QVERIFY(links.size() == 2);
        const QByteArray path = path_of(links[0]);
        const Reply r = fetch("GET", path);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("background-bytes"));
        QCOMPARE(r.headers.value("content-type"), "image/png");
        QCOMPARE(r.headers.value("content-length"), QByteArray::number(r.body.size()));
        const QByteArray cache = r.headers.value("cache-control");
        QVERIFY2(cache.contains("max-age") && cache.contains("stale-while-revalidate") &&
                     cache.contains("stale-if-error"),
                 cache.constData());
        QVERIFY(has_valid_date(r));
        const QByteArray etag = r.headers.value("etag");
        QVERIFY(!etag.isEmpty());

        const Reply same = fetch("GET", path, "If-None-Match: " + etag + "\r\n");
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.isEmpty());
        QVERIFY(has_valid_date(same));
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
        QVERIFY(api.headers.value("cache-control").contains("stale-if-error"));
        QCOMPARE(fetch("GET", "/api.php?juego=SLUS_200.62",
                       "If-None-Match: " + api.headers.value("etag") + "\r\n")
                     .status,
                 304);
    }

    // One byte range of a picture: 206 with its place in the file, 416 past the end, the
    // whole picture for anything else (several ranges, another unit, a stale If-Range).
    void serves_ranges_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content_range");
        const QByteArray whole = "background-bytes";
        QTest::newRow("first bytes") << QByteArray("Range: bytes=0-3\r\n") << 206
                                     << QByteArray("back") << QByteArray("bytes 0-3/16");
        QTest::newRow("from an offset") << QByteArray("Range: bytes=10-\r\n") << 206
                                        << QByteArray("-bytes") << QByteArray("bytes 10-15/16");
        QTest::newRow("last bytes") << QByteArray("Range: bytes=-5\r\n") << 206
                                    << QByteArray("bytes") << QByteArray("bytes 11-15/16");
        QTest::newRow("end past the file") << QByteArray("Range: bytes=12-999\r\n") << 206
                                           << QByteArray("ytes") << QByteArray("bytes 12-15/16");
        QTest::newRow("start past the file") << QByteArray("Range: bytes=16-20\r\n") << 416
                                             << QByteArray() << QByteArray("bytes */16");
        QTest::newRow("several ranges")
            << QByteArray("Range: bytes=0-1,4-5\r\n") << 200 << whole << QByteArray();
        QTest::newRow("other unit")
            << QByteArray("Range: items=0-1\r\n") << 200 << whole << QByteArray();
        QTest::newRow("reversed") << QByteArray("Range: bytes=5-2\r\n") << 200 << whole
                                  << QByteArray();
        QTest::newRow("stale if-range") << QByteArray("Range: bytes=0-3\r\nIf-Range: \"old\"\r\n")
                                        << 200 << whole << QByteArray();
    }
    void serves_ranges()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content_range);
        const Reply r = fetch("GET", "/art/SLUS_200.62_BG.png", headers);
        QCOMPARE(r.status, status);
        QCOMPARE(r.headers.value("content-range"), content_range);
        if (status != 416)
            QCOMPARE(r.body, body);
        QVERIFY(has_valid_date(r));
        // The current validator keeps the range.
        if (status == 206) {
            const QByteArray etag = fetch("HEAD", "/art/SLUS_200.62_BG.png").headers.value("etag");
            QCOMPARE(fetch("GET", "/art/SLUS_200.62_BG.png", headers + "If-Range: " + etag + "\r\n")
                         .body,
                     body);
        }
    }

    // Nothing outside the folder, nor anything in it that is not an indexed picture, is served;
    // errors are dated, and kept by caches only briefly or not at all.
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
        QTest::newRow("link inside the folder")
            << QByteArray("GET") << QByteArray("/art/SLUS_200.62_SAME.jpg") << 404;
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
        QVERIFY(has_valid_date(r));
        // A malformed request is that client's own; a name not indexed holds for everyone.
        QCOMPARE(r.headers.value("cache-control"), status == 400 ? "no-store" : "max-age=60");
        if (status == 405)
            QCOMPARE(r.headers.value("allow"), "GET, HEAD");
    }

    // A request with a body is refused on its headers: the body is never waited for (it is
    // not sent here at all) and the connection ends with the answer.
    void refuses_bodies_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("large post") << QByteArray("POST /api.php HTTP/1.1\r\nHost: h\r\n"
                                                  "Content-Length: 500000000\r\n\r\n");
        QTest::newRow("get with a body") << QByteArray("GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\n"
                                                       "Host: h\r\nContent-Length: 10\r\n\r\n");
        QTest::newRow("chunked") << QByteArray("PUT /art/x.jpg HTTP/1.1\r\nHost: h\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n");
        QTest::newRow("expecting continue")
            << QByteArray("POST /api.php HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                          "Content-Length: 500000000\r\n\r\n");
    }
    void refuses_bodies()
    {
        QFETCH(QByteArray, head);
        QElapsedTimer timer;
        timer.start();
        const Reply r = exchange(port_, head);
        QCOMPARE(r.status, 413);
        QVERIFY(r.closed);
        QCOMPARE(r.headers.value("connection").toLower(), "close");
        QVERIFY(timer.elapsed() < 2500); // not ended by the idle time-out (3 s here)
    }

    // HTTP/1.0 clients get an answer that ends its connection; HTTP/1.1 ones keep theirs.
    void closes_http10_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closes");
        QTest::newRow("1.0") << QByteArray("GET /api.php?juego=SLUS_200.62 HTTP/1.0\r\n\r\n")
                             << true;
        QTest::newRow("1.0 asking to keep alive")
            << QByteArray("GET /art/SLUS_200.62_COV.jpg HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            << true;
        QTest::newRow("1.1") << QByteArray(
                                    "GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n")
                             << false;
    }
    void closes_http10()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        const Reply r = exchange(port_, request, 1000);
        QCOMPARE(r.status, 200);
        QVERIFY(has_valid_date(r));
        QCOMPARE(r.closed, closes);
        if (closes)
            QCOMPARE(r.headers.value("connection").toLower(), "close");
    }

    // A name swapped for a link after indexing, to a file outside the folder or inside it,
    // is never followed, neither before nor after the folder is read again.
    void never_follows_swapped_links_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("forbidden");
        QTest::newRow("outside") << outside_.filePath("SLUS_200.62_OUT.jpg") << SECRET;
        QTest::newRow("inside") << QStringLiteral("SLUS_200.62_BG.png")
                                << QByteArray("background-bytes");
    }
    void never_follows_swapped_links()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, forbidden);
        const QString name = QStringLiteral("SLUS_300.00_COV.jpg");
        write_file(folder_ + '/' + name, "indexed-bytes");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_300.00").size(), 1, 10000);
        QCOMPARE(fetch("GET", "/art/" + name.toLatin1()).body, QByteArray("indexed-bytes"));

        QVERIFY(swap_in_link(target, folder_ + '/' + name));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) { // before and after the server reads the folder again
            const Reply r = fetch("GET", "/art/" + name.toLatin1());
            QVERIFY(r.status != 0);
            QVERIFY2(r.status != 200 && !r.body.contains(forbidden), r.body.constData());
        }
        QCOMPARE(links_of("SLUS_300.00").size(), 0);
        QVERIFY(QFile::remove(folder_ + '/' + name));
    }

    // A picture replaced the way the README asks (written elsewhere, renamed over the old one)
    // is served as the new file once the server has seen it, and as nothing else before.
    void serves_a_picture_replaced_by_renaming()
    {
        const QString name = QStringLiteral("SLUS_300.01_COV.jpg");
        write_file(folder_ + '/' + name, "old-picture");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_300.01").size(), 1, 10000);
        write_file(outside_.filePath("new.jpg"), "the-new-picture");
        QVERIFY(std::rename(QFile::encodeName(outside_.filePath("new.jpg")),
                            QFile::encodeName(folder_ + '/' + name)) == 0);
        const Reply first = fetch("GET", "/art/" + name.toLatin1());
        if (first.status == 503)
            QCOMPARE(first.headers.value("cache-control"), "no-store");
        else
            QCOMPARE(first.body, QByteArray("the-new-picture"));
        QTRY_COMPARE_WITH_TIMEOUT(fetch("GET", "/art/" + name.toLatin1()).body,
                                  QByteArray("the-new-picture"), 10000);
        QVERIFY(QFile::remove(folder_ + '/' + name));
    }

    // A picture cut after indexing is sent with its new length; one cut while being sent ends
    // the connection short of the length announced. Never a 200 whose body is not the file.
    void never_sends_a_lying_picture()
    {
        const QString name = QStringLiteral("SLUS_400.00_COV.jpg");
        const QString path = folder_ + '/' + name;
        write_file(path, QByteArray(1000, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_400.00").size(), 1, 10000);
        for (const qint64 cut : {10, 0}) {
            QVERIFY(QFile::resize(path, cut));
            const Reply r = fetch("GET", "/art/" + name.toLatin1());
            QCOMPARE(r.status, 200);
            QCOMPARE(r.headers.value("content-length"), QByteArray::number(cut));
            QCOMPARE(r.body, QByteArray(cut, 'x'));
        }

        constexpr qint64 big = 256LL * 1024 * 1024; // more than loopback buffers hold
        QVERIFY(QFile::resize(path, big));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /art/" + name.toLatin1() + " HTTP/1.1\r\nHost: h\r\n\r\n");
        QByteArray raw;
        while (!raw.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            raw += socket.readAll();
        const Reply head = parse(raw);
        QCOMPARE(head.status, 200);
        QCOMPARE(head.headers.value("content-length"), QByteArray::number(big));
        QVERIFY(QFile::resize(path, 1024 * 1024));
        qint64 received = raw.size() - raw.indexOf("\r\n\r\n") - 4;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            received += socket.readAll().size();
        received += socket.readAll().size();
        QVERIFY2(received < big, QByteArray::number(received).constData());
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(QFile::remove(path));
    }

    // Headers larger than a connection may hold are refused, and the connection ends.
    void refuses_oversized_headers()
    {
        const QByteArray filler = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        const Reply r = exchange(port_, "GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n" +
                                            filler.repeated(16) + "\r\n");
        QCOMPARE(r.status, 431);
        QVERIFY(r.closed);
        QCOMPARE(fetch("GET", "/api.php?juego=SLUS_200.62").status, 200);
    }

    // A client that sends its headers a line at a time is cut off at the header time-out
    // (1 s here), though it is never idle; one idle after an answer at the idle time-out (3 s).
    void cuts_off_slow_and_idle_clients()
    {
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port_);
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
        idle.connectToHost(QHostAddress::LocalHost, port_);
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

    // When every connection allowed is taken by clients that send nothing (from one address,
    // 127.0.0.2), a newcomer from elsewhere still gets its answer at once, long before the
    // header time-out: the silent crowd gives way.
    void silent_crowd_does_not_lock_others_out()
    {
        QProcess small;
        small.setProgram(VELMORA_CATALOGUE_EXE);
        small.setArguments({folder_, "--port", "0", "--connections", "8", "--threads", "2"});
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
                            QByteArray::number(port_) +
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
        const QByteArray picture = "/art/SLUS_2006.23_COV.jpg";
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

    // New pictures are found without a restart: by the folder watch, and on SIGHUP.
    void rereads_the_folder()
    {
        write_file(folder_ + "/SLES_123.45_COV.jpg", "new");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 1, 10000);
        QFile::remove(folder_ + "/SLES_123.45_COV.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 0, 10000);
        QVERIFY(::kill(pid_t(server_.processId()), SIGHUP) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_200.62").size(), 2, 10000);
    }
};

QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "test_catalogue_server.moc"
