/*
 * Redirects standard output at the descriptor level. The constructor keeps a duplicate of the
 * descriptor and points it at a fresh temporary file; the destructor points it back and deletes
 * the file. Anything written through that descriptor lands in the file, and text() reads it back.
 */
#include "tests/support/stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

namespace velmora::test {

StdoutCapture::StdoutCapture()
{
    m_path = QDir::temp()
                 .filePath(QStringLiteral("stdout-%1.txt")
                               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
                 .toLocal8Bit();
    // Output buffered before the capture is flushed to the real stream, not into the file.
    std::fflush(stdout);
    m_savedFd = dup(fileno(stdout));
    if (std::FILE* f = std::fopen(m_path.constData(), "wb")) {
        // After dup2 the stdout descriptor refers to the file itself, so closing f does not end
        // the capture. If fopen fails, nothing is redirected.
        dup2(fileno(f), fileno(stdout));
        std::fclose(f);
    }
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    if (m_savedFd >= 0) {
        dup2(m_savedFd, fileno(stdout));
        close(m_savedFd);
    }
    QFile::remove(QString::fromLocal8Bit(m_path));
}

QString StdoutCapture::text()
{
    // Flushes stdio's buffer so that recent writes are in the file before it is read.
    std::fflush(stdout);
    QFile f(QString::fromLocal8Bit(m_path));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace velmora::test
