#include "platform/tool_process.h"

#include "platform/tool_pipes.h"

#include <QProcess>

#include <algorithm>

namespace velmora {

namespace {

int remaining_ms(const QDeadlineTimer& deadline, qint64 minimum)
{
    return int(std::max(deadline.remainingTime(), minimum));
}

} // namespace

ToolRun run_tool_process(const QString& program, const QStringList& arguments,
                         const QDeadlineTimer& deadline)
{
    ToolRun run;
    ToolPipes pipes;
    if (const Resultado<> abiertas = pipes.open(); !abiertas) {
        run.start_error = abiertas.error();
        return run;
    }

    QProcess process;
    // QProcess's own channels are left unused: the program writes to the pipes.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    pipes.start(process, program, arguments);

    const auto kill_as_timed_out = [&process, &run] {
        process.kill();
        process.waitForFinished(-1);
        run.end = ToolRun::End::TimedOut;
        return run;
    };
    if (!process.waitForStarted(remaining_ms(deadline, 0))) {
        if (process.error() == QProcess::FailedToStart) {
            run.start_error = process.errorString();
            return run;
        }
        return kill_as_timed_out();
    }

    // The program has ended only when it has exited and both streams are closed, whichever
    // comes last; a stream held open past the deadline counts as a program that hangs.
    const bool both_read = pipes.read_to_end(deadline);
    if (!both_read || (!process.waitForFinished(remaining_ms(deadline, 1)) &&
                       process.state() != QProcess::NotRunning))
        return kill_as_timed_out();

    run.end = ToolRun::End::Exited;
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.out = std::move(pipes.out);
    run.err = std::move(pipes.err);
    return run;
}

} // namespace velmora
