/*
 * Prepares a real hard-disk tool for tests. The constructor checks the shared folder for the tool
 * and the packed disk image, unpacks the image into a temporary folder and links the tool into a
 * resource folder there, recording a skip reason and stopping at the first step that fails. The
 * remaining methods run the tool through runTool on the unpacked copy. installGame decompresses
 * the sample DVD image into the same temporary folder on first use and injects it into that copy.
 */
#include "tests/support/real_hdl_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace velmora::test {

namespace {

// Unpacks with the system's tar and xz; false with `error` filled when that fails.
bool runTool(const QString& program, const QStringList& arguments, QString* error,
             QByteArray* out = nullptr, const QString& stdoutFile = {})
{
    QProcess p;
    // Standard input is the null device, so a child that reads input gets end of file at once
    // instead of waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(program, arguments);
    // The child must start within 10 s and end within 120 s; otherwise it is killed and reaped, so
    // nothing is left running.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        *error = program + QStringLiteral(": ") + p.errorString();
        p.kill();
        p.waitForFinished();
        return false;
    }
    // Output is taken before the exit check, so run() hands it back even when ok ends up false.
    if (out)
        *out = p.readAllStandardOutput();
    // A crash or a nonzero exit gives an error naming the whole command line, the exit code and
    // the trimmed standard error.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + QStringLiteral(" ") + arguments.join(QLatin1Char(' ')) +
                 QStringLiteral(": exit ") + QString::number(p.exitCode()) + QStringLiteral(": ") +
                 QString::fromUtf8(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

} // namespace

RealHdlTool::RealHdlTool()
{
#ifndef Q_OS_LINUX
    m_skip = QStringLiteral("the real hard-disk tool here is its Linux build");
    return;
#else
    m_shared = QStringLiteral(VELMORA_SHARED_DIR "/hdl-dump");
    const QString tool = m_shared + QStringLiteral("/hdl_dump");
    const QString packed = m_shared + QStringLiteral("/ps2hdd-6games.img.tar.xz");
    if (!QFileInfo(tool).isExecutable() || !QFileInfo(packed).isFile()) {
        m_skip = QStringLiteral("the real hard-disk tool and its disk image are not in %1")
                     .arg(QDir::cleanPath(m_shared));
        return;
    }
    if (!m_dir.isValid()) {
        m_skip = QStringLiteral("no temporary folder");
        return;
    }
    QString error;
    // -S keeps the 4 GiB image sparse: about 2 MB on disk.
    if (!runTool(QStringLiteral("tar"),
                 {QStringLiteral("-C"), m_dir.path(), QStringLiteral("-xSJf"), packed}, &error)) {
        m_skip = QStringLiteral("cannot unpack the disk image: ") + error;
        return;
    }
    // The tool is linked, not copied, to the hdl_tools place under resourceFolder().
    QDir().mkpath(resourceFolder() + QStringLiteral("/hdl_tools"));
    if (!QFile::link(tool, resourceFolder() + QStringLiteral("/hdl_tools/hdl_dump")))
        m_skip = QStringLiteral("cannot link the tool into a resource folder");
#endif
}

Settings RealHdlTool::settings() const
{
    // Production settings on the temporary resource folder, with the service base moved to port 1
    // of the loopback address.
    Settings s = Settings::production(resourceFolder());
    s.api_base = QStringLiteral("https://127.0.0.1:1");
    return s;
}

QByteArray RealHdlTool::run(const QStringList& arguments, bool* ok) const
{
    QString error;
    QByteArray out;
    const bool done = runTool(m_shared + QStringLiteral("/hdl_dump"), arguments, &error, &out);
    if (ok)
        *ok = done;
    return out;
}

QString RealHdlTool::installGame(const QString& name, const QString& code) const
{
    // The ISO is decompressed only while it does not yet exist in the temporary folder; later
    // calls reuse it. xz -dc writes to standard output, which runTool sends into that file.
    const QString iso = m_dir.filePath(QStringLiteral("game.iso"));
    QString error;
    if (!QFileInfo::exists(iso) &&
        !runTool(QStringLiteral("xz"),
                 {QStringLiteral("-dc"), m_shared + QStringLiteral("/sample-dvd.iso.xz")}, &error,
                 nullptr, iso))
        return error;
    // Injects into the copy from diskImage(), leaving the shared image as it is.
    if (!runTool(
            m_shared + QStringLiteral("/hdl_dump"),
            {QStringLiteral("inject_dvd"), diskImage(), name, iso, code, QStringLiteral("*u4")},
            &error))
        return error;
    return {};
}

} // namespace velmora::test
