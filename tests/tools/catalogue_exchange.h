// Talking to the catalogue server program over loopback, byte for byte, and starting it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

namespace velmora::test {

struct CatalogueReply
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

inline CatalogueReply parse_catalogue_reply(const QByteArray& raw)
{
    CatalogueReply r;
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

// One GET on a connection of its own, read until the server closes it.
inline CatalogueReply catalogue_get(quint16 port, const QByteArray& target,
                                    const QByteArray& extra_headers = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
                 "Connection: close\r\n\r\n");
    QByteArray raw;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        raw += socket.readAll();
    raw += socket.readAll();
    return parse_catalogue_reply(raw);
}

// The path a picture is served at now, as the answers list it (/art/<version>/<name>): where
// its plain address /art/<name> leads; that plain address when it leads nowhere.
inline QByteArray catalogue_picture_path(quint16 port, const QByteArray& name)
{
    const CatalogueReply r = catalogue_get(port, "/art/" + name);
    return r.status == 302 ? r.headers.value("location") : "/art/" + name;
}

// A picture asked for by its plain address, the redirect to its current URL followed.
inline CatalogueReply catalogue_get_picture(quint16 port, const QByteArray& name,
                                            const QByteArray& extra_headers = {})
{
    return catalogue_get(port, catalogue_picture_path(port, name), extra_headers);
}

// Starts the server program with `arguments` (a free port is asked for) and returns its port
// from its first line, or 0; the lines it printed are added to `lines`.
inline quint16 start_catalogue(QProcess& server, const QStringList& arguments, QStringList* lines)
{
    server.setProgram(VELMORA_CATALOGUE_EXE);
    server.setArguments(arguments + QStringList{"--port", "0"});
    server.start();
    if (!server.waitForStarted())
        return 0;
    while (server.waitForReadyRead(10000) || server.canReadLine()) {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            lines->append(line);
            const auto m = QRegularExpression("listening on \\S+:(\\d+)$").match(line);
            if (m.hasMatch())
                return quint16(m.captured(1).toUInt());
        }
    }
    return 0;
}

} // namespace velmora::test
