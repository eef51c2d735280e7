#pragma once

// What the server needs around its answers: its log lines, and the connections it can hold.

#include <QByteArray>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::catalogue {

// `text` fit for a terminal: control bytes and backslashes as \xNN escapes, so that a request
// can neither move the cursor, clear the screen nor fake a line of its own.
QByteArray printable(const QByteArray& text);

// A peer's address bytes (4 or 16) as text, for the log.
QByteArray shown_address(const std::string& address);

// Lines on stderr said at most once a second, however often asked: under an overload the same
// thing happens for every connection. Those not said are counted in the next one.
class ThrottledLine
{
public:
    void say(QByteArray message);

private:
    std::atomic<std::int64_t> m_last_said{0};
    std::atomic<unsigned> m_unsaid{0};
};

// One of the HTTP library's messages, as one line on stderr. Without `verbose`, only those that
// tell of the process running short (descriptors, memory, connections), at most one a second:
// under an overload the library says the same thing for every connection.
void log_library_message(bool verbose, const char* format, va_list arguments);

// How many of the `wanted` connections fit in the descriptors the process may open, after
// raising its own limit as far as the system lets it; when fewer, says so on stderr. Room is
// kept for the refused ones on top (refusal_room, one descriptor each).
unsigned connections_that_fit(unsigned wanted, unsigned threads, std::size_t folders);

// How many connections past the limit may be let in to be answered 503 and closed, rather than
// closed by the library unanswered, for a limit of `connections`.
unsigned refusal_room(unsigned connections);

} // namespace velmora::catalogue
