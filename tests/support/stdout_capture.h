#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::test {

// Redirects the process's standard output into a temporary file for its lifetime, so tests can
// read the diagnostic lines the engine prints. Not for use from several threads at once.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written to standard output since construction, decoded as UTF-8.
    QString text();

private:
    int m_savedFd = -1;
    QByteArray m_path;
};

} // namespace velmora::test
