#include "platform/posix/mount_table.h"
#include "platform/posix/posix_platform.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace velmora;
using namespace velmora::posix;

Q_DECLARE_METATYPE(std::optional<MountEntry>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestPosixPlatform final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unescapes_mount_fields_data();
    void unescapes_mount_fields();
    void parses_mountinfo_lines_data();
    void parses_mountinfo_lines();
    void parses_a_whole_mountinfo_in_order();
    void reads_udev_entries_data();
    void reads_udev_entries();
    void names_file_systems_like_windows_data();
    void names_file_systems_like_windows();
    void adds_the_drive_type_word_data();
    void adds_the_drive_type_word();
    void disk_rights_data();
    void disk_rights();

    void lists_volumes_of_a_fixture_system();
    void reads_labels_of_a_fixture_system_data();
    void reads_labels_of_a_fixture_system();
    void unreadable_mountinfo_fails_as_a_whole();

    void lists_this_machines_mounts();
    void runs_command_lines_data();
    void runs_command_lines();
    void hidden_commands_write_nothing_to_our_output();
};

void TestPosixPlatform::unescapes_mount_fields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank") << "/media/user/MY\\040STICK"
                           << "/media/user/MY STICK";
    QTest::newRow("two blanks") << "/mnt/a\\040\\040b"
                                << "/mnt/a  b";
    QTest::newRow("tab") << "/mnt/a\\011b"
                         << "/mnt/a\tb";
    QTest::newRow("line feed") << "/mnt/a\\012b"
                               << "/mnt/a\nb";
    QTest::newRow("backslash") << "/mnt/a\\134b"
                               << "/mnt/a\\b";
    QTest::newRow("escaped backslash before digits") << "/mnt/a\\134040"
                                                     << "/mnt/a\\040";
    QTest::newRow("UTF-8 as is") << QString::fromUtf8("/media/Niño")
                                 << QString::fromUtf8("/media/Niño");
    QTest::newRow("UTF-8 escaped bytes")
        << "/media/Ni\\303\\261o" << QString::fromUtf8("/media/Niño");
    QTest::newRow("short escape stays") << "/mnt/a\\04"
                                        << "/mnt/a\\04";
    QTest::newRow("not octal stays") << "/mnt/a\\089"
                                     << "/mnt/a\\089";
    QTest::newRow("above a byte stays") << "/mnt/a\\777"
                                        << "/mnt/a\\777";
    QTest::newRow("trailing backslash") << "/mnt/a\\"
                                        << "/mnt/a\\";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPosixPlatform::unescapes_mount_fields()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QCOMPARE(unescape_mount_field(field), expected);
}

void TestPosixPlatform::parses_mountinfo_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<MountEntry>>("expected");
    QTest::newRow("usb stick, one optional field")
        << "97 29 8:17 / /media/user/JUEGOS\\040USB rw,nosuid,nodev,relatime shared:52 - vfat "
           "/dev/sdb1 rw,fmask=0022,dmask=0022,codepage=437"
        << std::optional(MountEntry{"8:17", "/media/user/JUEGOS USB", "rw,nosuid,nodev,relatime",
                                    "vfat", "/dev/sdb1"});
    QTest::newRow("no optional field")
        << "25 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw,errors=remount-ro"
        << std::optional(MountEntry{"8:2", "/", "rw,relatime", "ext4", "/dev/sda2"});
    QTest::newRow("several optional fields")
        << "40 25 0:50 /export /mnt/nas ro shared:7 master:3 propagate_from:2 - nfs4 "
           "nas:/export rw,vers=4.2"
        << std::optional(MountEntry{"0:50", "/mnt/nas", "ro", "nfs4", "nas:/export"});
    QTest::newRow("escaped source")
        << "41 25 0:51 / /mnt/share rw - cifs //server/my\\040share rw"
        << std::optional(MountEntry{"0:51", "/mnt/share", "rw", "cifs", "//server/my share"});
    QTest::newRow("no separator") << "25 1 8:2 / / rw,relatime ext4 /dev/sda2 rw"
                                  << std::optional<MountEntry>();
    QTest::newRow("nothing after separator")
        << "25 1 8:2 / / rw,relatime - ext4" << std::optional<MountEntry>();
    QTest::newRow("too few leading fields")
        << "25 1 8:2 / - ext4 /dev/sda2 rw" << std::optional<MountEntry>();
    QTest::newRow("garbage") << "hello world" << std::optional<MountEntry>();
    QTest::newRow("empty") << "" << std::optional<MountEntry>();
}

