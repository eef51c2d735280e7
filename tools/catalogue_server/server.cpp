#include "tools/catalogue_server/server.h"

#include "tools/catalogue_server/server_support.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalogue {

namespace {

// Answers change when the folder does; a minute keeps a cache useful without hiding new art long.
// A cache may keep serving an answer while it asks again, or while the server is down.
constexpr auto CACHE_API = "public, max-age=60, stale-while-revalidate=300, stale-if-error=86400";
// A picture's name and bytes rarely change; its validator catches it when they do.
constexpr auto CACHE_PICTURE =
    "public, max-age=86400, stale-while-revalidate=86400, stale-if-error=604800";
// A spelling's normal form never changes.
constexpr auto CACHE_REDIRECT = "public, max-age=86400";
// Errors may be mended soon (a picture added, a typo fixed): kept briefly.
constexpr auto CACHE_ERROR = "max-age=60";
// Errors that depend on the request (its headers, its body, its spelling) or on the moment (a
// file that failed to open) are no answer for anyone else: a shared cache must not keep them.
constexpr auto CACHE_NEVER = "no-store";

// A single file name out of the encoded rest of a picture path, or nothing when the path
// tries to name anything else (another folder, a parent, an encoded separator).
std::optional<QString> picture_name(const QByteArray& encoded)
{
    const QByteArray lower = encoded.toLower();
    if (encoded.isEmpty() || lower.contains("%2f") || lower.contains("%5c") ||
        lower.contains("%00") || encoded.contains('\\') || encoded.contains('/'))
        return std::nullopt;
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
    if (name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || name.contains(u":"))
        return std::nullopt;
    return name;
}

bool has_parent_segment(const QByteArray& encoded_path)
{
    QByteArray unified = QByteArray::fromPercentEncoding(encoded_path);
    unified.replace('\\', '/');
    const QList<QByteArray> parts = unified.split('/');
    return parts.contains("..") || parts.contains(".");
}

void close_quietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// ---- Answers -----------------------------------------------------------------------------

struct Server::Answer
{
    unsigned status = MHD_HTTP_OK;
    QByteArray body;
    int fd = -1; // when open: the body is `length` bytes of this file from `offset`
    qint64 offset = 0;
    qint64 length = 0;
    std::vector<std::pair<const char*, QByteArray>> headers;
    bool close = false;

    void add(const char* name, QByteArray value) { headers.emplace_back(name, std::move(value)); }
};

// What the server keeps of one TCP connection, from its start to its end.
struct Server::Connection
{
    int socket = -1;
    QByteArray target; // the request-target of the current request, as sent
    bool headers_in = false;
    bool handled = false;
};

namespace {

Server::Answer error_answer(unsigned status, const char* text, const char* cache = CACHE_ERROR)
{
    Server::Answer a;
    a.status = status;
    a.body = QByteArray(text) + '\n';
    a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, cache);
    return a;
}

} // namespace

Server::Server(Index& index, Settings settings) : index_(index), settings_(std::move(settings))
{
    base_url_ = settings_.base_url;
    while (base_url_.endsWith(QLatin1Char('/')))
        base_url_.chop(1);
    // A base that carries a path (a server behind a proxy under /catalogue) keeps it in the
    // redirects too, as in the links.
    base_path_ = QUrl(base_url_).path(QUrl::FullyEncoded).toUtf8();
}

Server::~Server()
{
    stop();
}

QString Server::base_url() const
{
    std::lock_guard lock(base_url_mutex_);
    return base_url_;
}

QByteArray Server::api_json(const QString& code, QDateTime* changed) const
{
    return json_of(index_.listing_of(code), changed);
}

