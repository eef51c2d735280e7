#include "platform/tool_pipes.h"

#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int NONE = -1;

void close_end(int& fd)
{
    if (fd != NONE)
        ::close(fd);
    fd = NONE;
}

} // namespace

struct ToolPipes::Ends
{
    int read[2] = {NONE, NONE};  // ours: standard output, standard error
    int write[2] = {NONE, NONE}; // the program's, until it has started
};

ToolPipes::ToolPipes() : m_ends(std::make_unique<Ends>()) {}

ToolPipes::~ToolPipes()
{
    for (int i = 0; i < 2; ++i) {
        close_end(m_ends->read[i]);
        close_end(m_ends->write[i]);
    }
}

Resultado<> ToolPipes::open()
{
    for (int i = 0; i < 2; ++i) {
        int ends[2];
        // Close-on-exec from the start: a program started meanwhile on another thread must not
        // inherit them and keep the streams open.
#if defined(__linux__) || defined(__FreeBSD__)
        if (::pipe2(ends, O_CLOEXEC) != 0) {
#else
        if (::pipe(ends) != 0 || ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
#endif
            return Fallo(qt_error_string(errno));
        }
        m_ends->read[i] = ends[0];
        m_ends->write[i] = ends[1];
    }
    return {};
}

void ToolPipes::start(QProcess& process, const QString& program, const QStringList& arguments)
{
    const int out_end = m_ends->write[0];
    const int err_end = m_ends->write[1];
    // Runs in the child just before the program is loaded; dup2 clears close-on-exec on the
    // copies, so the program keeps exactly these two.
    process.setChildProcessModifier([out_end, err_end] {
        ::dup2(out_end, STDOUT_FILENO);
        ::dup2(err_end, STDERR_FILENO);
    });
    // The child has been made when start() returns: it holds its own copies.
    process.start(program, arguments, QIODevice::ReadOnly);
    for (int i = 0; i < 2; ++i)
        close_end(m_ends->write[i]);
}

bool ToolPipes::read_to_end(const QDeadlineTimer& deadline)
{
    char block[16384];
    for (;;) {
        pollfd waits[2];
        int open_count = 0;
        int stream[2];
        for (int i = 0; i < 2; ++i) {
            if (m_ends->read[i] == NONE)
                continue;
            waits[open_count] = pollfd{m_ends->read[i], POLLIN, 0};
            stream[open_count++] = i;
        }
        if (open_count == 0)
            return true;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        const int ready = ::poll(waits, nfds_t(open_count), int(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        for (int k = 0; k < open_count && ready > 0; ++k) {
            if (waits[k].revents == 0)
                continue;
            const int i = stream[k];
            const ssize_t n = ::read(m_ends->read[i], block, sizeof block);
            if (n > 0)
                (i == 0 ? out : err).append(block, qsizetype(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                close_end(m_ends->read[i]);
        }
    }
}

} // namespace velmora
