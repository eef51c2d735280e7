#include "tools/catalogue_server/server_log.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <cstdio>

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

} // namespace velmora::catalogue