QByteArray Server::json_of(const std::optional<Listing>& listing, QDateTime* changed) const
{
    QJsonObject object;
    if (!listing || listing->names.isEmpty()) {
        object.insert(QStringLiteral("error"), true);
    } else {
        const QString origin = base_url() + QStringLiteral("/art/");
        QJsonArray links;
        for (const QByteArray& name : listing->names.split('\n'))
            links.append(origin + QString::fromLatin1(name.toPercentEncoding()));
        object.insert(QStringLiteral("error"), false);
        object.insert(QStringLiteral("artes"), links);
    }
    if (changed)
        *changed = listing ? listing->changed : QDateTime();
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Server::Answer Server::answer(MHD_Connection* connection, const QByteArray& method,
                              const QByteArray& target)
{
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    const QByteArray query = question < 0 ? QByteArray() : target.mid(question + 1);
    const bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;

    if (!path.startsWith('/') || has_parent_segment(path))
        return error_answer(MHD_HTTP_BAD_REQUEST, "Bad request", CACHE_NEVER);
    if (!get) {
        Answer a = error_answer(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
        a.add(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return a;
    }
    if (path == "/api.php")
        return answer_api(connection, query);
    if (path.startsWith("/art/"))
        return answer_picture(connection, path.mid(5));
    return error_answer(MHD_HTTP_NOT_FOUND, "Not found");
}

Server::Answer Server::answer_api(MHD_Connection* connection, const QByteArray& query)
{
    const QUrlQuery items(QString::fromUtf8(query));
    if (!items.hasQueryItem(QStringLiteral("juego")))
        return error_answer(MHD_HTTP_BAD_REQUEST, "Missing juego", CACHE_NEVER);
    const QString code =
        normalize_code(items.queryItemValue(QStringLiteral("juego"), QUrl::FullyDecoded));
    if (code.isEmpty() || code.size() > 64)
        return error_answer(MHD_HTTP_BAD_REQUEST, "Bad juego", CACHE_NEVER);

    // One address per game, so that a cache in front holds one copy of each answer: any other
    // spelling of a code is sent to its normal one. A spelling that is no code (a bare prefix,
    // say) matches nothing.
    const QByteArray normal_query = "juego=" + QUrl::toPercentEncoding(code);
    Answer a;
    const bool normal = query == normal_query;
    const bool shaped = has_code_shape(code);
    // Looked up once per request: at collection size each look costs the index's memory a
    // trip or two.
    std::optional<Listing> listing;
    if (normal || !shaped)
        listing = index_.listing_of(code);
    if (!normal && (shaped || (listing && !listing->names.isEmpty()))) {
        a.status = MHD_HTTP_MOVED_PERMANENTLY;
        a.add(MHD_HTTP_HEADER_LOCATION, base_path_ + "/api.php?" + normal_query);
        a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_REDIRECT);
        return a;
    }
    // Last-Modified is when the code's list last changed, not a picture's own time: a picture
    // copied in with an old time, or the newest one removed, still changes the answer.
    QDateTime newest;
    a.body = json_of(normal ? listing : std::nullopt, &newest);
    const QByteArray etag =
        '"' + QCryptographicHash::hash(a.body, QCryptographicHash::Md5).toHex().left(20) + '"';
    a.add(MHD_HTTP_HEADER_ETAG, etag);
    if (newest.isValid())
        a.add(MHD_HTTP_HEADER_LAST_MODIFIED, http_date(newest));
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_API);
    if (not_modified(connection, etag, newest)) {
        a.status = MHD_HTTP_NOT_MODIFIED;
        a.body.clear();
    } else {
        a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    }
    return a;
}

Server::Answer Server::answer_picture(MHD_Connection* connection, const QByteArray& encoded_name)
{
    const std::optional<QString> name = picture_name(encoded_name);
    if (!name)
        return error_answer(MHD_HTTP_BAD_REQUEST, "Bad picture name", CACHE_NEVER);
    const std::optional<Picture> indexed = index_.picture(*name);
    if (!indexed)
        return error_answer(MHD_HTTP_NOT_FOUND, "Not found");

    // Opened by its path from the folder given, one name at a time and never through a link
    // (any of them may have become one since indexing), then checked to be the very file
    // indexed: whatever was swapped in since is not served.
    struct stat st = {};
    Index::OpenFailure failure = Index::OpenFailure::None;
    const int fd = index_.open_picture(*indexed, &st, &failure);
    if (failure == Index::OpenFailure::Exhausted) {
        // Out of descriptors or memory for a moment: the picture is there, ask again soon.
        Answer a = error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "Server busy", CACHE_NEVER);
        a.add(MHD_HTTP_HEADER_RETRY_AFTER, "1");
        return a;
    }
    if (fd < 0) {
        if (on_stale_)
            on_stale_(indexed->folder, indexed->path.constLast());
        if (failure != Index::OpenFailure::Replaced)
            return error_answer(MHD_HTTP_NOT_FOUND, "Not found", CACHE_NEVER);
        // Another file now has the name (a picture replaced by renaming over it): it is
        // served once its folder has been read again, which this asks for.
        Answer a = error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "Picture being replaced",
                                CACHE_NEVER);
        a.add(MHD_HTTP_HEADER_RETRY_AFTER, "1");
        return a;
    }

    // Length and validators come from the file as opened: what is sent is this file. Should
    // it shrink while being sent, the connection ends short of the stated length.
    const qint64 size = qint64(st.st_size);
    const QDateTime modified = modified_of(st);
    const QByteArray etag = etag_of(size, modified);
    Answer a;
    a.add(MHD_HTTP_HEADER_ETAG, etag);
    a.add(MHD_HTTP_HEADER_LAST_MODIFIED, http_date(modified));
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_PICTURE);
    if (not_modified(connection, etag, modified)) {
        close_quietly(fd);
        a.status = MHD_HTTP_NOT_MODIFIED;
        return a;
    }
    a.add(MHD_HTTP_HEADER_CONTENT_TYPE, indexed->content_type);
    a.add(MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");

    qint64 first = 0;
    qint64 last = size - 1;
    const QByteArray range = header_of(connection, MHD_HTTP_HEADER_RANGE);
    const RangeAsk ask = range.isEmpty() || !if_range_holds(connection, etag, modified)
                             ? RangeAsk::Whole
                             : parse_range(range, size, &first, &last);
    if (ask == RangeAsk::Unsatisfiable) {
        close_quietly(fd);
        Answer refused =
            error_answer(MHD_HTTP_RANGE_NOT_SATISFIABLE, "Range not satisfiable", CACHE_NEVER);
        refused.add(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + QByteArray::number(size));
        return refused;
    }
    a.fd = fd;
    if (ask == RangeAsk::Part) {
        a.status = MHD_HTTP_PARTIAL_CONTENT;
        a.offset = first;
        a.length = last - first + 1;
        a.add(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes " + QByteArray::number(first) + '-' +
                                                 QByteArray::number(last) + '/' +
                                                 QByteArray::number(size));
    } else {
        a.length = size;
    }
    return a;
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
            if (c->socket >= 0)
                server->deadlines_->opened(connection, c->socket, address_of(connection));
        } else {
            server->deadlines_->closed(connection);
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
            c->headers_in = false;
            c->handled = false;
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
            server->deadlines_->waiting(connection, c->socket,
                                        server->settings_.limits.idle_seconds);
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
        if (!c->headers_in) {
            c->headers_in = true;
            server->deadlines_->arrived(connection);
            if (!has_body(connection))
                return MHD_YES;
        } else if (c->handled || *upload_size != 0) {
            *upload_size = 0; // never reached: a request with a body was answered already
            return MHD_YES;
        }
        c->handled = true;
        QElapsedTimer timer;
        timer.start();

        Server::Answer a;
        if (has_body(connection)) {
            a = error_answer(MHD_HTTP_CONTENT_TOO_LARGE, "Request bodies are not accepted",
                             CACHE_NEVER);
            a.close = true;
        } else {
            a = server->answer(connection, QByteArray(method), c->target);
        }
        if (qstrcmp(version, MHD_HTTP_VERSION_1_1) != 0)
            a.close = true;
        const MHD_Result queued = queue(connection, a);

        if (server->settings_.verbose) {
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
            const ssize_t n = ::pread(body->fd, buffer, size, off_t(body->offset + qint64(position)));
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

    static MHD_Result queue(MHD_Connection* connection, Server::Answer& a)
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
        log_library_message(static_cast<Server*>(cls)->settings_.verbose, format, arguments);
    }
};

