// The catalogue server program over loopback while its folder changes: names swapped for
// links, pictures replaced by renaming or cut while sent, pictures added and removed.
#include "tests/tools/catalogue_server_fixture.h"

#include <QElapsedTimer>

#include <csignal>

using namespace velmora::test;

namespace {

// Replaces `path` in one step, as a link to `target` or as a new file, so that a request never
// finds the name missing.
bool swap_in_link(const QString& target, const QString& path)
{
    const QString temporary = path + ".new";
    QFile::remove(temporary);
    return QFile::link(target, temporary) &&
           std::rename(QFile::encodeName(temporary), QFile::encodeName(path)) == 0;
}

} // namespace

class TestCatalogueFiles : public CatalogueServerTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start_server(); }
    void cleanupTestCase() { stop_server(); }

    // A name swapped for a link after indexing, to a file outside the folder or inside it,
    // is never followed, neither before nor after the folder is read again.
    void never_follows_swapped_links_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("forbidden");
        QTest::newRow("outside") << m_outside.filePath("SLUS_200.62_OUT.jpg") << SECRET;
        QTest::newRow("inside") << QStringLiteral("SLUS_200.62_BG.png")
                                << QByteArray("background-bytes");
    }
    void never_follows_swapped_links()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, forbidden);
        const QString name = QStringLiteral("SLUS_300.00_COV.jpg");
        write_file(m_folder + '/' + name, "indexed-bytes");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_300.00").size(), 1, 10000);
        QCOMPARE(fetch_picture(name.toLatin1()).body, QByteArray("indexed-bytes"));
        const QByteArray indexed_path = picture_path(name.toLatin1());

        QVERIFY(swap_in_link(target, m_folder + '/' + name));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500) { // before and after the server reads the folder again
            // By the URL listed before the swap, and by the plain name's redirect.
            for (const Reply& r : {fetch("GET", indexed_path), fetch_picture(name.toLatin1())}) {
                QVERIFY(r.status != 0);
                QVERIFY2(r.status != 200 && !r.body.contains(forbidden), r.body.constData());
            }
        }
        QCOMPARE(links_of("SLUS_300.00").size(), 0);
        QVERIFY(QFile::remove(m_folder + '/' + name));
    }

    // A picture replaced the way the README asks (written elsewhere, renamed over the old one)
    // is served as the new file once the server has seen it, and as nothing else before.
    void serves_a_picture_replaced_by_renaming()
    {
        const QString name = QStringLiteral("SLUS_300.01_COV.jpg");
        write_file(m_folder + '/' + name, "old-picture");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_300.01").size(), 1, 10000);
        write_file(m_outside.filePath("new.jpg"), "the-new-picture");
        QVERIFY(std::rename(QFile::encodeName(m_outside.filePath("new.jpg")),
                            QFile::encodeName(m_folder + '/' + name)) == 0);
        const Reply first = fetch_picture(name.toLatin1());
        if (first.status == 503)
            QCOMPARE(first.headers.value("cache-control"), "no-store");
        else
            QCOMPARE(first.body, QByteArray("the-new-picture"));
        QTRY_COMPARE_WITH_TIMEOUT(fetch_picture(name.toLatin1()).body,
                                  QByteArray("the-new-picture"), 10000);
        QVERIFY(QFile::remove(m_folder + '/' + name));
    }

    // A picture cut after indexing is another picture: its old URL never sends the cut file,
    // its new one sends it with its new length. One cut while being sent ends the connection
    // short of the length announced. Never a 200 whose body is not the file.
    void never_sends_a_lying_picture()
    {
        const QString name = QStringLiteral("SLUS_400.00_COV.jpg");
        const QString path = m_folder + '/' + name;
        write_file(path, QByteArray(1000, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_400.00").size(), 1, 10000);
        for (const qint64 cut : {10, 0}) {
            const QByteArray before = picture_path(name.toLatin1());
            QVERIFY(QFile::resize(path, cut));
            const Reply old = fetch("GET", before);
            QVERIFY2(old.status != 200, old.body.left(100).constData());
            QTRY_COMPARE_WITH_TIMEOUT(fetch_picture(name.toLatin1()).status, 200, 5000);
            const Reply r = fetch_picture(name.toLatin1());
            QCOMPARE(r.headers.value("content-length"), QByteArray::number(cut));
            QCOMPARE(r.body, QByteArray(cut, 'x'));
            QVERIFY(picture_path(name.toLatin1()) != before);
        }

        constexpr qint64 big = 256LL * 1024 * 1024; // more than loopback buffers hold
        QVERIFY(QFile::resize(path, big));
        QTRY_COMPARE_WITH_TIMEOUT(fetch("HEAD", picture_path(name.toLatin1())).status, 200, 5000);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET " + picture_path(name.toLatin1()) + " HTTP/1.1\r\nHost: h\r\n\r\n");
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

    // New pictures are found without a restart: by the folder watch, and on SIGHUP.
    void rereads_the_folder()
    {
        write_file(m_folder + "/SLES_123.45_COV.jpg", "new");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 1, 10000);
        QFile::remove(m_folder + "/SLES_123.45_COV.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLES_123.45").size(), 0, 10000);
        QVERIFY(::kill(pid_t(m_server.processId()), SIGHUP) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(links_of("SLUS_200.62").size(), 2, 10000);
    }
};

QTEST_GUILESS_MAIN(TestCatalogueFiles)
#include "test_catalogue_files.moc"
