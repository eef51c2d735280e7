#pragma once

#include <QString>

#include <utility>

namespace velmora {

// One storage unit the program can list games from: a PlayStation 2 hard disk that only the
// hard-disk tool reads, or a mounted FAT32/exFAT volume. Immutable once made; a new unit is a
// new value.
class Partition
{
public:
    Partition() = default;
    Partition(QString device, QString mountpoint, QString fstype, QString opts)
        : m_device(std::move(device)), m_mountpoint(std::move(mountpoint)),
          m_fstype(std::move(fstype)), m_opts(std::move(opts))
    {}

    // The tool's device id with its colon (hdd1:), or the volume's device.
    const QString& device() const { return m_device; }
    // A display text for a PlayStation 2 hard disk, never a path; the root path of a volume.
    const QString& mountpoint() const { return m_mountpoint; }
    // "APA" for a PlayStation 2 hard disk; otherwise the file-system name as the system gives it.
    const QString& fstype() const { return m_fstype; }
    // "rw" for a PlayStation 2 hard disk; otherwise the volume's option words.
    const QString& opts() const { return m_opts; }

    // The one test that tells the two kinds apart: exact and case-sensitive.
    bool es_hdd_ps2() const { return m_fstype == QLatin1String("APA"); }

    friend bool operator==(const Partition&, const Partition&) = default;

private:
    QString m_device;
    QString m_mountpoint;
    QString m_fstype;
    QString m_opts;
};

} // namespace velmora
