#include "tools/catalogue_server/request_headers.h"

#include <QLocale>
#include <QString>

#include <algorithm>

#include <microhttpd.h>

namespace velmora::catalogue {

QByteArray http_date(const QDateTime& moment)
{
    return QLocale::c()
        .toString(moment.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

QDateTime parse_http_date(const QByteArray& text)
{
    QDateTime d = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                          QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (d.isValid())
        d.setTimeSpec(Qt::UTC);
    return d;
}

QByteArray header_of(MHD_Connection* connection, const char* name)
{
    return QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name));
}

namespace {

// What starts a weak validator, and the one unit of a Range header understood.
constexpr char WEAK_PREFIX[] = "W/";
constexpr qsizetype WEAK_PREFIX_LENGTH = sizeof(WEAK_PREFIX) - 1;
constexpr char BYTES_UNIT[] = "bytes=";
constexpr qsizetype BYTES_UNIT_LENGTH = sizeof(BYTES_UNIT) - 1;

} // namespace

bool not_modified(MHD_Connection* connection, const QByteArray& etag, const QDateTime& modified)
{
    const QByteArray none_match = header_of(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    if (!none_match.isEmpty()) {
        if (none_match.trimmed() == "*")
            return true;
        for (QByteArray tag : none_match.split(',')) {
            tag = tag.trimmed();
            if (tag.startsWith(WEAK_PREFIX))
                tag = tag.mid(WEAK_PREFIX_LENGTH);
            if (tag == etag)
                return true;
        }
        return false;
    }
    const QByteArray since = header_of(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
    if (since.isEmpty() || !modified.isValid())
        return false;
    const QDateTime when = parse_http_date(since);
    return when.isValid() && modified.toSecsSinceEpoch() <= when.toSecsSinceEpoch();
}

bool has_body(MHD_Connection* connection)
{
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return true;
    const QByteArray length = header_of(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).trimmed();
    return !length.isEmpty() && length != "0";
}

RangeAsk parse_range(const QByteArray& header, qint64 size, qint64* first, qint64* last)
{
    const QByteArray value = header.trimmed();
    if (!value.toLower().startsWith(BYTES_UNIT))
        return RangeAsk::Whole;
    const QByteArray bounds = value.mid(BYTES_UNIT_LENGTH).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    if (bounds.contains(',') || dash < 0)
        return RangeAsk::Whole;
    const QByteArray from = bounds.left(dash).trimmed();
    const QByteArray to = bounds.mid(dash + 1).trimmed();
    const auto number = [](const QByteArray& digits, qint64* out) {
        if (digits.isEmpty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        *out = digits.toLongLong();
        return true;
    };
    qint64 a = 0;
    qint64 b = 0;
    if (from.isEmpty()) { // the last `to` bytes
        if (!number(to, &b))
            return RangeAsk::Whole;
        if (b == 0 || size == 0)
            return RangeAsk::Unsatisfiable;
        *first = std::max<qint64>(0, size - b);
        *last = size - 1;
        return RangeAsk::Part;
    }
    if (!number(from, &a) || (!to.isEmpty() && !number(to, &b)))
        return RangeAsk::Whole;
    if (!to.isEmpty() && b < a)
        return RangeAsk::Whole;
    if (a >= size)
        return RangeAsk::Unsatisfiable;
    *first = a;
    *last = to.isEmpty() ? size - 1 : std::min(b, size - 1);
    return RangeAsk::Part;
}

bool if_range_holds(MHD_Connection* connection, const QByteArray& etag, const QDateTime& modified)
{
    const QByteArray value = header_of(connection, MHD_HTTP_HEADER_IF_RANGE).trimmed();
    if (value.isEmpty())
        return true;
    if (value.startsWith('"'))
        return value == etag;
    const QDateTime when = parse_http_date(value);
    return when.isValid() && when.toSecsSinceEpoch() == modified.toSecsSinceEpoch();
}

} // namespace velmora::catalogue
