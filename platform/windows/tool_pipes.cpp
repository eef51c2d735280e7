#include "platform/tool_pipes.h"

#include <QMutex>
#include <QProcess>

#include <algorithm>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velmora {

namespace {

void close_end(HANDLE& h)
{
    if (h != nullptr)
        CloseHandle(h);
    h = nullptr;
}

} // namespace

struct ToolPipes::Ends
{
    HANDLE read[2] = {nullptr, nullptr};  // ours: standard output, standard error
    HANDLE write[2] = {nullptr, nullptr}; // the program's, until it has started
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
    // Not inheritable yet: a program started meanwhile on another thread would keep these
    // streams open. The writing ends become inheritable just before our own program starts.
    for (int i = 0; i < 2; ++i) {
        if (!CreatePipe(&m_ends->read[i], &m_ends->write[i], nullptr, 0))
            return Fallo(qt_error_string(int(GetLastError())));
    }
    return {};
}

void ToolPipes::start(QProcess& process, const QString& program, const QStringList& arguments)
{
    const HANDLE out_end = m_ends->write[0];
    const HANDLE err_end = m_ends->write[1];
    process.setCreateProcessArgumentsModifier(
        [out_end, err_end](QProcess::CreateProcessArguments* args) {
            SetHandleInformation(out_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            SetHandleInformation(err_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
            args->startupInfo->wShowWindow = SW_HIDE;
            args->startupInfo->hStdOutput = out_end;
            args->startupInfo->hStdError = err_end;
            args->inheritHandles = true;
        });
    // Between making the writing ends inheritable and closing our copies, no other run may
    // start its program, or that program would inherit them too. CreateProcess has run when
    // start() returns.
    static QMutex starts;
    const QMutexLocker lock(&starts);
    process.start(program, arguments, QIODevice::ReadOnly);
    for (int i = 0; i < 2; ++i)
        close_end(m_ends->write[i]);
}

bool ToolPipes::read_to_end(const QDeadlineTimer& deadline)
{
    // Anonymous pipes have no waiting with a time limit; a short poll is plenty for a program
    // that writes a few kilobytes.
    char block[16384];
    for (;;) {
        bool any_open = false;
        bool got_some = false;
        for (int i = 0; i < 2; ++i) {
            HANDLE& end = m_ends->read[i];
            if (end == nullptr)
                continue;
            DWORD available = 0;
            if (!PeekNamedPipe(end, nullptr, 0, nullptr, &available, nullptr)) {
                close_end(end); // every writer is gone
                continue;
            }
            any_open = true;
            if (available == 0)
                continue;
            DWORD n = 0;
            if (!ReadFile(end, block, std::min<DWORD>(available, sizeof block), &n, nullptr)) {
                close_end(end);
                continue;
            }
            (i == 0 ? out : err).append(block, qsizetype(n));
            got_some = true;
        }
        if (!any_open)
            return true;
        if (deadline.hasExpired())
            return false;
        if (!got_some)
            Sleep(10);
    }
}

} // namespace velmora
