#include "tools/catalogue_server/server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

namespace velmora::catalogue {

namespace {

using Status = QHttpServerResponder::StatusCode;

// Answers change when the folder does; a minute keeps a cache useful without hiding new art long.
constexpr auto CACHE_API = "public, max-age=60";
// A picture's name and bytes rarely change; its validator catches it when they do.
constexpr auto CACHE_PICTURE = "public, max-age=86400";

struct Answer
{
    Status status = Status::Ok;
    QByteArray body;
    QByteArray content_type;
    QByteArray etag;
    QDateTime modified;
    const char* cache_control = nullptr;
    QByteArray allow;
};

void send(QHttpServerResponder responder, const Answer& a, bool head)
{
    responder.writeStatusLine(a.status);
    if (!a.content_type.isEmpty())
        responder.writeHeader("Content-Type", a.content_type);
    if (!a.etag.isEmpty())
        responder.writeHeader("ETag", a.etag);
    if (a.modified.isValid())
        responder.writeHeader("Last-Modified", http_date(a.modified));
    if (a.cache_control)
        responder.writeHeader("Cache-Control", a.cache_control);
    if (!a.allow.isEmpty())
        responder.writeHeader("Allow", a.allow);
    if (a.status != Status::NotModified)
        responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
    if (head || a.body.isEmpty())
        responder.writeBody(QByteArray());
    else
        responder.writeBody(a.body);
}

Answer error_answer(Status status, const char* text)
{
    Answer a;
    a.status = status;
    a.content_type = "text/plain; charset=utf-8";
    a.body = QByteArray(text) + '\n';
    return a;
}

QDateTime parse_http_date(const QByteArray& text)
{
    QDateTime d = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                          QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (d.isValid())
        d.setTimeSpec(Qt::UTC);
    return d;
}

// Does the request's validator still match what would be sent?
bool not_modified(const QHttpServerRequest& request, const QByteArray& etag,
                  const QDateTime& modified)
{
    const QByteArray none_match = request.value("If-None-Match");
    if (!none_match.isEmpty()) {
        if (none_match.trimmed() == "*")
            return true;
        for (QByteArray tag : none_match.split(',')) {
            tag = tag.trimmed();
            if (tag.startsWith("W/"))
                tag = tag.mid(2);
            if (tag == etag)
                return true;
        }
        return false;
    }
    const QByteArray since = request.value("If-Modified-Since");
    if (since.isEmpty() || !modified.isValid())
        return false;
    const QDateTime when = parse_http_date(since);
    return when.isValid() && modified.toSecsSinceEpoch() <= when.toSecsSinceEpoch();
}

// A single file name out of the encoded rest of a picture path, or nothing when the path
// tries to name anything else (another folder, a parent, an encoded separator).
std::optional<QString> picture_name(const QString& encoded)
{
    const QString lower = encoded.toLower();
    if (encoded.isEmpty() || lower.contains(u"%2f") || lower.contains(u"%5c") ||
        lower.contains(u"%00") || encoded.contains(QLatin1Char('\\')) ||
        encoded.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString name = QUrl::fromPercentEncoding(encoded.toUtf8());
    if (name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || name.contains(u":"))
        return std::nullopt;
    return name;
}

bool has_parent_segment(const QString& encoded_path)
{
    const QString decoded = QUrl::fromPercentEncoding(encoded_path.toUtf8());
    QString unified = decoded;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = unified.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."));
}

} // namespace

QByteArray http_date(const QDateTime& moment)
{
    return QLocale::c()
        .toString(moment.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

Server::Server(Index& index, QString base_url, QObject* parent)
    : QAbstractHttpServer(parent), index_(index)
{
    set_base_url(std::move(base_url));
}

void Server::set_base_url(QString base_url)
{
    base_url_ = std::move(base_url);
    while (base_url_.endsWith(QLatin1Char('/')))
        base_url_.chop(1);
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QElapsedTimer timer;
    timer.start();
    const QString path = request.url().path(QUrl::FullyEncoded);
    const auto method = request.method();
    const bool head = method == QHttpServerRequest::Method::Head;
    const bool get = method == QHttpServerRequest::Method::Get;

    if (!path.startsWith(QLatin1Char('/')) || has_parent_segment(path)) {
        send(makeResponder(request, socket), error_answer(Status::BadRequest, "Bad request"), head);
    } else if (!get && !head) {
        Answer a = error_answer(Status::MethodNotAllowed, "Method not allowed");
        a.allow = "GET, HEAD";
        send(makeResponder(request, socket), a, false);
    } else if (path == u"/api.php") {
        answer_api(request, socket, head);
    } else if (path.startsWith(u"/art/")) {
        answer_picture(request, socket, path.mid(5), head);
    } else {
        send(makeResponder(request, socket), error_answer(Status::NotFound, "Not found"), head);
    }

    // Clients that ask to close must see the end of the answer as the end of the connection.
    if (request.value("Connection").toLower().contains("close"))
        socket->disconnectFromHost();

    if (verbose_) {
        QTextStream(stderr) << request.url().toString(QUrl::FullyEncoded) << ' '
                            << timer.nsecsElapsed() / 1000 << " us\n";
    }
    return true;
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    send(makeResponder(request, socket), error_answer(Status::NotFound, "Not found"), false);
}

QByteArray Server::api_json(const QString& code, QDateTime* newest) const
{
    const QList<Picture> pictures = index_.pictures_of(code);
    QJsonObject object;
    QDateTime latest;
    if (pictures.isEmpty()) {
        object.insert(QStringLiteral("error"), true);
        latest = index_.read_at();
    } else {
        QJsonArray links;
        for (const Picture& p : pictures) {
            links.append(base_url_ + QStringLiteral("/art/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(p.name)));
            if (!latest.isValid() || p.modified > latest)
                latest = p.modified;
        }
        object.insert(QStringLiteral("error"), false);
        object.insert(QStringLiteral("artes"), links);
    }
    if (newest)
        *newest = latest;
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void Server::answer_api(const QHttpServerRequest& request, QTcpSocket* socket, bool head)
{
    const QUrlQuery query(request.url());
    if (!query.hasQueryItem(QStringLiteral("juego"))) {
        send(makeResponder(request, socket), error_answer(Status::BadRequest, "Missing juego"),
             head);
        return;
    }
    const QString typed = query.queryItemValue(QStringLiteral("juego"), QUrl::FullyDecoded);
    const QString code = normalize_code(typed);
    if (code.isEmpty() || code.size() > 64) {
        send(makeResponder(request, socket), error_answer(Status::BadRequest, "Bad juego"), head);
        return;
    }

    QDateTime newest;
    Answer a;
    a.body = api_json(code, &newest);
    a.content_type = "application/json";
    a.etag = '"' + QCryptographicHash::hash(a.body, QCryptographicHash::Md5).toHex().left(20) + '"';
    a.modified = newest;
    a.cache_control = CACHE_API;
    if (not_modified(request, a.etag, a.modified)) {
        a.status = Status::NotModified;
        a.body.clear();
        a.content_type.clear();
    }
    send(makeResponder(request, socket), a, head);
}

void Server::answer_picture(const QHttpServerRequest& request, QTcpSocket* socket,
                            const QString& encoded_name, bool head)
{
    const std::optional<QString> name = picture_name(encoded_name);
    if (!name) {
        send(makeResponder(request, socket), error_answer(Status::BadRequest, "Bad picture name"),
             head);
        return;
    }
    const std::optional<Picture> indexed = index_.picture(*name);
    // Checked again on disk: the file may have become a link to elsewhere since indexing.
    const QFileInfo info(index_.folder() + QLatin1Char('/') + *name);
    const QString real = info.canonicalFilePath();
    if (!indexed || real.isEmpty() || !real.startsWith(index_.folder() + QLatin1Char('/')) ||
        real.mid(index_.folder().size() + 1).contains(QLatin1Char('/'))) {
        send(makeResponder(request, socket), error_answer(Status::NotFound, "Not found"), head);
        return;
    }

    Answer a;
    a.content_type = indexed->content_type;
    a.modified = info.lastModified().toUTC();
    a.etag = '"' + QByteArray::number(info.size(), 16) + '-' +
             QByteArray::number(a.modified.toMSecsSinceEpoch(), 16) + '"';
    a.cache_control = CACHE_PICTURE;
    if (not_modified(request, a.etag, a.modified)) {
        a.status = Status::NotModified;
        a.content_type.clear();
        send(makeResponder(request, socket), a, head);
        return;
    }
    QFile file(real);
    if (!file.open(QIODevice::ReadOnly)) {
        send(makeResponder(request, socket), error_answer(Status::NotFound, "Not found"), head);
        return;
    }
    a.body = file.readAll();
    send(makeResponder(request, socket), a, head);
}

} // namespace velmora::catalogue
