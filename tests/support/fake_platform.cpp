#include "tests/support/fake_platform.h"

#include <QMutexLocker>

namespace velmora::test {

void FakePlatform::setAdmin(bool admin)
{
    QMutexLocker lock(&m_mutex);
    m_admin = admin;
}

void FakePlatform::setFirewall(bool hasFirewall)
{
    QMutexLocker lock(&m_mutex);
    m_firewall = hasFirewall;
}

void FakePlatform::setExecutablePath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_exePath = path;
}

void FakePlatform::setVolumes(const QList<MountedVolume>& volumes)
{
    QMutexLocker lock(&m_mutex);
    m_volumes = volumes;
}

void FakePlatform::failVolumes(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_volumes.reset();
    m_volumesError = error;
}

void FakePlatform::setLabel(const QString& rootPath, const QString& label)
{
    QMutexLocker lock(&m_mutex);
    m_labels.insert(rootPath, label);
}

void FakePlatform::failRefresh(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_refreshError = error;
}

void FakePlatform::setOpenUrlResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_openUrlResult = result;
}

void FakePlatform::queueRun(RunAnswer answer)
{
    QMutexLocker lock(&m_mutex);
    m_runAnswers.append(std::move(answer));
}

QStringList FakePlatform::commandLines() const
{
    QMutexLocker lock(&m_mutex);
    return m_commandLines;
}

QStringList FakePlatform::refreshedFolders() const
{
    QMutexLocker lock(&m_mutex);
    return m_refreshed;
}

QList<QUrl> FakePlatform::openedUrls() const
{
    QMutexLocker lock(&m_mutex);
    return m_urls;
}

QList<int> FakePlatform::endStatuses() const
{
    QMutexLocker lock(&m_mutex);
    return m_endStatuses;
}

int FakePlatform::volumeQueries() const
{
    QMutexLocker lock(&m_mutex);
    return m_volumeQueries;
}

QStringList FakePlatform::labelQueries() const
{
    QMutexLocker lock(&m_mutex);
    return m_labelQueries;
}

bool FakePlatform::is_admin() const
{
    QMutexLocker lock(&m_mutex);
    return m_admin;
}

bool FakePlatform::has_firewall() const
{
    QMutexLocker lock(&m_mutex);
    return m_firewall;
}

QString FakePlatform::executable_path() const
{
    QMutexLocker lock(&m_mutex);
    return m_exePath;
}

Resultado<int> FakePlatform::run_hidden(const QString& command_line)
{
    QMutexLocker lock(&m_mutex);
    m_commandLines.append(command_line);
    if (m_runAnswers.isEmpty())
        return 0;
    const RunAnswer answer = m_runAnswers.takeFirst();
    if (!answer.status)
        return Fallo(answer.error);
    return *answer.status;
}

Resultado<QList<MountedVolume>> FakePlatform::mounted_volumes() const
{
    QMutexLocker lock(&m_mutex);
    ++m_volumeQueries;
    if (!m_volumes)
        return Fallo(m_volumesError);
    return *m_volumes;
}

void FakePlatform::setWholeDisks(const QStringList& devices)
{
    QMutexLocker lock(&m_mutex);
    m_wholeDisks = devices;
}

QStringList FakePlatform::whole_disk_devices() const
{
    QMutexLocker lock(&m_mutex);
    return m_wholeDisks;
}

QString FakePlatform::volume_label(const QString& root_path) const
{
    QMutexLocker lock(&m_mutex);
    m_labelQueries.append(root_path);
    return m_labels.value(root_path);
}

Resultado<> FakePlatform::refresh_folder(const QString& folder)
{
    QMutexLocker lock(&m_mutex);
    m_refreshed.append(folder);
    if (!m_refreshError.isEmpty())
        return Fallo(m_refreshError);
    return {};
}

bool FakePlatform::open_url(const QUrl& url)
{
    QMutexLocker lock(&m_mutex);
    m_urls.append(url);
    return m_openUrlResult;
}

void FakePlatform::end_process(int status)
{
    QMutexLocker lock(&m_mutex);
    m_endStatuses.append(status);
}

} // namespace velmora::test