void TestPosixPlatform::parses_mountinfo_lines()
{
    QFETCH(QString, line);
    QFETCH(std::optional<MountEntry>, expected);
    const std::optional<MountEntry> got = parse_mountinfo_line(line);
    QCOMPARE(got.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(got->major_minor, expected->major_minor);
        QCOMPARE(got->mountpoint, expected->mountpoint);
        QCOMPARE(got->options, expected->options);
        QCOMPARE(got->fstype, expected->fstype);
        QCOMPARE(got->source, expected->source);
    }
}

void TestPosixPlatform::parses_a_whole_mountinfo_in_order()
{
    const QString text = QStringLiteral(
        "22 27 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
        "this line is broken\n"
        "\n"
        "27 1 259:3 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p3 rw\n"
        "98 27 8:17 / /media/a\\040b rw shared:50 - exfat /dev/sdb1 rw,iocharset=utf8\n");
    const QList<MountEntry> entries = parse_mountinfo(text);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].mountpoint, QStringLiteral("/proc"));
    QCOMPARE(entries[1].source, QStringLiteral("/dev/nvme0n1p3"));
    QCOMPARE(entries[2].mountpoint, QStringLiteral("/media/a b"));
    QCOMPARE(entries[2].fstype, QStringLiteral("exfat"));
}

void TestPosixPlatform::reads_udev_entries_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("version");
    const QString fat32 =
        QStringLiteral("S:disk/by-label/JUEGOS\\x20USB\nE:ID_FS_VERSION=FAT32\n"
                       "E:ID_FS_LABEL=JUEGOS_USB\nE:ID_FS_LABEL_ENC=JUEGOS\\x20USB\n"
                       "E:ID_FS_TYPE=vfat\nG:systemd\n");
    QTest::newRow("encoded label wins") << fat32 << "JUEGOS USB"
                                        << "FAT32";
    QTest::newRow("plain label when not encoded") << "E:ID_FS_LABEL=DATOS\nE:ID_FS_VERSION=FAT16\n"
                                                  << "DATOS"
                                                  << "FAT16";
    QTest::newRow("UTF-8 in the encoded label") << "E:ID_FS_LABEL_ENC=Ni\\xc3\\xb1os\\x2f1\n"
                                                << QString::fromUtf8("Niños/1") << "";
    QTest::newRow("bad escape stays as written") << "E:ID_FS_LABEL_ENC=A\\xZZ\\x4\n"
                                                 << "A\\xZZ\\x4"
                                                 << "";
    QTest::newRow("a key is matched whole, not as a prefix")
        << "E:ID_FS_LABEL_EXTRA=no\nE:ID_FS_VERSIONS=FAT12\n"
        << ""
        << "";
    QTest::newRow("only E: lines are properties") << "S:ID_FS_LABEL=link\n"
                                                  << ""
                                                  << "";
    QTest::newRow("empty entry") << ""
                                 << ""
                                 << "";
}

void TestPosixPlatform::reads_udev_entries()
{
    QFETCH(QString, data);
    QFETCH(QString, label);
    QFETCH(QString, version);
    QCOMPARE(udev_label(data), label);
    QCOMPARE(udev_property(data, u"ID_FS_VERSION").value_or(QString()), version);
}

