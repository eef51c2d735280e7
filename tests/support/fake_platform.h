#pragma once

#include "platform/platform.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora::test {

// A Platform whose answers a test sets and whose calls it can read back. Calls may come from
// workers; the recorded lists are guarded.
class FakePlatform final : public Platform
{
public:
    // What run_hidden answers for one call: an exit status, or a start failure with its text.
    struct RunAnswer
    {
        std::optional<int> status;
        QString error;
    };

    // --- answers (each can be changed at any time) ---------------------------------------
    void setAdmin(bool admin);
    void setFirewall(bool hasFirewall);
    void setExecutablePath(const QString& path);
    void setVolumes(const QList<MountedVolume>& volumes);
    // Makes the enumeration of volumes fail as a whole with this text.
    void failVolumes(const QString& error);
    void setLabel(const QString& rootPath, const QString& label);
    void setWholeDisks(const QStringList& devices);
    // Makes refresh_folder fail with this text; an empty text makes it succeed again.
    void failRefresh(const QString& error);
    void setOpenUrlResult(bool result);
    // Answers for run_hidden in call order; once used up, every further call ends with 0.
    void queueRun(RunAnswer answer);

    // --- what the code under test did ----------------------------------------------------
    QStringList commandLines() const;
    QStringList refreshedFolders() const;
    QList<QUrl> openedUrls() const;
    QList<int> endStatuses() const;
    int volumeQueries() const;
    QStringList labelQueries() const;

    // --- Platform ------------------------------------------------------------------------
    bool is_admin() const override;
    bool has_firewall() const override;
    Resultado<int> run_hidden(const QString& command_line) override;
    QString executable_path() const override;
    Resultado<QList<MountedVolume>> mounted_volumes() const override;
    QStringList whole_disk_devices() const override;
    QString volume_label(const QString& root_path) const override;
    Resultado<> refresh_folder(const QString& folder) override;
    bool open_url(const QUrl& url) override;
    // Records the status and returns: the caller must not rely on it not returning.
    void end_process(int status) override;

private:
    mutable QMutex m_mutex;
    bool m_admin = true;
    bool m_firewall = true;
    QString m_exePath = QStringLiteral("C:\\Program Files\\Velmora\\Velmora For PS2.exe");
    std::optional<QList<MountedVolume>> m_volumes = QList<MountedVolume>{};
    QString m_volumesError;
    QHash<QString, QString> m_labels;
    QStringList m_wholeDisks;
    QString m_refreshError;
    bool m_openUrlResult = true;
    QList<RunAnswer> m_runAnswers;
    QStringList m_commandLines;
    QStringList m_refreshed;
    QList<QUrl> m_urls;
    QList<int> m_endStatuses;
    mutable int m_volumeQueries = 0;
    mutable QStringList m_labelQueries;
};

} // namespace velmora::test
