#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

namespace velmora {

// How one run of an outside program ended, with everything it wrote.
struct ToolRun
{
    enum class End
    {
        Exited,     // it exited (or crashed) and both its output streams are closed
        NotStarted, // it could not be started; `start_error` says why
        TimedOut,   // the deadline passed first, and it was killed
    };

    End end = End::NotStarted;
    bool succeeded = false; // exited normally with status 0
    QString start_error;    // in the system's words
    QByteArray out;         // standard output, read to its end
    QByteArray err;         // standard error, read to its end
};

// Starts `program` with `arguments` (no shell involved), without a window and with no input,
// and reads both its output streams until every process holding them has closed them (one it
// left behind may still write after it exits), then waits for it to exit. All of this within
// `deadline`: past it the program is killed and the run has timed out. Blocks; safe on any
// thread, and runs side by side never share their streams.
ToolRun run_tool_process(const QString& program, const QStringList& arguments,
                         const QDeadlineTimer& deadline);

} // namespace velmora