void TestPosixPlatform::names_file_systems_like_windows_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("udev");
    QTest::addColumn<QString>("expected");
    QTest::newRow("vfat FAT32") << "vfat"
                                << "E:ID_FS_VERSION=FAT32\n"
                                << "FAT32";
    QTest::newRow("vfat FAT16") << "vfat"
                                << "E:ID_FS_VERSION=FAT16\n"
                                << "FAT";
    QTest::newRow("vfat FAT12") << "vfat"
                                << "E:ID_FS_VERSION=FAT12\n"
                                << "FAT";
    QTest::newRow("vfat without udev") << "vfat"
                                       << ""
                                       << "FAT32";
    QTest::newRow("msdos driver") << "msdos"
                                  << ""
                                  << "FAT";
    QTest::newRow("exfat") << "exfat"
                           << ""
                           << "exFAT";
    QTest::newRow("exfat through FUSE") << "fuseblk"
                                        << "E:ID_FS_TYPE=exfat\n"
                                        << "exFAT";
    QTest::newRow("FUSE unknown") << "fuseblk"
                                  << ""
                                  << "fuseblk";
    QTest::newRow("ntfs3") << "ntfs3"
                           << ""
                           << "NTFS";
    QTest::newRow("ext4 as is") << "ext4"
                                << "E:ID_FS_VERSION=1.0\n"
                                << "ext4";
}

void TestPosixPlatform::names_file_systems_like_windows()
{
    QFETCH(QString, kernel);
    QFETCH(QString, udev);
    QFETCH(QString, expected);
    QCOMPARE(file_system_name(kernel, udev), expected);
}

void TestPosixPlatform::adds_the_drive_type_word_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<std::optional<bool>>("removable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("removable") << "rw,relatime" << std::optional(true) << "rw,relatime,removable";
    QTest::newRow("fixed") << "ro" << std::optional(false) << "ro,fixed";
    QTest::newRow("unknown") << "rw,nosuid" << std::optional<bool>() << "rw,nosuid";
    QTest::newRow("no options") << "" << std::optional(false) << "fixed";
}

void TestPosixPlatform::adds_the_drive_type_word()
{
    QFETCH(QString, options);
    QFETCH(std::optional<bool>, removable);
    QFETCH(QString, expected);
    QCOMPARE(option_words(options, removable), expected);
}

void TestPosixPlatform::disk_rights_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<QList<gid_t>>("groups");
    QTest::addColumn<std::optional<int>>("disk");
    QTest::addColumn<bool>("expected");
    QTest::newRow("root") << 0u << QList<gid_t>{0} << std::optional(6) << true;
    QTest::newRow("root without a disk group")
        << 0u << QList<gid_t>{} << std::optional<int>() << true;
    QTest::newRow("member of disk")
        << 1000u << QList<gid_t>{1000, 6, 27} << std::optional(6) << true;
    QTest::newRow("not a member") << 1000u << QList<gid_t>{1000, 27} << std::optional(6) << false;
    QTest::newRow("no disk group")
        << 1000u << QList<gid_t>{1000, 6} << std::optional<int>() << false;
}

void TestPosixPlatform::disk_rights()
{
    QFETCH(uint, user);
    QFETCH(QList<gid_t>, groups);
    QFETCH(std::optional<int>, disk);
    QFETCH(bool, expected);
    const std::optional<gid_t> disk_group = disk ? std::optional(gid_t(*disk)) : std::nullopt;
    QCOMPARE(has_disk_rights(uid_t(user), groups, disk_group), expected);
}

