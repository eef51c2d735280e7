// The folder of pictures and the server program over it that the catalogue server's own tests
// share, and the raw exchanges they make with it over loopback.
#pragma once

#include "tests/tools/catalogue_exchange.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdio>

namespace velmora::test {

struct Reply : CatalogueReply
{
    bool closed = false; // the server ended the connection after the answer
};

inline const QByteArray SECRET = "secret-outside-the-folder";

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline Reply parse(const QByteArray& raw)
{
    Reply r;
    static_cast<CatalogueReply&>(r) = parse_catalogue_reply(raw);
    return r;
}

// Sends `request` as it is and reads until the server closes or is silent for `quiet_ms`.
inline Reply exchange(quint16 port, const QByteArray& request, int quiet_ms = 5000)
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

inline Reply fetch_from(quint16 port, const QByteArray& method, const QByteArray& target,
                        const QByteArray& extra_headers = {})
{
    return exchange(port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              extra_headers + "Connection: close\r\n\r\n");
}

inline bool has_valid_date(const Reply& r)
{
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(r.headers.value("date")),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    date.setTimeSpec(Qt::UTC);
    return date.isValid() && qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 120;
}

// The tests' common ground: pictures of a few games beside what must never be served (a file
// outside the folder, links to it and inside, a hidden file, a text), and the server program
// over them with short limits, logging every request. Each test class starts it in its
// initTestCase and stops it in its cleanupTestCase.
class CatalogueServerTest : public QObject
{
protected:
    QTemporaryDir outside_;
    QString folder_;
    QString log_path_;
    QProcess server_;
    quint16 port_ = 0;

    void start_server()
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

    void stop_server()
    {
        server_.kill();
        server_.waitForFinished();
    }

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
};

} // namespace velmora::test
