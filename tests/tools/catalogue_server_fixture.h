// The folder of pictures and the server program over it that the catalogue server's own tests
// share, and the raw exchanges they make with it over loopback.
#pragma once

#include "tests/tools/catalogue_exchange.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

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

// A free port on 127.0.0.1 for a program that cannot be asked to pick one itself.
inline quint16 free_loopback_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// nginx as Debian installs it, started by a test on a loopback port with a prefix, configuration
// and temporary folders of its own, as one process without workers (so that stopping the
// process the test started stops all of it: no pid file is ever read). Stopped when it goes.
class TestNginx
{
public:
    static QString executable()
    {
        return QStandardPaths::findExecutable(
            "nginx", {"/usr/sbin", "/usr/local/sbin", "/usr/bin", "/usr/local/bin"});
    }

    ~TestNginx() { stop(); }

    QString folder() const { return m_dir.path(); }
    quint16 port() const { return m_port; }
    QByteArray error_log() const
    {
        QFile log(m_dir.filePath("error.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Starts nginx with `http` inside its http block; `http` listens on LISTEN_PORT, replaced
    // by a free port. Empty when it answers, else why not.
    QString start(QByteArray http)
    {
        if (!m_dir.isValid())
            return "no temporary folder";
        m_port = free_loopback_port();
        const QByteArray d = m_dir.path().toUtf8();
        http.replace("LISTEN_PORT", QByteArray::number(m_port));
        const QByteArray config = "daemon off; master_process off; pid " + d +
                                  "/nginx.pid;\n"
                                  "error_log " +
                                  d +
                                  "/error.log;\n"
                                  "events { worker_connections 4096; }\n"
                                  "http {\n"
                                  "  access_log off;\n"
                                  "  client_body_temp_path " +
                                  d + "/body; proxy_temp_path " + d +
                                  "/proxy;\n  fastcgi_temp_path " + d + "/fcgi; uwsgi_temp_path " +
                                  d + "/uwsgi; scgi_temp_path " + d + "/scgi;\n" + http + "\n}\n";
        QFile file(m_dir.filePath("nginx.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return "cannot write nginx.conf";
        file.close();
        m_process.setProgram(executable());
        m_process.setArguments({"-p", m_dir.path(), "-c", m_dir.filePath("nginx.conf"), "-e",
                                m_dir.filePath("error.log")});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted())
            return "nginx did not start";
        QElapsedTimer waited;
        waited.start();
        while (m_process.state() == QProcess::Running && waited.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200))
                return {};
            QTest::qWait(50);
        }
        return "nginx does not answer: " + QString::fromUtf8(m_process.readAll() + error_log());
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// The nginx set-up of the README as written, for the server on `server_port`: its cache zone
// (kept in `cache_folder`), its upstream and its `location` block, in a server block that
// listens on LISTEN_PORT (see TestNginx) without TLS or server names. Empty when the README
// does not hold them.
inline QByteArray readme_nginx(quint16 server_port, const QString& cache_folder)
{
    QFile readme(VELMORA_README);
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = readme.readAll().split('\n');
    QByteArray block;
    qsizetype at = 0;
    while (at < lines.size() && !lines[at].contains("velmora-art.conf"))
        ++at;
    for (++at; at < lines.size() && (lines[at].isEmpty() || lines[at].startsWith("    ")); ++at)
        block += lines[at].mid(4) + '\n';
    const QString text = QString::fromUtf8(block);
    const auto part = [&](const char* pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption |
                                               QRegularExpression::DotMatchesEverythingOption)
            .match(text)
            .captured(0)
            .toUtf8();
    };
    const QByteArray cache = part("^proxy_cache_path[^;]*;");
    const QByteArray upstream = part("^upstream\\s+\\w+\\s*\\{.*?^\\}");
    const QByteArray location = part("^    location / \\{.*?^    \\}");
    if (cache.isEmpty() || upstream.isEmpty() || location.isEmpty())
        return {};
    QByteArray http = cache + '\n' + upstream + "\nserver {\n    listen 127.0.0.1:LISTEN_PORT;\n" +
                      location + "\n}\n";
    http.replace("/var/cache/nginx/velmora", cache_folder.toUtf8());
    http.replace("127.0.0.1:8080", "127.0.0.1:" + QByteArray::number(server_port));
    return http;
}

// GETs of all `targets` at once, each on a connection of its own opened together; the status
// of each (0: no answer) and its body.
inline QList<Reply> concurrent_gets(quint16 port, const QList<QByteArray>& targets,
                                    int timeout_ms = 60000)
{
    struct Pending
    {
        std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
        QByteArray raw;
        bool done = false;
    };
    std::vector<Pending> pending(size_t(targets.size()));
    qsizetype left = targets.size();
    QEventLoop loop;
    const auto complete = [](const QByteArray& raw) {
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const auto m = QRegularExpression("(?i)\r\ncontent-length:\\s*(\\d+)")
                           .match(QString::fromLatin1(raw.left(end)));
        return !m.hasMatch() || raw.size() - end - 4 >= m.captured(1).toLongLong();
    };
    for (qsizetype i = 0; i < targets.size(); ++i) {
        Pending& p = pending[size_t(i)];
        QTcpSocket* socket = p.socket.get();
        const auto finish = [&, i] {
            Pending& q = pending[size_t(i)];
            if (q.done)
                return;
            q.done = true;
            if (--left == 0)
                loop.quit();
        };
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket, target = targets[i]] {
            socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, i, socket, finish] {
            pending[size_t(i)].raw += socket->readAll();
            if (complete(pending[size_t(i)].raw))
                finish();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, finish);
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, finish);
    }
    for (Pending& p : pending)
        p.socket->connectToHost(QHostAddress::LocalHost, port);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    if (left > 0)
        loop.exec();
    QList<Reply> replies;
    for (Pending& p : pending) {
        replies << parse(p.raw);
        p.socket->abort();
    }
    return replies;
}

// The tests' common ground: pictures of a few games beside what must never be served (a file
// outside the folder, links to it and inside, a hidden file, a text), and the server program
// over them with short limits, logging every request. Each test class starts it in its
// initTestCase and stops it in its cleanupTestCase.
class CatalogueServerTest : public QObject
{
protected:
    QTemporaryDir m_outside;
    QString m_folder;
    QString m_log_path;
    QProcess m_server;
    quint16 m_port = 0;