namespace {

// A small copy of the places the Linux platform reads: sysfs with a removable stick and its
// partition, a fixed disk, an NVMe disk reached by name only, an optical drive; udev entries;
// /dev/disk/by-label; and a mountinfo naming devices inside the sandbox.
class FixtureSystem
{
public:
    FixtureSystem()
    {
        QVERIFY2(m_box.valid(), "sandbox");
        disk(QStringLiteral("usb/sdb"), true, {QStringLiteral("sdb1")});
        link(QStringLiteral("sys/dev/block/8:17"), QStringLiteral("../../devices/usb/sdb/sdb1"));
        disk(QStringLiteral("usb/sdc"), true, {}); // a stick formatted without partitions
        link(QStringLiteral("sys/dev/block/8:32"), QStringLiteral("../../devices/usb/sdc"));
        disk(QStringLiteral("sata/sda"), false, {QStringLiteral("sda1"), QStringLiteral("sda2")});
        link(QStringLiteral("sys/dev/block/8:1"), QStringLiteral("../../devices/sata/sda/sda1"));
        link(QStringLiteral("sys/dev/block/8:2"), QStringLiteral("../../devices/sata/sda/sda2"));
        disk(QStringLiteral("pci/nvme0n1"), false, {QStringLiteral("nvme0n1p3")});
        link(QStringLiteral("sys/class/block/nvme0n1p3"),
             QStringLiteral("../../devices/pci/nvme0n1/nvme0n1p3"));
        disk(QStringLiteral("ata/sr0"), true, {});
        link(QStringLiteral("sys/dev/block/11:0"), QStringLiteral("../../devices/ata/sr0"));

        udev(QStringLiteral("8:17"),
             "E:ID_FS_VERSION=FAT32\nE:ID_FS_LABEL=JUEGOS_USB\nE:ID_FS_LABEL_ENC=JUEGOS\\x20USB\n");
        udev(QStringLiteral("8:32"), "E:ID_FS_VERSION=FAT16\nE:ID_FS_LABEL=VIEJO\n");
        udev(QStringLiteral("8:1"), "E:ID_FS_VERSION=FAT32\n"); // no label in udev

        // /dev inside the sandbox, with a by-label link for the disk udev knows no label of.
        m_box.writeFile(QStringLiteral("dev/sda1"), {});
        m_box.writeFile(QStringLiteral("dev/sdb1"), {});
        link(QStringLiteral("dev/disk/by-label/MI\\x20DISCO"), QStringLiteral("../../sda1"));
        link(QStringLiteral("dev/disk/by-label/OTRO"), QStringLiteral("../../sdz9"));

        const QString dev = m_box.path(QStringLiteral("dev"));
        const QString mountinfo =
            QStringLiteral(
                "22 27 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
                "27 1 0:33 / / rw,relatime shared:1 - btrfs /dev/nvme0n1p3 rw,ssd\n"
                "97 27 8:17 / /media/user/JUEGOS\\040USB rw,nosuid,nodev shared:52 - vfat "
                "%1/sdb1 rw,fmask=0022\n"
                "98 27 8:32 / /media/user/VIEJO rw,nosuid shared:53 - vfat /dev/sdc rw\n"
                "99 27 8:1 / /mnt/datos rw,relatime shared:54 - vfat %1/sda1 rw\n"
                "100 27 8:2 / /mnt/windows ro,relatime shared:55 - ntfs3 /dev/sda2 ro\n"
                "101 27 11:0 / /media/cdrom ro,nosuid shared:56 - iso9660 /dev/sr0 ro\n"
                "102 27 0:50 / /mnt/nas rw,relatime shared:57 - nfs4 nas:/export rw\n"
                "103 27 8:99 / /mnt/gone rw - exfat /dev/sdq1 rw\n"
                "104 27 8:1 / /mnt/sombra rw shared:58 - vfat %1/sda1 rw\n"
                "105 104 8:17 / /mnt/sombra rw shared:59 - vfat %1/sdb1 rw\n")
                .arg(dev);
        m_box.writeFile(QStringLiteral("proc/mountinfo"), mountinfo.toUtf8());
    }

    PosixSystemPaths paths() const
    {
        PosixSystemPaths p;
        p.mountinfo = m_box.path(QStringLiteral("proc/mountinfo"));
        p.sys = m_box.path(QStringLiteral("sys"));
        p.udev_data = m_box.path(QStringLiteral("run/udev/data"));
        p.by_label = m_box.path(QStringLiteral("dev/disk/by-label"));
        return p;
    }

