#pragma once

#include <QByteArray>

#include <cstdarg>

namespace velmora::catalogue {

// `text` fit for a terminal: control bytes and backslashes as \xNN escapes, so that a request
// can neither move the cursor, clear the screen nor fake a line of its own.
QByteArray printable(const QByteArray& text);

// One of the HTTP library's messages, as one line on stderr. Without `verbose`, only those that
// tell of the process running short (descriptors, memory, connections), at most one a second:
// under an overload the library says the same thing for every connection.
void log_library_message(bool verbose, const char* format, va_list arguments);

} // namespace velmora::catalogue
