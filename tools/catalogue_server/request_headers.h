#pragma once

#include <QByteArray>
#include <QDateTime>

struct MHD_Connection;

namespace velmora::catalogue {

// The form of an HTTP date: Tue, 15 Nov 1994 08:12:31 GMT.
QByteArray http_date(const QDateTime& moment);

// A date in that form; invalid when the text is not one.
QDateTime parse_http_date(const QByteArray& text);

// The value of one of the request's headers, empty when it has none.
QByteArray header_of(MHD_Connection* connection, const char* name);

// Does the request's validator still match what would be sent?
bool not_modified(MHD_Connection* connection, const QByteArray& etag, const QDateTime& modified);

// Does the request carry a body? Such a request is refused before any of it is read.
bool has_body(MHD_Connection* connection);

// The one byte range a Range header asks of a file of `size` bytes.
enum class RangeAsk
{
    Whole,         // none, several, or not understood: the whole file is sent
    Part,          // [first, last]
    Unsatisfiable, // starts past the end
};

RangeAsk parse_range(const QByteArray& header, qint64 size, qint64* first, qint64* last);

// Does If-Range (when given) still name the file about to be sent?
bool if_range_holds(MHD_Connection* connection, const QByteArray& etag, const QDateTime& modified);

} // namespace velmora::catalogue
