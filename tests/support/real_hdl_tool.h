#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace velmora::test {

// The real hard-disk tool (its Linux build) with a copy of a PlayStation 2 disk image of six
// games, from the shared folder beside the repository. Tests that need it skip with
// skipReason() where it cannot run.
class RealHdlTool
{
public:
    RealHdlTool();

    // Empty when the tool and its disk are ready; else why the test cannot run here.
    QString skipReason() const { return m_skip; }

    // A resource folder whose hdl_tools/hdl_dump is the real tool.
    QString resourceFolder() const { return m_dir.filePath(QStringLiteral("resources")); }
    Settings settings() const;

    // The disk image (a copy; the shared one is never written).
    QString diskImage() const { return m_dir.filePath(QStringLiteral("ps2hdd-6games.img")); }

    // Installs the shared DVD image onto the disk image under this name and code; empty on
    // success, else the tool's complaint.
    QString installGame(const QString& name, const QString& code) const;

    // Runs the tool with these arguments; its standard output, or no value when it failed.
    QByteArray run(const QStringList& arguments, bool* ok = nullptr) const;

private:
    QTemporaryDir m_dir;
    QString m_shared;
    QString m_skip;
};

} // namespace velmora::test
