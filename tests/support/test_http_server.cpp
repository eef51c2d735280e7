/*
 * A local HTTP or HTTPS server for tests, run on its own thread. Tests register a Route per path
 * from the test thread. Core lives on the server thread: it accepts each connection, parses each
 * request head, records it and asks the owner for its route, then answers as that route's
 * behaviour says: fixed length, chunked, cut in a chunk, ended by closing, trickled in pieces,
 * half a body, or nothing. The routes, the options and the records are shared between the two
 * threads and guarded by m_mutex.
 */
#include "tests/support/test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace velmora::test {

// Off Windows this is always false.
bool running_under_wine()
{
#ifdef Q_OS_WIN
    // Only wine's ntdll exports this.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

namespace {

// A missing certificate ends the test program with qFatal.
QByteArray readCertFile(const char* name)
{
    QFile file(QStringLiteral(VELMORA_TEST_CERTS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("test certificate %s is missing", name);
    return file.readAll();
}

QByteArray reasonPhrase(int status)
{
    // A status not listed here gets the generic phrase "Status".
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

// The framing follows the behaviour: both chunked kinds announce Transfer-Encoding, both
// close-delimited kinds announce no length, and every other kind announces a Content-Length for
// the whole body, even those that send only half of it or trickle it. Only callers that pass
// keepAlive omit Connection: close.
QByteArray responseHead(const Route& route, bool keepAlive = false)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonPhrase(route.status) + "\r\n";
    switch (route.behaviour) {
    case Route::Behaviour::Chunked:
    case Route::Behaviour::ChunkedCut:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Route::Behaviour::CloseDelimited:
    case Route::Behaviour::CloseDelimitedCut:
        break;
    default:
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        break;
    }
    if (!keepAlive)
        head += "Connection: close\r\n";
    // Route headers follow the server's own headers unchecked, so a route can add any header.
    for (const auto& [name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray chunk(const QByteArray& data)
{
    // The size is in lowercase hex: a 26-byte chunk starts with "1a\r\n".
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// The body in `pieces` chunks; empty pieces are left out, since an empty chunk ends the body.
QList<QByteArray> splitBody(const Route& route)
{
    QList<QByteArray> parts;
    const qsizetype size = route.body.size();
    // Piece i spans size*i/pieces to size*(i+1)/pieces: 10 bytes in 3 pieces give 3, 3 and 4
    // bytes. With more pieces than bytes, some pieces are empty: 2 bytes in 3 pieces give 0, 1 and
    // 1, and the empty one is dropped. A count below 1 counts as 1.
    const int pieces = std::max(1, route.pieces);
    for (int i = 0; i < pieces; ++i) {
        const QByteArray part =
            route.body.mid(size * i / pieces, size * (i + 1) / pieces - size * i / pieces);
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts;
}

QByteArray chunkedBody(const Route& route)
{
    QByteArray out;
    for (const QByteArray& part : splitBody(route))
        out += chunk(part);
    // The zero-size chunk and the blank line after it end the body.
    return out + "0\r\n\r\n";
}

QByteArray chunkedCutBody(const Route& route)
{
    const QList<QByteArray> parts = splitBody(route);
    QByteArray out;
    // Every piece but the last is sent whole; the cut falls in the last one.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        out += chunk(parts.at(i));
    // An empty body has no pieces, and the last chunk is then the single byte "x".
    const QByteArray last = parts.value(parts.size() - 1, QByteArray("x"));
    const QByteArray sizeLine = QByteArray::number(last.size(), 16) + "\r\n";
    // AtBoundary sends the last chunk complete but no zero-size chunk; AfterChunkData leaves out
    // the CRLF after the data; InsideChunk sends half the data (2 of 5 bytes); AfterSizeLine sends
    // only the size line. None of them ends the body.
    switch (route.cut) {
    case Route::Cut::AtBoundary:
        return out + sizeLine + last + "\r\n";
    case Route::Cut::AfterChunkData:
        return out + sizeLine + last;
    case Route::Cut::InsideChunk:
        return out + sizeLine + last.left(last.size() / 2);
    case Route::Cut::AfterSizeLine:
        return out + sizeLine;
    }
    return out;
}

// Accepts connections itself, so that a handshake can be held back.
class Listener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    // Gets the raw descriptor of each connection; it must be set before listen(), since it is
    // called unconditionally.
    std::function<void(qintptr)> onIncoming;

protected:
    // No socket is made here; the callback wraps the descriptor itself, which lets TLS begin
    // later.
    void incomingConnection(qintptr handle) override { onIncoming(handle); }
};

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

// Built on ok(), so it carries the Content-Type header too.
Route Route::chunked(const QByteArray& body, int pieces, const QByteArray& contentType)
{
    Route route = ok(body, contentType);
    route.behaviour = Behaviour::Chunked;
    route.pieces = pieces;
    return route;
}

Route Route::chunkedCut(const QByteArray& body, int pieces, Cut cut,
                        std::chrono::milliseconds pauseBeforeCut, const QByteArray& contentType)
{
    Route route = ok(body, contentType);
    route.behaviour = Behaviour::ChunkedCut;
    route.pieces = pieces;
    route.cut = cut;
    route.pauseBeforeCut = pauseBeforeCut;
    return route;
}

Route Route::closeDelimited(const QByteArray& body, const QByteArray& contentType)
{
    Route route = ok(body, contentType);
    route.behaviour = Behaviour::CloseDelimited;
    return route;
}

Route Route::trickle(const QByteArray& body, int pieces, std::chrono::milliseconds delay,
                     const QByteArray& contentType)
{
    Route route = ok(body, contentType);
    route.behaviour = Behaviour::Trickle;
    route.pieces = pieces;
    route.delay = delay;
    return route;
}

// No head is added: the bytes are the whole response, sent piece by piece.
Route Route::rawTrickle(const QByteArray& raw, int pieces, std::chrono::milliseconds delay)
{
    Route route;
    route.body = raw;
    route.behaviour = Behaviour::RawTrickle;
    route.pieces = pieces;
    route.delay = delay;
    return route;
}

// Lives on the server's thread; everything it does happens there.
class TestHttpServer::Core : public QObject
{
public:
    Core(TestHttpServer* owner, Transport transport) : m_owner(owner), m_transport(transport) {}

    // Port 0 lets the system choose a free port; 0 is returned when listening fails. Under TLS the
    // server uses the test certificate and key and asks the peer for no certificate.
    quint16 start()
    {
        if (m_transport == Transport::Tls) {
            m_tls = QSslConfiguration::defaultConfiguration();
            m_tls.setLocalCertificate(QSslCertificate(readCertFile("server.crt"), QSsl::Pem));
            m_tls.setPrivateKey(QSslKey(readCertFile("server.key"), QSsl::Rsa, QSsl::Pem));
            m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        // The listener is a child of Core, so stop() deletes it.
        auto* listener = new Listener(this);
        listener->onIncoming = [this](qintptr handle) {
            accept(handle);
        };
        m_server = listener;
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

    // Runs on the server thread. Every socket and the listener were created with Core as parent,
    // so deleting the children closes them all.
    void stop()
    {
        // Children (the listening server and every open socket) go with the thread's objects.
        const auto children = this->children();
        for (QObject* child : children)
            delete child;
        m_server = nullptr;
    }

private:
    // What the server knows of one connection.
    struct Connection
    {
        // Bytes received but not yet taken as a request head.
        QByteArray buffer;
        bool busy = false; // a request is being answered
        bool done = false; // nothing more is answered; later bytes are dropped
        // Responses completed on this connection; nonzero only with keep-alive.
        int answered = 0;
    };

    // Each connection is counted, even one whose setup fails next. The handshake delay holds back
    // TLS encryption, or serving on a plain connection; until then the client's bytes wait in the
    // socket.
    void accept(qintptr handle)
    {
        m_owner->countConnection();
        const std::chrono::milliseconds delay = m_owner->handshakeDelay();
        if (m_transport == Transport::Tls) {
            auto* socket = new QSslSocket(this);
            socket->setSslConfiguration(m_tls);
            if (!socket->setSocketDescriptor(handle)) {
                delete socket;
                return;
            }
            // A TLS connection is served only after its handshake succeeds; an error or a
            // disconnect deletes the socket.
            QObject::connect(socket, &QSslSocket::encrypted, this,
                             [this, socket] { serve(socket); });
            QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                             &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The timer belongs to the socket, so it never fires on a socket already deleted.
            QTimer::singleShot(delay, socket, [socket] { socket->startServerEncryption(); });
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(delay, socket, [this, socket] { serve(socket); });
    }

    void serve(QTcpSocket* socket)
    {
        // The state entry exists before any read, since readRequest and nextRequest look the
        // socket up.
        m_state.insert(socket, Connection{});
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { readRequest(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A later socket may get the same address; it must start with a clean slate.
        QObject::connect(socket, &QObject::destroyed, this,
                         [this, socket] { m_state.remove(socket); });
        // Bytes that came during the delay or with the handshake may already have signalled
        // readyRead with no slot connected, so they are read now.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }

    void readRequest(QTcpSocket* socket)
    {
        Connection& connection = m_state[socket];
        const QByteArray bytes = socket->readAll();
        // Once the connection is done, bytes are still read out of the socket but thrown away.
        if (!connection.done)
            connection.buffer += bytes;
        nextRequest(socket);
    }

    void nextRequest(QTcpSocket* socket)
    {
        Connection& connection = m_state[socket];
        // One request at a time: pipelined heads wait in the buffer until answer() has finished
        // and calls this again.
        if (connection.busy || connection.done)
            return;
        const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;

        // Lines are split on LF; trimming later removes each CR.
        const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
        connection.buffer.remove(0, end + 4);
        const bool keepAlive = m_owner->keepAlive();
        // With OnNextRequest, a second request on a kept-alive connection is neither recorded nor
        // answered: the connection is closed instead.
        if (keepAlive && connection.answered > 0 &&
            m_owner->idleClose() == IdleClose::OnNextRequest) {
            connection.done = true;
            socket->disconnectFromHost();
            return;
        }

        // The request line gives the method and the target; missing parts stay empty.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        ReceivedRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // Header names are lowercased, and a line without a colon, or one that starts with a
        // colon, is skipped.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        m_owner->record(request);
        // Without keep-alive the connection is marked done here, so no later head on this socket
        // is parsed.
        if (keepAlive)
            connection.busy = true;
        else
            connection.done = true;

        // The route is looked up after recording, so a silent route still appears in requests().
        const Route route = m_owner->routeFor(request.target);
        // Silent: nothing is sent, the connection stays open, and busy or done stays set, so no
        // later request on it is answered.
        if (route.behaviour == Route::Behaviour::Silent)
            return;
        // Both trickle kinds ignore keep-alive and close after the last piece; only Trickle sends
        // a head first, at once.
        if (route.behaviour == Route::Behaviour::Trickle ||
            route.behaviour == Route::Behaviour::RawTrickle) {
            if (route.behaviour == Route::Behaviour::Trickle)
                socket->write(responseHead(route));
            sendPiece(socket, route, 0);
            return;
        }
        // The route is copied into the timer, so a setRoute during the delay does not change an
        // answer already chosen.
        QTimer::singleShot(route.delay, socket,
                           [this, socket, route, keepAlive] { answer(socket, route, keepAlive); });
    }

    void answer(QTcpSocket* socket, const Route& route, bool keepAlive)
    {
        switch (route.behaviour) {
        // The head announces the full length, but only the first half goes out (2 of 5 bytes)
        // before the close.
        case Route::Behaviour::HalfBodyThenClose:
            socket->write(responseHead(route) + route.body.left(route.body.size() / 2));
            socket->flush();
            socket->disconnectFromHost();
            return;
        // Half the body, then the connection stays open with nothing more sent; busy or done is
        // never cleared.
        case Route::Behaviour::HalfBodyThenStall:
            socket->write(responseHead(route) + route.body.left(route.body.size() / 2));
            socket->flush();
            return;
        case Route::Behaviour::ChunkedCut:
            socket->write(responseHead(route, keepAlive) + chunkedCutBody(route));
            socket->flush();
            // The close waits for pauseBeforeCut; only the disconnect is delayed, not the bytes.
            QTimer::singleShot(route.pauseBeforeCut, socket,
                               [socket] { socket->disconnectFromHost(); });
            return;
        case Route::Behaviour::CloseDelimited:
            socket->write(responseHead(route) + route.body);
            // The body ends with an orderly close, which is the only way the client learns its
            // end.
            socket->disconnectFromHost();
            return;
        case Route::Behaviour::CloseDelimitedCut:
            socket->write(responseHead(route) + route.body);
            // An abrupt drop in place of an orderly close.
            abortOnceSent(socket);
            return;
        case Route::Behaviour::Chunked:
            socket->write(responseHead(route, keepAlive) + chunkedBody(route));
            break;
        default:
            socket->write(responseHead(route, keepAlive) + route.body);
            break;
        }
        // Only fixed-length and fully chunked answers reach this point.
        if (!keepAlive) {
            socket->disconnectFromHost();
            return;
        }
        Connection& connection = m_state[socket];
        connection.busy = false;
        ++connection.answered;
        // AfterAnswer closes after the first response, even though keep-alive was announced.
        if (m_owner->idleClose() == IdleClose::AfterAnswer) {
            connection.done = true;
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        // Picks up a pipelined head that is already in the buffer.
        nextRequest(socket);
    }

    // Drops the connection under TLS, so that no close_notify goes out, once every byte written
    // has left; an abort drops whatever is still buffered.
    static void abortOnceSent(QTcpSocket* socket)
    {
        socket->flush();
        const auto* tls = qobject_cast<QSslSocket*>(socket);
        // Polls every 5 ms until both the plain buffer and, under TLS, the encrypted buffer are
        // empty.
        if (socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0)) {
            QTimer::singleShot(5, socket, [socket] { abortOnceSent(socket); });
            return;
        }
        socket->abort();
    }

    // Piece `index` of `route.pieces` now, the next one `route.delay` later.
    static void sendPiece(QTcpSocket* socket, const Route& route, int index)
    {
        const qsizetype size = route.body.size();
        // The same slicing as splitBody, but an empty piece is still written and still takes its
        // turn in the schedule.
        const qsizetype from = size * index / route.pieces;
        const qsizetype to = size * (index + 1) / route.pieces;
        socket->write(route.body.mid(from, to - from));
        socket->flush();
        // After the last piece the connection is closed, whatever the keep-alive setting.
        if (index + 1 >= route.pieces) {
            socket->disconnectFromHost();
            return;
        }
        // Each step copies the route, so it does not depend on the caller's copy outliving it.
        QTimer::singleShot(route.delay, socket,
                           [socket, route, index] { sendPiece(socket, route, index + 1); });
    }

    TestHttpServer* m_owner;
    Transport m_transport;
    QSslConfiguration m_tls;
    QTcpServer* m_server = nullptr;
    // Keyed by the socket's address; serve() removes the entry when the socket is destroyed.
    QHash<QTcpSocket*, Connection> m_state;
};

// Core has no parent, so it can be moved to the new thread. The blocking call runs start() there
// and waits, so m_port is set (0 if listening failed) by the time the constructor returns.
TestHttpServer::TestHttpServer(Transport transport)
    : m_transport(transport), m_thread(std::make_unique<QThread>())
{
    m_core = new Core(this, transport);
    m_core->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->start(); }, Qt::BlockingQueuedConnection);
}

// moveToThread must run on Core's own thread, so stop() and the move back happen there; then the
// thread is stopped and Core is deleted on this thread.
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
    // Always the loopback address, which is where start() listens.
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}

// A path's route is replaced as a whole and takes effect for requests parsed after the call.
void TestHttpServer::setRoute(const QByteArray& path, const Route& route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, route);
}

// A copy taken under the lock, since the server thread appends while tests read.
QList<ReceivedRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Targets in the order the requests were recorded.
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

// The exact target is tried first, then the part before '?'; "/a?x=1" uses the route for "/a"
// unless "/a?x=1" has one of its own. With neither, the answer is 404 "no route".
Route TestHttpServer::routeFor(const QByteArray& target) const
{
    QMutexLocker lock(&m_mutex);
    if (const auto exacta = m_routes.constFind(target); exacta != m_routes.cend())
        return *exacta;
    return m_routes.value(target.split('?').value(0), Route::withStatus(404, "no route"));
}

void TestHttpServer::record(const ReceivedRequest& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void TestHttpServer::setKeepAlive(bool on, IdleClose idleClose)
{
    QMutexLocker lock(&m_mutex);
    m_keepAlive = on;
    m_idleClose = idleClose;
}

void TestHttpServer::setHandshakeDelay(std::chrono::milliseconds delay)
{
    QMutexLocker lock(&m_mutex);
    m_handshakeDelay = delay;
}

int TestHttpServer::connectionsAccepted() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

// This and the getters below are called from the server thread, hence the lock.
void TestHttpServer::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
}

bool TestHttpServer::keepAlive() const
{
    QMutexLocker lock(&m_mutex);
    return m_keepAlive;
}

TestHttpServer::IdleClose TestHttpServer::idleClose() const
{
    QMutexLocker lock(&m_mutex);
    return m_idleClose;
}

std::chrono::milliseconds TestHttpServer::handshakeDelay() const
{
    QMutexLocker lock(&m_mutex);
    return m_handshakeDelay;
}

} // namespace velmora::test
