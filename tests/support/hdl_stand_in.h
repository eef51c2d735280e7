#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velmora::test {

// The tool's name the program asks for when neither file is there: the Windows tool's, or the
// Linux build's own.
#ifdef Q_OS_WIN
inline const QString HERRAMIENTA_BUSCADA = QStringLiteral("HDL.EXE");
#else
inline const QString HERRAMIENTA_BUSCADA = QStringLiteral("hdl_dump");
#endif

// A temporary resource folder whose hdl_tools/HDL.EXE is the stand-in tool. Answers are set
// per first argument ("query", "hdl_toc") or for every call ("default").
class HdlStandIn
{
public:
    HdlStandIn();

    bool valid() const { return m_ok; }
    QString resourceFolder() const { return m_dir.path(); }
    QString exePath() const;

    // Settings whose resource folder is this one (the other values as in production, except
    // a short catalogue host nobody listens on).
    Settings settings() const;

    void respond(const QString& firstArgument, int exitStatus, const QByteArray& out,
                 const QByteArray& err = {}, int delayMs = 0);

    // Makes the tool abort (crash) after writing its answer for that first argument.
    void crashAfterWriting(const QString& firstArgument);

    // Makes the tool leave behind a process of its own that holds both output streams and
    // writes these bytes to them `delayMs` after the tool has ended (POSIX only).
    void writeAfterEnding(const QString& firstArgument, const QByteArray& out,
                          const QByteArray& err, int delayMs);

    // The argument lists of every run so far, oldest first.
    QList<QStringList> calls() const;

    void removeTool();

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace velmora::test
