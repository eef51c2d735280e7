// The server's answers to each kind of request, made from the request and the index.
#include "tools/catalogue_server/server.h"

#include "tools/catalogue_server/answer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace velmora::catalogue {

namespace {

// Answers change when the folder does; a minute keeps a cache useful without hiding new art long.
// A cache may keep serving an answer while it asks again, or while the server is down.
constexpr auto CACHE_API = "public, max-age=60, stale-while-revalidate=300, stale-if-error=86400";
// A picture's URL carries its version: whatever changes the file behind the name changes the
// URL the answers list, so what one URL names never changes.
constexpr auto CACHE_PICTURE = "public, max-age=31536000, immutable";
// A spelling's normal form never changes.
constexpr auto CACHE_REDIRECT = "public, max-age=86400";
// Where a picture's unversioned or other URL leads changes with the picture.
constexpr auto CACHE_PICTURE_REDIRECT = "public, max-age=60";

// The two paths answered, and the prefix of every picture's, whose rest is the picture's name.
constexpr char API_PATH[] = "/api.php";
constexpr char PICTURE_PREFIX[] = "/art/";
constexpr qsizetype PICTURE_PREFIX_LENGTH = sizeof(PICTURE_PREFIX) - 1;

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

} // namespace

QByteArray Server::api_json(const QString& code, QDateTime* changed) const
{
    return json_of(m_index.listing_of(code), changed, base_url());
}

QByteArray Server::json_of(const std::optional<Listing>& listing, QDateTime* changed,
                           const QString& base) const
{
    QJsonObject object;
    if (!listing || listing->names.isEmpty()) {
        object.insert(QStringLiteral("error"), true);
    } else {
        const QString origin = base + QLatin1String(PICTURE_PREFIX);
        QJsonArray links;
        for (const QByteArray& line : listing->names.split('\n')) {
            // "<version>/<name>": the name percent-encoded, the last segment of the path.
            const QByteArray version = line.left(VERSION_LENGTH + 1);
            links.append(origin + QString::fromLatin1(version) +
                         QString::fromLatin1(line.mid(VERSION_LENGTH + 1).toPercentEncoding()));
        }
        object.insert(QStringLiteral("error"), false);
        object.insert(QStringLiteral("artes"), links);
    }
    if (changed)
        *changed = listing ? listing->changed : QDateTime();
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString Server::origin_for(MHD_Connection* connection) const
{
    if (!m_links_follow_host)
        return base_url();
    const QString scheme =
        m_settings.cert_pem.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    // The host the client asked for, when it is one: a name or an address, and a port.
    static const QRegularExpression host_shape(
        QStringLiteral("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])(:[0-9]{1,5})?$"));
    const QString host = QString::fromLatin1(header_of(connection, MHD_HTTP_HEADER_HOST));
    if (host_shape.match(host).hasMatch())
        return scheme + QStringLiteral("://") + host;
    // Else the address this connection came to (HTTP/1.0 clients may send no Host).
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (info &&
        ::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        if (local.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            return QStringLiteral("%1://[%2]:%3")
                .arg(scheme, QLatin1String(text))
                .arg(ntohs(in6->sin6_port));
        }
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&local);
        ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        return QStringLiteral("%1://%2:%3")
            .arg(scheme, QLatin1String(text))
            .arg(ntohs(in4->sin_port));
    }
    return base_url();
}

Answer Server::answer(MHD_Connection* connection, const QByteArray& method,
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
    if (path == API_PATH)
        return answer_api(connection, query);
    if (path.startsWith(PICTURE_PREFIX))
        return answer_picture(connection, path.mid(PICTURE_PREFIX_LENGTH), question >= 0);
    return error_answer(MHD_HTTP_NOT_FOUND, "Not found");
}

