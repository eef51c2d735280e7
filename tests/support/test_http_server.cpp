#include "tests/support/test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace velmora::test {

namespace {

QByteArray readCertFile(const char* name)
{
    QFile file(QStringLiteral(VELMORA_TEST_CERTS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("test certificate %s is missing", name);
    return file.readAll();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray responseHead(const Route& route)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonPhrase(route.status) + "\r\n";
    head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace

Route Route::ok(const QByteArray& body, const QByteArray& contentType)
{
    Route route;
    route.body = body;
    route.headers.append({"Content-Type", contentType});
    return route;
}

Route Route::withStatus(int status, const QByteArray& body)
{
    Route route;
    route.status = status;
    route.body = body;
    return route;
}

Route Route::redirect(const QByteArray& location, int status)
{
    Route route;
    route.status = status;
    route.headers.append({"Location", location});
    return route;
}

Route Route::silent()
{
    Route route;
    route.behaviour = Behaviour::Silent;
    return route;
}

// Lives on the server's thread; everything it does happens there.
class TestHttpServer::Core : public QObject
{
public:
    Core(TestHttpServer* owner, Transport transport) : m_owner(owner), m_transport(transport) {}

    quint16 start()
    {
        if (m_transport == Transport::Tls) {
            auto* server = new QSslServer(this);
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(readCertFile("server.crt"), QSsl::Pem));
            tls.setPrivateKey(QSslKey(readCertFile("server.key"), QSsl::Rsa, QSsl::Pem));
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(tls);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
                         [this] { acceptPending(); });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

    void stop()
    {
        // Children (the listening server and every open socket) go with the thread's objects.
        const auto children = this->children();
        for (QObject* child : children)
            delete child;
        m_server = nullptr;
    }

private:
    void acceptPending()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { readRequest(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A later socket may get the same address; it must start with a clean slate.
            QObject::connect(socket, &QObject::destroyed, this, [this, socket] {
                m_buffers.remove(socket);
                m_answered.remove(socket);
            });
            if (socket->bytesAvailable() > 0)
                readRequest(socket);
        }
    }

    void readRequest(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        if (buffer.isNull())
            buffer = "";
        if (m_answered.contains(socket)) {
            socket->readAll();
            return;
        }
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;

        m_answered.insert(socket);
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        m_buffers.remove(socket);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        ReceivedRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        m_owner->record(request);

        const QByteArray path = request.target.split('?').value(0);
        const Route route = m_owner->routeFor(path);
        if (route.behaviour == Route::Behaviour::Silent)
            return;
        if (route.behaviour == Route::Behaviour::Trickle) {
            socket->write(responseHead(route));
            sendPiece(socket, route, 0);
            return;
        }
        QTimer::singleShot(route.delay, socket, [socket, route] { answer(socket, route); });
    }

    static void answer(QTcpSocket* socket, const Route& route)
    {
        switch (route.behaviour) {
        case Route::Behaviour::HalfBodyThenClose:
            socket->write(responseHead(route) + route.body.left(route.body.size() / 2));
            socket->flush();
            socket->disconnectFromHost();
            return;
        case Route::Behaviour::HalfBodyThenStall:
            socket->write(responseHead(route) + route.body.left(route.body.size() / 2));
            socket->flush();
            return;
        default:
            socket->write(responseHead(route) + route.body);
            socket->disconnectFromHost();
            return;
        }
    }

    // Piece `index` of `route.pieces` now, the next one `route.delay` later.
    static void sendPiece(QTcpSocket* socket, const Route& route, int index)
    {
        const qsizetype size = route.body.size();
        const qsizetype from = size * index / route.pieces;
        const qsizetype to = size * (index + 1) / route.pieces;
        socket->write(route.body.mid(from, to - from));
        socket->flush();
        if (index + 1 >= route.pieces) {
            socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(route.delay, socket,
                           [socket, route, index] { sendPiece(socket, route, index + 1); });
    }

    TestHttpServer* m_owner;
    Transport m_transport;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QSet<QTcpSocket*> m_answered;
};

TestHttpServer::TestHttpServer(Transport transport)
    : m_transport(transport), m_thread(std::make_unique<QThread>())
{
    m_core = new Core(this, transport);
    m_core->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->start(); }, Qt::BlockingQueuedConnection);
}

TestHttpServer::~TestHttpServer()
{
    QThread* home = QThread::currentThread();
    QMetaObject::invokeMethod(
        m_core,
        [this, home] {
            m_core->stop();
            m_core->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_core;
}

QString TestHttpServer::base() const
{
    const QString scheme =
        m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}

void TestHttpServer::setRoute(const QByteArray& path, const Route& route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, route);
}

QList<ReceivedRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<QByteArray> TestHttpServer::targets() const
{
    QList<QByteArray> result;
    for (const ReceivedRequest& request : requests())
        result.append(request.target);
    return result;
}

QByteArray TestHttpServer::caCertificatePem()
{
    return readCertFile("ca.crt");
}

Route TestHttpServer::routeFor(const QByteArray& path) const
{
    QMutexLocker lock(&m_mutex);
    return m_routes.value(path, Route::withStatus(404, "no route"));
}

void TestHttpServer::record(const ReceivedRequest& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

} // namespace velmora::test
