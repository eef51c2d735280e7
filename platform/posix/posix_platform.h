#pragma once

#include "platform/platform.h"

#include <QList>

#include <optional>
#include <sys/types.h>

namespace velmora {

// Where the Linux platform reads the system's state. The defaults are the real places; tests
// point them at a folder of their own.
struct PosixSystemPaths
{
    QString mountinfo = QStringLiteral("/proc/self/mountinfo");
    QString sys = QStringLiteral("/sys");
    QString udev_data = QStringLiteral("/run/udev/data");
    QString by_label = QStringLiteral("/dev/disk/by-label");
    QString dev = QStringLiteral("/dev");
};

// The real platform on Linux, standing in for Windows: root or the group "disk" counts as
// administrator, there is no firewall step, volumes come from mountinfo, sysfs and udev, and
// there is nothing to refresh.
class PosixPlatform final : public Platform
{
public:
    explicit PosixPlatform(PosixSystemPaths paths = {});

    bool is_admin() const override;
    bool has_firewall() const override { return false; }
    Resultado<int> run_hidden(const QString& command_line) override;
    QString executable_path() const override;
    Resultado<QList<MountedVolume>> mounted_volumes() const override;
    QStringList whole_disk_devices() const override;
    QString volume_label(const QString& root_path) const override;
    Resultado<> refresh_folder(const QString& folder) override;
    bool open_url(const QUrl& url) override;
    [[noreturn]] void end_process(int status) override;

    // The drive's removable flag for a mounted device, from sysfs (a partition takes its
    // disk's flag); no value when the device is no block device sysfs knows.
    std::optional<bool> removable_flag(const QString& major_minor, const QString& source) const;

private:
    QString udev_data_for(const QString& major_minor) const;

    PosixSystemPaths m_paths;
};

// Reading raw disks needs root or membership of "disk" (in `groups`, which holds the effective
// group too). `disk_group` is that group's id, if the system has one.
bool has_disk_rights(uid_t effective_user, const QList<gid_t>& groups,
                     std::optional<gid_t> disk_group);

} // namespace velmora
