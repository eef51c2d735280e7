#pragma once

#include "core/resultado.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace velmora {

// Both output streams of a program on pipes of our own rather than QProcess's: QProcess stops
// reading when the program ends, and whatever a process it left behind still writes would be
// lost. Here both are read until every writer has closed them. One implementation per system
// (posix/, windows/); tool_process.cpp holds what they share.
class ToolPipes
{
public:
    ToolPipes();
    ToolPipes(const ToolPipes&) = delete;
    ToolPipes& operator=(const ToolPipes&) = delete;
    ~ToolPipes();

    // Creates both pipes, or says why it could not.
    Resultado<> open();

    // Starts `process`, hidden, writing to the pipes instead of its own channels, and lets go of
    // our copies of the writing ends: only the program (and whatever it starts) may hold them,
    // or the streams would never close.
    void start(QProcess& process, const QString& program, const QStringList& arguments);

    // Reads both streams until both are closed. False when `deadline` ran out first.
    bool read_to_end(const QDeadlineTimer& deadline);

    QByteArray out;
    QByteArray err;

private:
    struct Ends;
    std::unique_ptr<Ends> m_ends;
};

} // namespace velmora
