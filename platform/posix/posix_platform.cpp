#include "platform/posix/posix_platform.h"

#include "platform/posix/mount_table.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <grp.h>
#include <unistd.h>

namespace velmora {

namespace {

std::optional<QString> read_text(const QString& path, QString* error = nullptr)
{
    // Files under /proc and /sys report a size of 0; readAll still reads them to the end.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    return QString::fromUtf8(f.readAll());
}

} // namespace

bool has_disk_rights(uid_t effective_user, const QList<gid_t>& groups,
                     std::optional<gid_t> disk_group)
{
    if (effective_user == 0)
        return true;
    return disk_group && groups.contains(*disk_group);
}

PosixPlatform::PosixPlatform(PosixSystemPaths paths) : m_paths(std::move(paths)) {}

bool PosixPlatform::is_admin() const
{
    const int count = getgroups(0, nullptr);
    if (count < 0)
        return geteuid() == 0;
    std::vector<gid_t> list(size_t(count) + 1);
    const int got = getgroups(count, list.data());
    QList<gid_t> groups;
    for (int i = 0; i < got; ++i)
        groups.append(list[size_t(i)]);
    groups.append(getegid());

    std::optional<gid_t> disk;
    // getgrnam_r, since the scan worker may look up names at the same time.
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r("disk", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        disk = found->gr_gid;
    return has_disk_rights(geteuid(), groups, disk);
}

QStringList PosixPlatform::whole_disk_devices() const
{
    // /sys/block names whole disks only (partitions are folders inside them), loop devices and
    // card readers included.
    const QDir block(m_paths.sys + QStringLiteral("/block"));
    const QStringList names =
        block.entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList devices;
    for (const QString& name : names) {
        // A reader without a card or an unused loop device has no sectors: nothing to look at.
        const std::optional<QString> size =
            read_text(block.filePath(name + QStringLiteral("/size")));
        if (size && size->trimmed() == QLatin1String("0"))
            continue;
        // Names of devices in sub-folders of /dev are written with "!" for "/" (cciss!c0d0).
        QString relative = name;
        relative.replace(QLatin1Char('!'), QLatin1Char('/'));
        devices.append(m_paths.dev + QLatin1Char('/') + relative);
    }
    return devices;
}

Resultado<int> PosixPlatform::run_hidden(const QString& command_line)
{
    // The same quoting rules as a Windows command line: blanks split, double quotes group.
    const QStringList parts = QProcess::splitCommand(command_line);
    if (parts.isEmpty())
        return Fallo(QStringLiteral("empty command line"));
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(parts.first(), parts.mid(1));
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return Fallo(process.errorString());
    if (process.exitStatus() == QProcess::CrashExit)
        return Fallo(QStringLiteral("%1: %2").arg(parts.first(), process.errorString()));
    return process.exitCode();
}

QString PosixPlatform::executable_path() const
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

std::optional<bool> PosixPlatform::removable_flag(const QString& major_minor,
                                                  const QString& source) const
{
    QString device =
        QFileInfo(m_paths.sys + QStringLiteral("/dev/block/") + major_minor).canonicalFilePath();
    if (device.isEmpty() && source.startsWith(QLatin1String("/dev/"))) {
        // File systems such as btrfs report a device number of their own; go by the name.
        const QString resolved = QFileInfo(source).canonicalFilePath();
        const QString name = QFileInfo(resolved.isEmpty() ? source : resolved).fileName();
        device =
            QFileInfo(m_paths.sys + QStringLiteral("/class/block/") + name).canonicalFilePath();
    }
    if (device.isEmpty())
        return std::nullopt;
    if (QFileInfo::exists(device + QStringLiteral("/partition")))
        device = QFileInfo(device).absolutePath();
    const std::optional<QString> flag = read_text(device + QStringLiteral("/removable"));
    if (!flag)
        return std::nullopt;
    const QString value = flag->trimmed();
    if (value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("0"))
        return false;
    return std::nullopt;
}

QString PosixPlatform::udev_data_for(const QString& major_minor) const
{
    return read_text(m_paths.udev_data + QStringLiteral("/b") + major_minor).value_or(QString());
}

Resultado<QList<MountedVolume>> PosixPlatform::mounted_volumes() const
{
    QString error;
    const std::optional<QString> text = read_text(m_paths.mountinfo, &error);
    if (!text)
        return Fallo(error);
    QList<MountedVolume> volumes;
    for (const posix::MountEntry& e : posix::parse_mountinfo(*text)) {
        const bool needs_udev =
            e.fstype == QLatin1String("vfat") || e.fstype == QLatin1String("fuseblk");
        const QString udev = needs_udev ? udev_data_for(e.major_minor) : QString();
        const std::optional<bool> removable = posix::is_network_or_optical(e.fstype)
                                                  ? std::nullopt
                                                  : removable_flag(e.major_minor, e.source);
        volumes.append(MountedVolume{e.source, e.mountpoint,
                                     posix::file_system_name(e.fstype, udev),
                                     posix::option_words(e.options, removable)});
    }
    return volumes;
}

QString PosixPlatform::volume_label(const QString& root_path) const
{
    const std::optional<QString> text = read_text(m_paths.mountinfo);
    if (!text || root_path.isEmpty())
        return {};
    // The last mount at a path is the one that shows there.
    const QString wanted = QDir::cleanPath(root_path);
    std::optional<posix::MountEntry> mounted;
    for (const posix::MountEntry& e : posix::parse_mountinfo(*text)) {
        if (QDir::cleanPath(e.mountpoint) == wanted)
            mounted = e;
    }
    if (!mounted)
        return {};

    const QString from_udev = posix::udev_label(udev_data_for(mounted->major_minor));
    if (!from_udev.isEmpty())
        return from_udev;

    const QString device = QFileInfo(mounted->source).canonicalFilePath();
    if (device.isEmpty())
        return {};
    const QDir by_label(m_paths.by_label);
    for (const QString& name : by_label.entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                  QDir::NoDotAndDotDot)) {
        if (QFileInfo(by_label.filePath(name)).canonicalFilePath() == device)
            return posix::unescape_udev_text(name);
    }
    return {};
}

Resultado<> PosixPlatform::refresh_folder(const QString& /*folder*/)
{
    // File managers here watch folders themselves; there is nobody to tell.
    return {};
}

bool PosixPlatform::open_url(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void PosixPlatform::end_process(int status)
{
    std::_Exit(status);
}

std::unique_ptr<Platform> make_native_platform()
{
    return std::make_unique<PosixPlatform>();
}

} // namespace velmora
