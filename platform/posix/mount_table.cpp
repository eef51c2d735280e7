#include "platform/posix/mount_table.h"

#include <QByteArray>
#include <QStringList>

namespace velmora::posix {

namespace {

bool is_octal(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('7');
}

int hex_value(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

QString unescape_mount_field(QStringView field)
{
    // The kernel escapes bytes; a name may hold UTF-8, so rebuild bytes and decode once.
    QByteArray bytes;
    const QByteArray raw = field.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && is_octal(QLatin1Char(raw[i + 1])) &&
            is_octal(QLatin1Char(raw[i + 2])) && is_octal(QLatin1Char(raw[i + 3]))) {
            const int value = (raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0');
            if (value <= 0xFF) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

std::optional<MountEntry> parse_mountinfo_line(QStringView line)
{
    // id parent major:minor root mountpoint options [optional fields...] - fstype source super
    const QList<QStringView> fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype separator = -1;
    for (qsizetype i = 6; i < fields.size(); ++i) {
        if (fields[i] == QLatin1String("-")) {
            separator = i;
            break;
        }
    }
    if (separator < 0 || separator + 2 >= fields.size())
        return std::nullopt;
    if (!fields[2].contains(QLatin1Char(':')))
        return std::nullopt;
    MountEntry e;
    e.major_minor = fields[2].toString();
    e.mountpoint = unescape_mount_field(fields[4]);
    e.options = fields[5].toString();
    e.fstype = unescape_mount_field(fields[separator + 1]);
    e.source = unescape_mount_field(fields[separator + 2]);
    return e;
}

QList<MountEntry> parse_mountinfo(const QString& text)
{
    QList<MountEntry> entries;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (std::optional<MountEntry> e = parse_mountinfo_line(line))
            entries.append(*e);
    }
    return entries;
}

QString unescape_udev_text(QStringView text)
{
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            const int high = hex_value(QLatin1Char(raw[i + 2]));
            const int low = hex_value(QLatin1Char(raw[i + 3]));
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

std::optional<QString> udev_property(const QString& udev_data, QStringView key)
{
    for (QStringView line : QStringView(udev_data).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("E:")))
            continue;
        const QStringView pair = line.mid(2);
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals >= 0 && pair.left(equals) == key)
            return pair.mid(equals + 1).toString();
    }
    return std::nullopt;
}

QString udev_label(const QString& udev_data)
{
    if (const std::optional<QString> encoded = udev_property(udev_data, u"ID_FS_LABEL_ENC"))
        return unescape_udev_text(*encoded);
    return udev_property(udev_data, u"ID_FS_LABEL").value_or(QString());
}

QString file_system_name(const QString& kernel_fstype, const QString& udev_data)
{
    QString type = kernel_fstype;
    if (type == QLatin1String("fuseblk")) {
        // exFAT and NTFS drivers in user space all show up as fuseblk; udev knows what it is.
        if (const std::optional<QString> probed = udev_property(udev_data, u"ID_FS_TYPE"))
            type = *probed;
    }
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos")) {
        const QString version = udev_property(udev_data, u"ID_FS_VERSION").value_or(QString());
        if (type == QLatin1String("msdos") || version == QLatin1String("FAT12") ||
            version == QLatin1String("FAT16"))
            return QStringLiteral("FAT");
        return QStringLiteral("FAT32");
    }
    if (type == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    if (type == QLatin1String("ntfs") || type == QLatin1String("ntfs3"))
        return QStringLiteral("NTFS");
    return type;
}

bool is_network_or_optical(const QString& kernel_fstype)
{
    static const QStringList kinds = {
        QStringLiteral("nfs"),         QStringLiteral("nfs4"),    QStringLiteral("cifs"),
        QStringLiteral("smb3"),        QStringLiteral("smbfs"),   QStringLiteral("ncpfs"),
        QStringLiteral("9p"),          QStringLiteral("afs"),     QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),   QStringLiteral("davfs"),   QStringLiteral("fuse.sshfs"),
        QStringLiteral("fuse.rclone"), QStringLiteral("iso9660"), QStringLiteral("udf"),
    };
    return kinds.contains(kernel_fstype);
}

QString option_words(const QString& mount_options, std::optional<bool> removable)
{
    if (!removable)
        return mount_options;
    const QString word = *removable ? QStringLiteral("removable") : QStringLiteral("fixed");
    return mount_options.isEmpty() ? word : mount_options + QLatin1Char(',') + word;
}

} // namespace velmora::posix