    QString dev(const QString& name) const { return m_box.path(QStringLiteral("dev/") + name); }

private:
    void disk(const QString& where, bool removable, const QStringList& partitions)
    {
        const QString base = QStringLiteral("sys/devices/") + where;
        m_box.writeFile(base + QStringLiteral("/removable"), removable ? "1\n" : "0\n");
        for (const QString& p : partitions)
            m_box.writeFile(base + QLatin1Char('/') + p + QStringLiteral("/partition"), "1\n");
    }
    void link(const QString& at, const QString& target)
    {
        m_box.makeDir(QFileInfo(at).path());
        QVERIFY(QFile::link(target, m_box.path(at)));
    }
    void udev(const QString& majorMinor, const QByteArray& data)
    {
        m_box.writeFile(QStringLiteral("run/udev/data/b") + majorMinor, data);
    }

    velmora::test::Sandbox m_box;
};

} // namespace

void TestPosixPlatform::lists_volumes_of_a_fixture_system()
{
    FixtureSystem system;
    PosixPlatform platform(system.paths());
    const Resultado<QList<MountedVolume>> volumes = platform.mounted_volumes();
    if (!volumes)
        QFAIL(qPrintable(volumes.error()));

    const QList<MountedVolume> expected = {
        {"proc", "/proc", "proc", "rw,nosuid,nodev,noexec,relatime"},
        {"/dev/nvme0n1p3", "/", "btrfs", "rw,relatime,fixed"},
        {system.dev("sdb1"), "/media/user/JUEGOS USB", "FAT32", "rw,nosuid,nodev,removable"},
        {"/dev/sdc", "/media/user/VIEJO", "FAT", "rw,nosuid,removable"},
        {system.dev("sda1"), "/mnt/datos", "FAT32", "rw,relatime,fixed"},
        {"/dev/sda2", "/mnt/windows", "NTFS", "ro,relatime,fixed"},
        {"/dev/sr0", "/media/cdrom", "iso9660", "ro,nosuid"},
        {"nas:/export", "/mnt/nas", "nfs4", "rw,relatime"},
        {"/dev/sdq1", "/mnt/gone", "exFAT", "rw"},
        {system.dev("sda1"), "/mnt/sombra", "FAT32", "rw,fixed"},
        {system.dev("sdb1"), "/mnt/sombra", "FAT32", "rw,removable"},
    };
    QCOMPARE(volumes->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE((*volumes)[i].device, expected[i].device);
        QCOMPARE((*volumes)[i].mountpoint, expected[i].mountpoint);
        QCOMPARE((*volumes)[i].fstype, expected[i].fstype);
        QCOMPARE((*volumes)[i].opts, expected[i].opts);
    }
}

void TestPosixPlatform::reads_labels_of_a_fixture_system_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expected");
    QTest::newRow("udev, blank in label and mount point") << "/media/user/JUEGOS USB"
                                                          << "JUEGOS USB";
    QTest::newRow("udev plain label") << "/media/user/VIEJO"
                                      << "VIEJO";
    QTest::newRow("trailing slash") << "/media/user/VIEJO/"
                                    << "VIEJO";
    QTest::newRow("by-label when udev has none") << "/mnt/datos"
                                                 << "MI DISCO";
    QTest::newRow("the last mount at a path shows") << "/mnt/sombra"
                                                    << "JUEGOS USB";
    QTest::newRow("no label anywhere") << "/mnt/windows"
                                       << "";
    QTest::newRow("not a mount point") << "/media/user"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPosixPlatform::reads_labels_of_a_fixture_system()
{
    FixtureSystem system;
    PosixPlatform platform(system.paths());
    QFETCH(QString, root);
    QFETCH(QString, expected);
    QCOMPARE(platform.volume_label(root), expected);
}

