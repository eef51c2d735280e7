/*
 * Writes files inside the sandbox's temporary folder, first creating any missing parent folders. A
 * sparse file is first sized with resize, then has each piece written at its offset, so every byte
 * outside the pieces reads as zero.
 */
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora::test {

bool Sandbox::writeFile(const QString& relative, const QByteArray& bytes) const
{
    const QString ruta = path(relative);
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile f(ruta);
    // Truncate keeps no bytes of an older, longer file at the same path.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool Sandbox::writeSparseFile(const QString& relative, qint64 size,
                              const QList<std::pair<qint64, QByteArray>>& pieces) const
{
    const QString ruta = path(relative);
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return false;
    // A piece that reaches past `size` extends the file; any failed seek or short write returns
    // false.
    for (const auto& [offset, bytes] : pieces) {
        if (!f.seek(offset) || f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

bool Sandbox::makeDir(const QString& relative) const
{
    return QDir().mkpath(path(relative));
}

} // namespace velmora::test
