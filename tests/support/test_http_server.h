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
        Chunked,           // the body as `pieces` chunks and the last chunk: a whole answer
        ChunkedCut,        // the body as `pieces` chunks, the last one cut as `cut` says, and
                           // no last chunk; the connection closes after `pauseBeforeCut`
        CloseDelimited,    // no length and no chunks: the body, then close
        CloseDelimitedCut, // the same, but over TLS the connection ends without close_notify
        RawTrickle,        // `body` as it is, with no status line or header of ours, in
                           // `pieces` parts `delay` apart, then close
    };

    // Where a ChunkedCut answer stops within its final data chunk.
    enum class Cut
    {
        AtBoundary,     // after the whole chunk and its line end: every byte of the body is there
        AfterChunkData, // after the chunk's data, before its line end
        InsideChunk,    // halfway through the chunk's data
        AfterSizeLine,  // after the chunk's size line
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay{0}; // before the answer starts (between parts for Trickle)
    Behaviour behaviour = Behaviour::Respond;
    int pieces = 1;
    Cut cut = Cut::AtBoundary;
    // ChunkedCut: everything goes out at once, then the server waits this long before closing.
    std::chrono::milliseconds pauseBeforeCut{0};

    static Route ok(const QByteArray& body, const QByteArray& contentType = "application/json");
    static Route withStatus(int status, const QByteArray& body = {});
    static Route redirect(const QByteArray& location, int status = 302);
    static Route silent();
    static Route chunked(const QByteArray& body, int pieces,
                         const QByteArray& contentType = "image/png");
    static Route chunkedCut(const QByteArray& body, int pieces, Cut cut,
                            std::chrono::milliseconds pauseBeforeCut = {},
                            const QByteArray& contentType = "image/png");
    static Route closeDelimited(const QByteArray& body,
                                const QByteArray& contentType = "image/png");
    // A 200 whose body goes out in `pieces` parts, `delay` apart.
    static Route trickle(const QByteArray& body, int pieces, std::chrono::milliseconds delay,
                         const QByteArray& contentType = "image/png");
    // `raw` bytes as they stand (status line and headers included), in `pieces` parts `delay`
    // apart, then the connection closes.
    static Route rawTrickle(const QByteArray& raw, int pieces, std::chrono::milliseconds delay);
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
// route get 404. Every connection is closed after one answer, unless keep-alive is switched on.
class TestHttpServer
{
public:
    enum class Transport
    {
        Plain,
        Tls
    };

    // What a keep-alive server does with a connection that has had its answer.
    enum class IdleClose
    {
        Never,         // waits for the next request
        AfterAnswer,   // closes it right after the answer, without announcing it
        OnNextRequest, // takes the next request, then closes without answering or recording it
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

    // A route matches a target exactly as sent (path and query), else its path alone (the
    // target without its query). Safe while serving.
    void setRoute(const QByteArray& path, const Route& route);

    QList<ReceivedRequest> requests() const;
    QList<QByteArray> targets() const;

    // Answers without "Connection: close" and serves further requests on the same connection.
    // Routes that cut, stall or close keep doing so. Set before the requests of interest.
    void setKeepAlive(bool on, IdleClose idleClose = IdleClose::Never);

    // Waits this long before each new connection's TLS handshake (before reading from it in
    // plain text): a stand-in for a distant server.
    void setHandshakeDelay(std::chrono::milliseconds delay);

    // Connections accepted since the server started.
    int connectionsAccepted() const;

    // The PEM of the CA that signed the server's certificate; trust it through Settings.
    static QByteArray caCertificatePem();

    // Used by the serving thread.
    Route routeFor(const QByteArray& target) const;
    void record(const ReceivedRequest& request);
    void countConnection();
    bool keepAlive() const;
    IdleClose idleClose() const;
    std::chrono::milliseconds handshakeDelay() const;

private:
    class Core;

    Transport m_transport;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QByteArray, Route> m_routes;
    QList<ReceivedRequest> m_requests;
    bool m_keepAlive = false;
    IdleClose m_idleClose = IdleClose::Never;
    std::chrono::milliseconds m_handshakeDelay{0};
    int m_connections = 0;
    std::unique_ptr<QThread> m_thread;
    Core* m_core = nullptr;
};

// True when the tests run under wine rather than on Windows itself. This server would need
// wine's Schannel to act as a TLS server inside the test program, which it cannot; and the
// program trusts its CA only through Settings::extra_ca_certificates, which Qt's Schannel
// back-end does not use. The Windows program's HTTPS runs under wine in
// tests/net/test_https_host_server.cpp instead, against servers on the machine's side.
bool running_under_wine();

} // namespace velmora::test

// Skips the running case (HTTPS against TestHttpServer) where TLS to it cannot work.
#define VELMORA_SKIP_UNUSABLE_TLS_SERVER()                                                         \
    do {                                                                                           \
        if (velmora::test::running_under_wine())                                                   \
            QSKIP("wine's Schannel cannot be the TLS server inside the test program; runs on "     \
                  "Linux (test_https_host_server covers HTTPS under wine)");                       \
    } while (false)