    void start_server()
    {
        QVERIFY(m_outside.isValid());
        write_file(m_outside.filePath("SLUS_200.62_OUT.jpg"), SECRET);
        m_folder = m_outside.filePath("art");
        QVERIFY(QDir().mkpath(m_folder));
        write_file(m_folder + "/SLUS_200.62_COV.jpg", "cover-bytes");
        write_file(m_folder + "/SLUS_200.62_BG.png", "background-bytes");
        write_file(m_folder + "/SLUS_2006.23_COV.jpg", "longer code");
        write_file(m_folder + "/SLUS_200.62.txt", "not a picture");
        write_file(m_folder + "/.SLUS_200.62_HIDDEN.jpg", "hidden");
        write_file(m_folder + "/SCES_500.01_Nombre con espacio.jpg", "spaced");
        QVERIFY(QFile::link(m_outside.filePath("SLUS_200.62_OUT.jpg"),
                            m_folder + "/SLUS_200.62_LINK.jpg"));
        QVERIFY(QFile::link("SLUS_200.62_COV.jpg", m_folder + "/SLUS_200.62_SAME.jpg"));

        // Short limits, so that the tests of slow and idle clients take seconds.
        m_log_path = m_outside.filePath("server.log");
        m_server.setProgram(VELMORA_CATALOGUE_EXE);
        m_server.setArguments({m_folder, "--port", "0", "--verbose", "--header-timeout", "1",
                               "--idle-timeout", "3", "--header-limit", "8192", "--threads", "2"});
        m_server.setStandardErrorFile(m_log_path);
        m_server.start();
        QVERIFY(m_server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 10000);
        const QString line = QString::fromUtf8(m_server.readLine());
        const auto m = QRegularExpression(":(\\d+)/api").match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        m_port = quint16(m.captured(1).toUInt());
    }

    void stop_server()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

    Reply fetch(const QByteArray& method, const QByteArray& target,
                const QByteArray& extra_headers = {})
    {
        return fetch_from(m_port, method, target, extra_headers);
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
        QFile log(m_log_path);
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        return int(log.readAll().count("GET " + target + ' '));
    }

    QByteArray path_of(const QString& link)
    {
        return QUrl(link).path(QUrl::FullyEncoded).toLatin1();
    }

    // Where a picture is served now (see catalogue_picture_path).
    QByteArray picture_path(const QByteArray& name) { return catalogue_picture_path(m_port, name); }

    // A picture by its plain address, the redirect to its current URL followed.
    Reply fetch_picture(const QByteArray& name, const QByteArray& extra_headers = {})
    {
        return fetch("GET", picture_path(name), extra_headers);
    }
};

} // namespace velmora::test