QString Server::start()
{
    if (daemon_)
        return {};
    if (!index_.is_open())
        return QStringLiteral("cannot open the folder");
    // A client that hangs up while a picture is sent must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    const Limits& limits = settings_.limits;
    const bool https = !settings_.cert_pem.isEmpty() || !settings_.key_pem.isEmpty();

    // Always: the library's word that it runs short is said even without -v.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    if (https) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            return QStringLiteral("this libmicrohttpd cannot serve HTTPS");
        flags |= MHD_USE_TLS;
    }

    sockaddr_storage address = {};
    const QHostAddress& host = settings_.address;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings_.port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), in6->sin6_addr.s6_addr);
        flags |= MHD_USE_IPv6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(settings_.port);
        in4->sin_addr.s_addr = htonl(host.toIPv4Address());
    }

    const unsigned threads =
        limits.threads ? limits.threads : std::max(1u, std::thread::hardware_concurrency());
    const unsigned connections = connections_that_fit(std::max(limits.connections, threads),
                                                      threads, size_t(index_.folders().size()));
    deadlines_ = std::make_unique<WaitingConnections>(limits.header_seconds, connections);

    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_THREAD_POOL_SIZE, intptr_t(threads), nullptr},
        // One more than allowed: the newcomer that makes a waiting connection give way.
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(connections) + 1, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(limits.idle_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(limits.header_bytes), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&ServerCallbacks::notify_connection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&ServerCallbacks::completed), this},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&ServerCallbacks::request_line), this},
    };
    if (https) {
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(settings_.key_pem.constData())});
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(settings_.cert_pem.constData())});
    }
    if (limits.per_address)
        options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(limits.per_address),
                           nullptr});
    options.push_back({MHD_OPTION_END, 0, nullptr});

    // Answers that start before the port is known wait here for the links' origin.
    std::lock_guard lock(base_url_mutex_);
    daemon_ = MHD_start_daemon(flags, settings_.port, nullptr, nullptr, &ServerCallbacks::access,
                               this, MHD_OPTION_EXTERNAL_LOGGER, &ServerCallbacks::log, this,
                               MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon_) {
        deadlines_.reset();
        return QStringLiteral("cannot listen on %1:%2%3")
            .arg(host.toString())
            .arg(settings_.port)
            .arg(https ? QStringLiteral(" (or the certificate and key are not usable)")
                       : QString());
    }
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = bound ? bound->port : settings_.port;
    if (base_url_.isEmpty()) {
        const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                  : host.toString();
        base_url_ = QStringLiteral("%1://%2:%3")
                        .arg(https ? QStringLiteral("https") : QStringLiteral("http"), shown)
                        .arg(port_);
    }
    return {};
}

void Server::stop()
{
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    deadlines_.reset();
}

} // namespace velmora::catalogue