void TestPosixPlatform::unreadable_mountinfo_fails_as_a_whole()
{
    velmora::test::Sandbox box;
    PosixSystemPaths paths;
    paths.mountinfo = box.path(QStringLiteral("missing/mountinfo"));
    PosixPlatform platform(paths);
    const Resultado<QList<MountedVolume>> volumes = platform.mounted_volumes();
    QVERIFY(!volumes);
    QVERIFY2(volumes.error().contains(paths.mountinfo), qPrintable(volumes.error()));
    QCOMPARE(platform.volume_label(QStringLiteral("/")), QString());
}

void TestPosixPlatform::lists_this_machines_mounts()
{
    const std::unique_ptr<Platform> platform = make_native_platform();
    const Resultado<QList<MountedVolume>> volumes = platform->mounted_volumes();
    if (!volumes)
        QFAIL(qPrintable(volumes.error()));
    const bool has_root = std::any_of(volumes->begin(), volumes->end(), [](const MountedVolume& v) {
        return v.mountpoint == QLatin1String("/");
    });
    QVERIFY(has_root);
    QVERIFY(!platform->has_firewall());
    QCOMPARE(platform->executable_path(), QCoreApplication::applicationFilePath());
    if (geteuid() == 0)
        QVERIFY(platform->is_admin());
    const Resultado<> refreshed = platform->refresh_folder(QDir::tempPath());
    QVERIFY2(refreshed, qPrintable(refreshed.error()));
}

void TestPosixPlatform::runs_command_lines_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<std::optional<int>>("expected");
    // Double quotes group words the way a Windows command line does, even inside a word.
    QTest::newRow("exit status") << "exit 3"
                                 << "" << std::optional(3);
    QTest::newRow("success") << "exit 0"
                             << "" << std::optional(0);
    QTest::newRow("quoted words arrive whole")
        << "[ $# -eq 3 ] && [ \"$1\" = 'name=Velmora For PS2' ] && [ \"$2\" = dir=out ] && "
           "[ \"$3\" = 'program=/opt/x y/velmora' ] && exit 0; exit 1"
        << "name=\"Velmora For PS2\" dir=out program=\"/opt/x y/velmora\"" << std::optional(0);
    // Standard input is empty, so a program that reads it does not wait for a user.
    QTest::newRow("input is empty") << "read line; exit 5"
                                    << "" << std::optional(5);
    QTest::newRow("killed by a signal") << "kill -9 $$"
                                        << "" << std::optional<int>();
}

void TestPosixPlatform::runs_command_lines()
{
    QFETCH(QString, script);
    QFETCH(QString, arguments);
    QFETCH(std::optional<int>, expected);
    velmora::test::Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("with space/probe.sh"), script.toUtf8()));
    const QString line = QStringLiteral("/bin/sh \"%1\" %2")
                             .arg(box.path(QStringLiteral("with space/probe.sh")), arguments);
    PosixPlatform platform;
    const Resultado<int> status = platform.run_hidden(line);
    QCOMPARE(status.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*status, *expected);
    else
        QVERIFY(!status.error().isEmpty());
}

void TestPosixPlatform::hidden_commands_write_nothing_to_our_output()
{
    PosixPlatform platform;
    velmora::test::StdoutCapture capture;
    const Resultado<int> status =
        platform.run_hidden(QStringLiteral("/bin/sh -c \"echo leaked; echo leaked >&2\""));
    if (!status)
        QFAIL(qPrintable(status.error()));
    QCOMPARE(*status, 0);
    QVERIFY(!capture.text().contains(QLatin1String("leaked")));

    for (const QString& line :
         {QStringLiteral("/no/such/program --flag"), QString(), QStringLiteral("   ")}) {
        const Resultado<int> fallida = platform.run_hidden(line);
        QVERIFY2(!fallida, qPrintable(line));
        QVERIFY2(!fallida.error().isEmpty(), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestPosixPlatform)
#include "test_posix_platform.moc"
