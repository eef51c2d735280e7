#include "tools/catalogue_server/server.h"

#include "tools/catalogue_server/answer.h"
#include "tools/catalogue_server/server_support.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::catalogue {

// Where the current request of a connection stands, as the library calls about it.
enum class RequestState
{
    ReadingHeaders, // its request line is in, its headers are being read
    HeadersIn,      // headers in and no body: answered on the library's next call
    Answered,       // its answer is queued
};

// What the server keeps of one TCP connection, from its start to its end.
struct Server::Connection
{
    int socket = -1;
    QByteArray target; // the request-target of the current request, as sent
    RequestState state = RequestState::ReadingHeaders;
    // Let in over a limit to be told so: its request is answered 503 and the connection ends.
    WaitingConnections::Admission admission = WaitingConnections::Admission::Admitted;
};

Server::Server(Index& index, Settings settings) : m_index(index), m_settings(std::move(settings))
{
    m_base_url = m_settings.base_url;
    while (m_base_url.endsWith(QLatin1Char('/')))
        m_base_url.chop(1);
    // A base that carries a path (a server behind a proxy under /catalogue) keeps it in the
    // redirects too, as in the links.
    m_base_path = QUrl(m_base_url).path(QUrl::FullyEncoded).toUtf8();
}

Server::~Server()
{
    stop();
}

QString Server::base_url() const
{
    std::lock_guard lock(m_base_url_mutex);
    return m_base_url;
}

// ---- The library's callbacks -------------------------------------------------------------

struct ServerCallbacks
{
    static Server::Connection* connection_of(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Server::Connection*>(info->socket_context) : nullptr;
    }

    // The peer's address bytes, without its port: what one client's connections share.
    static std::string address_of(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (!info || !info->client_addr)
            return {};
        const sockaddr* peer = info->client_addr;
        if (peer->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
            return std::string(reinterpret_cast<const char*>(in6->sin6_addr.s6_addr), 16);
        }
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(peer);
        return std::string(reinterpret_cast<const char*>(&in4->sin_addr.s_addr), 4);
    }

