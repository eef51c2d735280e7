#pragma once

// Readers of the Linux texts behind the volume list: /proc/self/mountinfo, udev's database
// entries and the names in /dev/disk/by-label. They take text, not files, so that tests can
// feed them any system's contents.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora::posix {

// One line of /proc/self/mountinfo, the fields the volume list needs, unescaped.
struct MountEntry
{
    QString major_minor; // "8:17": the device of the mounted file system
    QString mountpoint;
    QString options; // per-mount options, such as "rw,nosuid,relatime"
    QString fstype;
    QString source; // such as /dev/sdb1, or whatever the file system puts there

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// Undoes the kernel's octal escapes (\040 blank, \011 tab, \012 line feed, \134 backslash) in
// one field. Anything else, including a backslash not followed by three octal digits, stays.
QString unescape_mount_field(QStringView field);

// One mountinfo line, or no value when it lacks the fields (or the " - " separator) that every
// well-formed line has.
std::optional<MountEntry> parse_mountinfo_line(QStringView line);

// Every well-formed line in order; malformed lines are skipped.
QList<MountEntry> parse_mountinfo(const QString& text);

// Undoes udev's \xHH escapes (used in ID_FS_LABEL_ENC and the names of /dev/disk/by-label) and
// decodes the bytes as UTF-8.
QString unescape_udev_text(QStringView text);

// The value of "E:KEY=value" in a udev database entry, or no value when the key is absent.
std::optional<QString> udev_property(const QString& udev_data, QStringView key);

// The label udev recorded: ID_FS_LABEL_ENC unescaped (the exact label), else ID_FS_LABEL.
QString udev_label(const QString& udev_data);

// The name the program shows for a file-system type, in the words Windows uses: vfat is
// "FAT32" unless udev says FAT12 or FAT16 ("FAT"), exfat is "exFAT". A FUSE block file system
// takes its type from udev. Others stay as the kernel names them.
QString file_system_name(const QString& kernel_fstype, const QString& udev_data);

// True for file systems that live on a network or an optical disc; their volumes are neither
// removable nor fixed drives.
bool is_network_or_optical(const QString& kernel_fstype);

// The mount options followed by "removable" or "fixed" when the drive's flag is known.
QString option_words(const QString& mount_options, std::optional<bool> removable);

} // namespace velmora::posix
