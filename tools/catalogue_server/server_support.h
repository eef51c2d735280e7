#pragma once

// What the server needs around its answers: its log lines, and the connections it can hold.

#include <QByteArray>

#include <cstdarg>
#include <cstddef>

namespace velmora::catalogue {

// `text` fit for a terminal: control bytes and backslashes as \xNN escapes, so that a request
// can neither move the cursor, clear the screen nor fake a line of its own.
QByteArray printable(const QByteArray& text);

// One of the HTTP library's messages, as one line on stderr. Without `verbose`, only those that
// tell of the process running short (descriptors, memory, connections), at most one a second:
// under an overload the library says the same thing for every connection.
void log_library_message(bool verbose, const char* format, va_list arguments);

// How many of the `wanted` connections fit in the descriptors the process may open, after
// raising its own limit as far as the system lets it; when fewer, says so on stderr.
unsigned connections_that_fit(unsigned wanted, unsigned threads, std::size_t folders);

} // namespace velmora::catalogue