    static void notify_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                  MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<Server*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Server::Connection;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->socket = info ? info->connect_fd : -1;
            *socket_context = c;
            if (c->socket >= 0) {
                const std::string address = address_of(connection);
                c->admission = server->m_deadlines->opened(connection, c->socket, address);
                server->say_refusal(c->admission, address);
            }
        } else {
            server->m_deadlines->closed(connection);
            delete static_cast<Server::Connection*>(*socket_context);
            *socket_context = nullptr;
        }
    }

    // Called with the request line, before the headers: keeps the target exactly as sent.
    static void* request_line(void* /*cls*/, const char* uri, MHD_Connection* connection)
    {
        Server::Connection* c = connection_of(connection);
        if (c) {
            c->target = QByteArray(uri);
            c->state = RequestState::ReadingHeaders;
        }
        return c;
    }

    static void completed(void* cls, MHD_Connection* connection, void** request_context,
                          MHD_RequestTerminationCode /*why*/)
    {
        auto* server = static_cast<Server*>(cls);
        auto* c = static_cast<Server::Connection*>(*request_context);
        // The next request may come after an idle wait, then needs its headers in time.
        if (c && c->socket >= 0)
            server->m_deadlines->waiting(connection, c->socket,
                                         server->m_settings.limits.idle_seconds);
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* /*url*/,
                             const char* method, const char* version, const char* /*upload*/,
                             size_t* upload_size, void** request_context)
    {
        auto* server = static_cast<Server*>(cls);
        auto* c = static_cast<Server::Connection*>(*request_context);
        if (!c)
            return MHD_NO;
        // The first call comes with the headers. A body is refused there, before any of it
        // is read: answering on this first call also makes the library close the connection
        // instead of draining the body. Other requests are answered on the second call, as
        // an answer queued on the first one would end a kept-alive connection.
        switch (c->state) {
        case RequestState::ReadingHeaders:
            server->m_deadlines->arrived(connection);
            if (!has_body(connection) && c->admission == WaitingConnections::Admission::Admitted) {
                c->state = RequestState::HeadersIn;
                return MHD_YES;
            }
            break;
        case RequestState::HeadersIn:
            if (*upload_size == 0)
                break;
            [[fallthrough]]; // body bytes that its headers did not announce
        case RequestState::Answered:
            *upload_size = 0; // dropped unread: the answer stands
            return MHD_YES;
        }
        c->state = RequestState::Answered;
        QElapsedTimer timer;
        timer.start();

        Answer a;
        if (c->admission != WaitingConnections::Admission::Admitted) {
            // Over a limit: told so, and when to come again, rather than cut off unanswered
            // (a proxy in front would make that a 502).
            a = error_answer(MHD_HTTP_SERVICE_UNAVAILABLE,
                             c->admission == WaitingConnections::Admission::OverPerAddress
                                 ? "Too many connections from your address"
                                 : "Too many connections",
                             CACHE_NEVER);
            a.add(MHD_HTTP_HEADER_RETRY_AFTER, "1");
            a.close = true;
        } else if (has_body(connection)) {
            a = error_answer(MHD_HTTP_CONTENT_TOO_LARGE, "Request bodies are not accepted",
                             CACHE_NEVER);
            a.close = true;
        } else {
            a = server->answer(connection, QByteArray(method), c->target);
        }
        if (qstrcmp(version, MHD_HTTP_VERSION_1_1) != 0)
            a.close = true;
        const MHD_Result queued = queue(connection, a);

        if (server->m_settings.verbose) {
            const QByteArray line = printable(QByteArray(method) + ' ' + c->target) + ' ' +
                                    QByteArray::number(a.status) + ' ' +
                                    QByteArray::number(timer.nsecsElapsed() / 1000) + " us\n";
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        }
        return queued;
    }

    // A picture's bytes, read as they are sent. Should the file end before the length
    // announced (cut while being sent), the library is told at once and ends the connection;
    // sent straight from the file instead, the library would wait for bytes that never come
    // until the idle time-out.
    struct PictureBody
    {
        int fd = -1;
        qint64 offset = 0;
    };

    static ssize_t read_picture(void* cls, uint64_t position, char* buffer, size_t size)
    {
        const auto* body = static_cast<PictureBody*>(cls);
        for (;;) {
            const ssize_t n =
                ::pread(body->fd, buffer, size, off_t(body->offset + qint64(position)));
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }

    static void free_picture(void* cls)
    {
        auto* body = static_cast<PictureBody*>(cls);
        close_quietly(body->fd);
        delete body;
    }

    static MHD_Result queue(MHD_Connection* connection, Answer& a)
    {
        MHD_Response* response = nullptr;
        if (a.fd >= 0) {
            auto* body = new PictureBody{a.fd, a.offset};
            response = MHD_create_response_from_callback(uint64_t(a.length), 64 * 1024,
                                                         &read_picture, body, &free_picture);
            if (!response)
                free_picture(body);
        } else {
            response = MHD_create_response_from_buffer(size_t(a.body.size()),
                                                       const_cast<char*>(a.body.constData()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        for (const auto& [name, value] : a.headers)
            MHD_add_response_header(response, name, value.constData());
        if (a.close)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, a.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static void log(void* cls, const char* format, va_list arguments)
    {
        auto* server = static_cast<Server*>(cls);
        // The library's one limit is the count of connections (the one per address is kept
        // here): its own words ("Server reached connection limit") name no number.
        if (std::strncmp(format, "Server reached connection limit", 31) == 0) {
            server->m_over_connections.say(
                "the limit of " + QByteArray::number(server->m_connections) +
                " connections (--connections) and " +
                QByteArray::number(server->m_library_limit - server->m_connections) +
                " more to be refused is reached: a new connection is closed unanswered");
            return;
        }
        log_library_message(server->m_settings.verbose, format, arguments);
    }
};

QString Server::start()
{
    if (m_daemon)
        return {};
    if (!m_index.is_open())
        return QStringLiteral("cannot open the folder");
    // A client that hangs up while a picture is sent must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    const Limits& limits = m_settings.limits;
    const bool https = !m_settings.cert_pem.isEmpty() || !m_settings.key_pem.isEmpty();

    // Always: the library's word that it runs short is said even without -v.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    if (https) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            return QStringLiteral("this libmicrohttpd cannot serve HTTPS");
        flags |= MHD_USE_TLS;
    }

    sockaddr_storage address = {};
    const QHostAddress& host = m_settings.address;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_settings.port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), in6->sin6_addr.s6_addr);
        flags |= MHD_USE_IPv6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(m_settings.port);
        in4->sin_addr.s_addr = htonl(host.toIPv4Address());
    }

    const unsigned threads =
        limits.threads ? limits.threads : std::max(1u, std::thread::hardware_concurrency());
    const unsigned connections = connections_that_fit(std::max(limits.connections, threads),
                                                      threads, size_t(m_index.folders().size()));
    m_connections = connections;
    // One more than allowed: the newcomer that makes a waiting connection give way; past it,
    // room to answer newcomers 503 rather than have the library close them unanswered.
    m_library_limit = connections + 1 + refusal_room(connections);
    m_deadlines = std::make_unique<WaitingConnections>(
        limits.header_seconds,
        WaitingConnections::Capacity{connections, limits.per_address, limits.per_address_loopback,
                                     refusal_room(connections)});

    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_THREAD_POOL_SIZE, intptr_t(threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(m_library_limit), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(limits.idle_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(limits.connection_memory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&ServerCallbacks::notify_connection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&ServerCallbacks::completed), this},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&ServerCallbacks::request_line), this},
    };
    if (https) {
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_settings.key_pem.constData())});
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_settings.cert_pem.constData())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    // Set before any answer can start.
    m_links_follow_host =
        m_base_url.isEmpty() && (host == QHostAddress::Any || host == QHostAddress::AnyIPv4 ||
                                 host == QHostAddress::AnyIPv6);
    // Answers that start before the port is known wait here for the links' origin.
    std::lock_guard lock(m_base_url_mutex);
    m_daemon = MHD_start_daemon(flags, m_settings.port, nullptr, nullptr, &ServerCallbacks::access,
                                this, MHD_OPTION_EXTERNAL_LOGGER, &ServerCallbacks::log, this,
                                MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!m_daemon) {
        m_deadlines.reset();
        return QStringLiteral("cannot listen on %1:%2%3")
            .arg(host.toString())
            .arg(m_settings.port)
            .arg(https ? QStringLiteral(" (or the certificate and key are not usable)")
                       : QString());
    }
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = bound ? bound->port : m_settings.port;
    if (m_base_url.isEmpty()) {
        const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                  : host.toString();
        m_base_url = QStringLiteral("%1://%2:%3")
                         .arg(https ? QStringLiteral("https") : QStringLiteral("http"), shown)
                         .arg(m_port);
    }
    return {};
}

void Server::say_refusal(WaitingConnections::Admission admission, const std::string& address)
{
    switch (admission) {
    case WaitingConnections::Admission::Admitted:
        return;
    case WaitingConnections::Admission::OverConnections:
        m_over_connections.say("the limit of " + QByteArray::number(m_connections) +
                               " connections (--connections) is reached: a newcomer is "
                               "answered 503");
        return;
    case WaitingConnections::Admission::OverPerAddress:
        m_over_per_address.say("the limit of " + QByteArray::number(m_settings.limits.per_address) +
                               " connections from one address (--per-address) is reached by " +
                               shown_address(address) + ": a newcomer is answered 503");
        return;
    }
}

void Server::stop()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    m_deadlines.reset();
}

} // namespace velmora::catalogue
