#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <utility>

namespace velmora::test {

// A fresh temporary folder for one test, with helpers for the files tests need.
class Sandbox
{
public:
    bool valid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Creates the file (and its folders) with exactly these bytes.
    bool writeFile(const QString& relative, const QByteArray& bytes) const;

    // Creates a sparse file of `size` bytes, zeros except for the given pieces.
    bool writeSparseFile(const QString& relative, qint64 size,
                         const QList<std::pair<qint64, QByteArray>>& pieces) const;

    bool makeDir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

} // namespace velmora::test
