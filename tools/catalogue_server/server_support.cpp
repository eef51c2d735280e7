#include "tools/catalogue_server/server_support.h"

#include <QList>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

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
        using Clock = std::chrono::steady_clock;
        static std::atomic<Clock::rep> last_said{0};
        static std::atomic<unsigned> unsaid{0};
        const Clock::rep now = Clock::now().time_since_epoch().count();
        const Clock::rep second =
            std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
        Clock::rep last = last_said.load();
        if ((last != 0 && now - last < second) || !last_said.compare_exchange_strong(last, now)) {
            ++unsaid;
            return;
        }
        if (const unsigned more = unsaid.exchange(0))
            message += " (and " + QByteArray::number(more) + " messages more since the last one)";
    }
    const QByteArray line = "velmora-catalogue: " + printable(message) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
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
    const rlim_t fit = files.rlim_cur > reserve ? (files.rlim_cur - reserve) / 2 : 0;
    if (fit >= wanted)
        return wanted;
    const unsigned lowered = std::max(unsigned(fit), threads);
    std::fprintf(stderr,
                 "velmora-catalogue: %u connections at most, not %u: the process may open %llu "
                 "files (raise it with ulimit -n)\n",
                 lowered, wanted, static_cast<unsigned long long>(files.rlim_cur));
    return lowered;
}

} // namespace velmora::catalogue
