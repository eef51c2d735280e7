#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QThread;

namespace velmora::test {

// How the server answers one path.
struct Route
{
    enum class Behaviour
    {
        Respond,           // status line, headers, whole body
        Silent,            // read the request, then never say anything
        HalfBodyThenClose, // announce the whole length, send half the body, close
        HalfBodyThenStall, // announce the whole length, send half the body, then say nothing
        Trickle,           // send the body in `pieces` parts, `delay` apart
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay{0}; // before the answer starts (between parts for Trickle)
    Behaviour behaviour = Behaviour::Respond;
    int pieces = 1;

    static Route ok(const QByteArray& body, const QByteArray& contentType = "application/json");
    static Route withStatus(int status, const QByteArray& body = {});
    static Route redirect(const QByteArray& location, int status = 302);
    static Route silent();
};

// One request as it arrived.
struct ReceivedRequest
{
    QByteArray method;
    QByteArray target;                     // exactly as sent: path and raw query
    QHash<QByteArray, QByteArray> headers; // names lower-cased
};

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system), optionally speaking TLS with
// the test certificate for 127.0.0.1 and localhost. It runs on a thread of its own, so a client
// blocking the test's thread (even in a local event loop) is still answered. Paths without a
// route get 404. Every connection is closed after one answer.
class TestHttpServer
{
public:
    enum class Transport
    {
        Plain,
        Tls
    };

    explicit TestHttpServer(Transport transport = Transport::Plain);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // http(s)://127.0.0.1:<port>, without a trailing slash.
    QString base() const;
    QUrl url(const QString& pathAndQuery) const { return QUrl(base() + pathAndQuery); }

    // Routes match the path alone (the target without its query). Safe while serving.
    void setRoute(const QByteArray& path, const Route& route);

    QList<ReceivedRequest> requests() const;
    QList<QByteArray> targets() const;

    // The PEM of the CA that signed the server's certificate; trust it through Settings.
    static QByteArray caCertificatePem();

    // Used by the serving thread.
    Route routeFor(const QByteArray& path) const;
    void record(const ReceivedRequest& request);

private:
    class Core;

    Transport m_transport;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QByteArray, Route> m_routes;
    QList<ReceivedRequest> m_requests;
    std::unique_ptr<QThread> m_thread;
    Core* m_core = nullptr;
};

} // namespace velmora::test
