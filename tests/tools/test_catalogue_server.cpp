// The catalogue server program over loopback, request by request: answers and their one
// address per game, pictures with their validators and ranges, and what is refused (anything
// outside the folder or not an indexed picture, bodies, oversized headers), and HTTP/1.0.
#include "tests/tools/catalogue_server_fixture.h"

#include <QElapsedTimer>

using namespace velmora::test;

class TestCatalogueServer : public CatalogueServerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start_server(); }
    void cleanupTestCase() { stop_server(); }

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
        // Each link carries the picture's version in its path, its name last.
        const QStringList links = links_of(query);
        QCOMPARE(links.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString shape = QStringLiteral("^http://127\\.0\\.0\\.1:%1/art/[0-9a-f]{16}/%2$")
                                      .arg(m_port)
                                      .arg(QRegularExpression::escape(
                                          QString::fromLatin1(QUrl::toPercentEncoding(names[i]))));
            QVERIFY2(QRegularExpression(shape).match(links[i]).hasMatch(), qPrintable(links[i]));
        }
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
        // What a versioned URL names never changes: kept for long, never asked again.
        QCOMPARE(r.headers.value("cache-control"), "public, max-age=31536000, immutable");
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

    // A picture has one URL, the one the answers list (its version in the path): its plain
    // address, an older version, a query added, each leads there, and caches keep that only
    // briefly; a version that is no version is a bad request.
    void redirects_to_the_listed_url_data()
    {
        QTest::addColumn<QByteArray>("target"); // LISTED stands for the URL listed
        QTest::addColumn<int>("status");
        QTest::newRow("plain address") << QByteArray("/art/SLUS_200.62_COV.jpg") << 302;
        QTest::newRow("plain address, a query")
            << QByteArray("/art/SLUS_200.62_COV.jpg?size=big&v=2") << 302;
        QTest::newRow("the listed URL, a query") << QByteArray("LISTED?v=2") << 302;
        QTest::newRow("the listed URL, an empty query") << QByteArray("LISTED?") << 302;
        QTest::newRow("another version")
            << QByteArray("/art/0123456789abcdef/SLUS_200.62_COV.jpg") << 302;
        QTest::newRow("the listed URL") << QByteArray("LISTED") << 200;
        QTest::newRow("a version too short") << QByteArray("/art/0123/SLUS_200.62_COV.jpg") << 400;
        QTest::newRow("a version in capitals")
            << QByteArray("/art/0123456789ABCDEF/SLUS_200.62_COV.jpg") << 400;
        QTest::newRow("a version, no picture of that name")
            << QByteArray("/art/0123456789abcdef/SLUS_200.62_LGO.jpg") << 404;
    }
    void redirects_to_the_listed_url()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const QStringList links = links_of("SLUS_200.62");
        QCOMPARE(links.size(), 2);
        const QByteArray listed = path_of(links[1]);
        QVERIFY(listed.endsWith("/SLUS_200.62_COV.jpg"));
        target.replace("LISTED", listed);
        const Reply r = fetch("GET", target);
        QCOMPARE(r.status, status);
        if (status == 302) {
            QCOMPARE(r.headers.value("location"), listed);
            QCOMPARE(r.headers.value("cache-control"), "public, max-age=60");
        }
        if (status == 200)
            QCOMPARE(r.body, QByteArray("cover-bytes"));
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
        const QByteArray path = picture_path("SLUS_200.62_BG.png");
        const Reply r = fetch("GET", path, headers);
        QCOMPARE(r.status, status);
        QCOMPARE(r.headers.value("content-range"), content_range);
        if (status != 416)
            QCOMPARE(r.body, body);
        QVERIFY(has_valid_date(r));
        // The current validator keeps the range.
        if (status == 206) {
            const QByteArray etag = fetch("HEAD", path).headers.value("etag");
            QCOMPARE(fetch("GET", path, headers + "If-Range: " + etag + "\r\n").body, body);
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
                                                    m_outside.filePath("SLUS_200.62_OUT.jpg")))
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
        const Reply r = exchange(m_port, head);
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
            << QByteArray("GET PICTURE HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
        QTest::newRow("1.1") << QByteArray(
                                    "GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n\r\n")
                             << false;
    }
    void closes_http10()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        request.replace("PICTURE", picture_path("SLUS_200.62_COV.jpg"));
        const Reply r = exchange(m_port, request, 1000);
        QCOMPARE(r.status, 200);
        QVERIFY(has_valid_date(r));
        QCOMPARE(r.closed, closes);
        if (closes)
            QCOMPARE(r.headers.value("connection").toLower(), "close");
    }

    // Headers larger than a connection may hold are refused, and the connection ends.
    void refuses_oversized_headers()
    {
        const QByteArray filler = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        const Reply r = exchange(m_port, "GET /api.php?juego=SLUS_200.62 HTTP/1.1\r\nHost: h\r\n" +
                                             filler.repeated(16) + "\r\n");
        QCOMPARE(r.status, 431);
        QVERIFY(r.closed);
        QCOMPARE(fetch("GET", "/api.php?juego=SLUS_200.62").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestCatalogueServer)
#include "test_catalogue_server.moc"