Answer Server::answer_api(MHD_Connection* connection, const QByteArray& query)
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
        listing = m_index.listing_of(code);
    if (!normal && (shaped || (listing && !listing->names.isEmpty()))) {
        a.status = MHD_HTTP_MOVED_PERMANENTLY;
        a.add(MHD_HTTP_HEADER_LOCATION, m_base_path + API_PATH + '?' + normal_query);
        a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_REDIRECT);
        return a;
    }
    // Last-Modified is when the code's list last changed, not a picture's own time: a picture
    // copied in with an old time, or the newest one removed, still changes the answer.
    QDateTime newest;
    a.body = json_of(normal ? listing : std::nullopt, &newest, origin_for(connection));
    const QByteArray etag =
        '"' + QCryptographicHash::hash(a.body, QCryptographicHash::Md5).toHex().left(20) + '"';
    a.add(MHD_HTTP_HEADER_ETAG, etag);
    if (newest.isValid())
        a.add(MHD_HTTP_HEADER_LAST_MODIFIED, http_date(newest));
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_API);
    if (m_links_follow_host)
        a.add(MHD_HTTP_HEADER_VARY, "Host");
    // A date that may stand for an older list too validates nothing by itself: a client that
    // holds it gets the list.
    const bool ambiguous = normal && listing && listing->date_is_ambiguous;
    if (not_modified(connection, etag, ambiguous ? newest.addSecs(1) : newest)) {
        a.status = MHD_HTTP_NOT_MODIFIED;
        a.body.clear();
    } else {
        a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    }
    return a;
}

Answer Server::answer_picture(MHD_Connection* connection, const QByteArray& rest, bool has_query)
{
    // <version>/<name>, or a bare name (a link from before versions, or typed by hand).
    const qsizetype slash = rest.indexOf('/');
    const QByteArray asked_version = slash < 0 ? QByteArray() : rest.left(slash);
    const std::optional<QString> name = picture_name(slash < 0 ? rest : rest.mid(slash + 1));
    if (!name ||
        (slash >= 0 && (asked_version.size() != VERSION_LENGTH ||
                        !std::all_of(asked_version.begin(), asked_version.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        }))))
        return error_answer(MHD_HTTP_BAD_REQUEST, "Bad picture name", CACHE_NEVER);
    const std::optional<Picture> indexed = m_index.picture(*name);
    if (!indexed)
        return error_answer(MHD_HTTP_NOT_FOUND, "Not found");
    const QByteArray version = version_text(indexed->version);
    if (asked_version != version || has_query) {
        // One URL per picture as it is now, as the answers list it: any other (no version,
        // an older one, a query added) leads there, and is kept only briefly by caches.
        Answer a;
        a.status = MHD_HTTP_FOUND;
        a.add(MHD_HTTP_HEADER_LOCATION, m_base_path + PICTURE_PREFIX + version + '/' +
                                            indexed->name.toUtf8().toPercentEncoding());
        a.add(MHD_HTTP_HEADER_CACHE_CONTROL, CACHE_PICTURE_REDIRECT);
        return a;
    }

    // Opened by its path from the folder given, one name at a time and never through a link
    // (any of them may have become one since indexing), then checked to be the very file
    // indexed: whatever was swapped in since is not served.
    struct stat st = {};
    Index::OpenFailure failure = Index::OpenFailure::None;
    const int fd = m_index.open_picture(*indexed, &st, &failure);
    if (failure == Index::OpenFailure::Exhausted) {
        // Out of descriptors or memory for a moment: the picture is there, ask again soon.
        Answer a = error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "Server busy", CACHE_NEVER);
        a.add(MHD_HTTP_HEADER_RETRY_AFTER, "1");
        return a;
    }
    if (fd < 0) {
        if (m_on_stale)
            m_on_stale(indexed->folder, indexed->path.constLast());
        if (failure != Index::OpenFailure::Replaced)
            return error_answer(MHD_HTTP_NOT_FOUND, "Not found", CACHE_NEVER);
        // Another file now has the name (a picture replaced by renaming over it): it is
        // served once its folder has been read again, which this asks for.
        Answer a =
            error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "Picture being replaced", CACHE_NEVER);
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
    // Never later than the answer's own date, whatever time the file was given.
    a.add(MHD_HTTP_HEADER_LAST_MODIFIED,
          http_date(std::min(modified, QDateTime::currentDateTimeUtc())));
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

} // namespace velmora::catalogue
