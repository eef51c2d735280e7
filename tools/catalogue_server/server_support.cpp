#include "tools/catalogue_server/server_support.h"

#include <QList>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace velmora::catalogue {

QByteArray printable(const QByteArray& text)
{
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\')
            shown += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        else
            shown += c;
    }
    return shown;
}

QByteArray shown_address(const std::string& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const int family = address.size() == 16 ? AF_INET6 : AF_INET;
    if (address.size() != 4 && address.size() != 16)
        return "an unknown address";
    return ::inet_ntop(family, address.data(), text, sizeof text) ? QByteArray(text)
                                                                  : QByteArray("an address");
}

namespace {

// What the library's messages say when the process or the system has run short; its other
// messages are about single clients (a reset, a malformed request) and are for `-v`.
bool tells_of_shortage(const QByteArray& message)
{
    static const QList<QByteArray> words = {"limit",  "memory",     "resource", "descriptor",
                                            "EMFILE", "ENFILE",     "ENOMEM",   "ENOBUFS",
                                            "accept", "open files", "allocate"};
    const QByteArray lower = message.toLower();
    for (const QByteArray& word : words) {
        if (lower.contains(word.toLower()))
            return true;
    }
    return false;
}

} // namespace

void ThrottledLine::say(QByteArray message)
{
    using Clock = std::chrono::steady_clock;
    const std::int64_t now = Clock::now().time_since_epoch().count();
    const std::int64_t second =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    std::int64_t last = m_last_said.load();
    if ((last != 0 && now - last < second) || !m_last_said.compare_exchange_strong(last, now)) {
        ++m_unsaid;
        return;
    }
    if (const unsigned more = m_unsaid.exchange(0))
        message += " (and " + QByteArray::number(more) + " times more since the last line)";
    const QByteArray line = "velmora-catalogue: " + printable(message) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void log_library_message(bool verbose, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    QByteArray message(text);
    while (message.endsWith('\n') || message.endsWith('\r'))
        message.chop(1);
    if (!verbose) {
        if (!tells_of_shortage(message))
            return;
        static ThrottledLine shortage;
        shortage.say(message);
        return;
    }
    const QByteArray line = "velmora-catalogue: " + printable(message) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

unsigned refusal_room(unsigned connections)
{
    return std::max(4u, connections / 10);
}

// Each connection holds its socket and, while a picture is sent, the picture's file; the
// reserve is for the folders held open, those opened while reading or while finding a picture,
// the library's own and the standard ones.
unsigned connections_that_fit(unsigned wanted, unsigned threads, std::size_t folders)
{
    rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return wanted;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t reserve = 32 + 4 * rlim_t(threads) + rlim_t(folders);
    const rlim_t room = files.rlim_cur > reserve ? files.rlim_cur - reserve : 0;
    // Two descriptors for each connection, one for each refused on top of them.
    const auto needs = [](rlim_t connections) {
        return 2 * connections + refusal_room(unsigned(connections));
    };
    if (needs(wanted) <= room)
        return wanted;
    rlim_t fit = std::min<rlim_t>(wanted, room / 2);
    while (fit > 0 && needs(fit) > room)
        --fit;
    const unsigned lowered = std::max(unsigned(fit), threads);
    std::fprintf(stderr,
                 "velmora-catalogue: %u connections at most, not %u: the process may open %llu "
                 "files (raise it with ulimit -n)\n",
                 lowered, wanted, static_cast<unsigned long long>(files.rlim_cur));
    return lowered;
}

} // namespace velmora::catalogue
