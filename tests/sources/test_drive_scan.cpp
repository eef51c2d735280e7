#include "sources/drive_scan.h"
#include "sources/listing_workers.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hdl_output.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/real_hdl_tool.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <thread>

#ifndef Q_OS_WIN
#include "platform/posix/posix_platform.h"
#endif

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace velmora;
using velmora::test::FakePlatform;
using velmora::test::HdlStandIn;
using velmora::test::Sandbox;

namespace {

// What a drive holds under its root, built in a sandbox folder.
enum class Contenido
{
    ImagenIso,           // DVD/GAME.ISO
    ImagenZsoMinusculas, // DVD/juego.zso
    ImagenOculta,        // DVD/.GAME.iso
    SoloTexto,           // DVD/LEEME.txt
    ImagenEnSubcarpeta,  // DVD/sub/GAME.ISO
    SubcarpetaZso,       // DVD/old.zso/ (a folder)
    NombreParecido,      // DVD/GAME.ISO.txt
    DvdVacio,            // DVD/ with nothing in it
    SinDvd,              // GAME.ISO at the root, no DVD folder
    DvdArchivo,          // DVD is a regular file
    DvdEnlaceRoto,       // DVD is a symlink to nothing
    DvdEnlaceCircular,   // DVD is a symlink to itself
    DvdIlegible,         // DVD/GAME.ISO in a folder nobody may read
};

bool construir(const Sandbox& box, const QString& raiz, Contenido contenido)
{
    const QString dvd = raiz + QStringLiteral("/DVD");
    switch (contenido) {
    case Contenido::ImagenIso:
        return box.writeFile(dvd + QStringLiteral("/GAME.ISO"), "iso");
    case Contenido::ImagenZsoMinusculas:
        return box.writeFile(dvd + QStringLiteral("/juego.zso"), "zso");
    case Contenido::ImagenOculta:
        return box.writeFile(dvd + QStringLiteral("/.GAME.iso"), "iso");
    case Contenido::SoloTexto:
        return box.writeFile(dvd + QStringLiteral("/LEEME.txt"), "hola");
    case Contenido::ImagenEnSubcarpeta:
        return box.writeFile(dvd + QStringLiteral("/sub/GAME.ISO"), "iso");
    case Contenido::SubcarpetaZso:
        return box.makeDir(dvd + QStringLiteral("/old.zso"));
    case Contenido::NombreParecido:
        return box.writeFile(dvd + QStringLiteral("/GAME.ISO.txt"), "x");
    case Contenido::DvdVacio:
        return box.makeDir(dvd);
    case Contenido::SinDvd:
        return box.writeFile(raiz + QStringLiteral("/GAME.ISO"), "iso");
    case Contenido::DvdArchivo:
        return box.writeFile(dvd, "not a folder");
    case Contenido::DvdEnlaceRoto:
        return box.makeDir(raiz) &&
               QFile::link(box.path(raiz + QStringLiteral("/nowhere")), box.path(dvd));
    case Contenido::DvdEnlaceCircular:
        return box.makeDir(raiz) && QFile::link(box.path(dvd), box.path(dvd));
    case Contenido::DvdIlegible:
        return box.writeFile(dvd + QStringLiteral("/GAME.ISO"), "iso") &&
               QFile::setPermissions(box.path(dvd), QFileDevice::Permissions());
    }
    return false;
}

// The first 1024 bytes of a PlayStation 2 disk: "APA\0" at byte 4 and, at byte 0, the sum of
// the 255 little-endian words after it. `ajuste` spoils the sum.
QByteArray cabeceraPs2(quint32 ajuste = 0)
{
    QByteArray b(1024, '\0');
    memcpy(b.data() + 4, "APA\0", 4);
    memcpy(b.data() + 8, "__mbr\0", 6);
    for (int i = 64; i < 1024; ++i)
        b[i] = char(i * 7);
    quint32 suma = 0;
    for (int i = 4; i < 1024; i += 4)
        suma += quint32(quint8(b[i])) | quint32(quint8(b[i + 1])) << 8 |
                quint32(quint8(b[i + 2])) << 16 | quint32(quint8(b[i + 3])) << 24;
    suma += ajuste;
    for (int k = 0; k < 4; ++k)
        b[k] = char(suma >> (8 * k));
    return b;
}

// A FAT32 boot sector's start: what most USB sticks carry.
QByteArray cabeceraFat()
{
    QByteArray b(1024, '\0');
    memcpy(b.data(), "\xEB\x58\x90MSDOS5.0", 11);
    memcpy(b.data() + 82, "FAT32   ", 8);
    b[510] = char(0x55);
    b[511] = char(0xAA);
    return b;
}

MountedVolume volumen(const Sandbox& box, const QString& raiz, const QString& fstype,
                      const QString& opts)
{
    return {QStringLiteral("dev-") + raiz, box.path(raiz), fstype, opts};
}

// Runs `trabajo` on a worker thread, as the program runs the scan, that cannot read past file
// permissions. Tests run as root, whose capabilities would otherwise open any folder; on Linux
// capabilities belong to each thread, so dropping them here leaves the rest of the test alone.
template <typename F> void en_hilo_sin_privilegios(F trabajo)
{
    std::thread hilo([&] {
#ifdef Q_OS_LINUX
        __user_cap_header_struct cabecera{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct datos[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &cabecera, datos) == 0) {
            const unsigned quitar = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            datos[0].effective &= ~quitar;
            syscall(SYS_capset, &cabecera, datos);
        }
#endif
        trabajo();
    });
    hilo.join();
}

Partition como_particion(const MountedVolume& v)
{
    return Partition(v.device, v.mountpoint, v.fstype, v.opts);
}

} // namespace

Q_DECLARE_METATYPE(Contenido)

class TestDriveScan final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void finds_ps2_disks_in_query_output_data();
    void finds_ps2_disks_in_query_output();
    void numbers_disks_only_when_there_are_several_data();
    void numbers_disks_only_when_there_are_several();
    void keeps_only_volumes_that_can_hold_games_data();
    void keeps_only_volumes_that_can_hold_games();
    void lists_disks_first_then_volumes_in_platform_order();
    void failed_query_leaves_the_volumes_data();
    void failed_query_leaves_the_volumes();
    void failed_volume_enumeration_still_returns();
    void finds_ps2_disks_by_their_mark();
    void without_query_the_scan_reads_the_disks();
    void whole_disks_from_sysfs();
    void real_tool_from_scan_to_listing();
};

void TestDriveScan::finds_ps2_disks_in_query_output_data()
{
    QTest::addColumn<QString>("salida");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("tool's usual listing") << "Hard drives:\n"
                                             "\thdd1: 40000 MB, formatted Playstation 2 HDD\n"
                                             "\thdd2: 476940 MB, type: 0x07\n"
                                             "Optical drives:\n"
                                             "\tcd0: Optiarc DVD RW AD-7200S\n"
                                          << QStringList{"hdd1"};
    QTest::newRow("two disks in the tool's order")
        << "Hard drives:\n\thdd3: 120000 MB, formatted Playstation 2 HDD\n"
           "\thdd1: 40000 MB, formatted Playstation 2 HDD\n"
        << QStringList{"hdd3", "hdd1"};
    QTest::newRow("the same id twice gives two")
        << "hdd1: formatted Playstation 2 HDD\nhdd1: formatted Playstation 2 HDD\n"
        << QStringList{"hdd1", "hdd1"};
    QTest::newRow("blanks before the id")
        << "    hdd3: 1 MB, formatted Playstation 2 HDD" << QStringList{"hdd3"};
    QTest::newRow("tab and trailing blanks")
        << "\thdd3:formatted Playstation 2 HDD  \t" << QStringList{"hdd3"};
    QTest::newRow("several digits") << "hdd12: formatted Playstation 2 HDD" << QStringList{"hdd12"};
    QTest::newRow("capitals HDD1")
        << "HDD1: 40000 MB, formatted Playstation 2 HDD" << QStringList{};
    QTest::newRow("no colon after the digits")
        << "hdd1 40000 MB, formatted Playstation 2 HDD" << QStringList{};
    QTest::newRow("id not first") << "disk hdd1: 40000 MB, formatted Playstation 2 HDD"
                                  << QStringList{};
    QTest::newRow("capital S in PlayStation")
        << "hdd1: 40000 MB, formatted PlayStation 2 HDD" << QStringList{};
    QTest::newRow("no digits") << "hdd: formatted Playstation 2 HDD" << QStringList{};
    QTest::newRow("marker on another line")
        << "hdd1: 40000 MB\nformatted Playstation 2 HDD" << QStringList{};
    QTest::newRow("empty output") << "" << QStringList{};
}

void TestDriveScan::finds_ps2_disks_in_query_output()
{
    QFETCH(QString, salida);
    QFETCH(QStringList, ids);
    QCOMPARE(extraer_ids_hdd_ps2(salida), ids);
}

void TestDriveScan::numbers_disks_only_when_there_are_several_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("mountpoints");
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("one") << QStringList{"hdd3"}
                         << QStringList{QStringLiteral("HDD PlayStation 2®")};
    QTest::newRow("two") << QStringList{"hdd1", "hdd2"}
                         << QStringList{QStringLiteral("HDD PlayStation 2® #1"),
                                        QStringLiteral("HDD PlayStation 2® #2")};
    QTest::newRow("three, numbered by position")
        << QStringList{"hdd5", "hdd1", "hdd5"}
        << QStringList{QStringLiteral("HDD PlayStation 2® #1"),
                       QStringLiteral("HDD PlayStation 2® #2"),
                       QStringLiteral("HDD PlayStation 2® #3")};
}

void TestDriveScan::numbers_disks_only_when_there_are_several()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, mountpoints);
    const QList<Partition> unidades = particiones_hdd_ps2(ids);
    QCOMPARE(unidades.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QCOMPARE(unidades[i], Partition(ids[i] + ':', mountpoints[i], "APA", "rw"));
        QVERIFY(unidades[i].es_hdd_ps2());
    }
}

void TestDriveScan::keeps_only_volumes_that_can_hold_games_data()
{
    QTest::addColumn<QString>("fstype");
    QTest::addColumn<QString>("opts");
    QTest::addColumn<Contenido>("contenido");
    QTest::addColumn<bool>("kept");
    QTest::newRow("FAT32 stick with DVD/GAME.ISO")
        << "FAT32"
        << "rw,removable" << Contenido::ImagenIso << true;
    QTest::newRow("FAT32 in lower case") << "fat32"
                                         << "rw,removable" << Contenido::ImagenIso << true;
    QTest::newRow("exFAT fixed disk, lower-case .zso")
        << "exFAT"
        << "rw,fixed" << Contenido::ImagenZsoMinusculas << true;
    QTest::newRow("hidden image counts") << "FAT32"
                                         << "rw,fixed" << Contenido::ImagenOculta << true;
    QTest::newRow("folder named old.zso counts")
        << "exFAT"
        << "rw,removable" << Contenido::SubcarpetaZso << true;
    QTest::newRow("NTFS") << "NTFS"
                          << "rw,fixed" << Contenido::ImagenIso << false;
    QTest::newRow("FAT (FAT16)") << "FAT"
                                 << "rw,removable" << Contenido::ImagenIso << false;
    QTest::newRow("CD-ROM") << "FAT32"
                            << "ro,cdrom" << Contenido::ImagenIso << false;
    QTest::newRow("network drive") << "FAT32"
                                   << "rw,remote" << Contenido::ImagenIso << false;
    QTest::newRow("no drive type at all") << "FAT32"
                                          << "rw" << Contenido::ImagenIso << false;
    QTest::newRow("DVD with only a text file") << "FAT32"
                                               << "rw,removable" << Contenido::SoloTexto << false;
    QTest::newRow("image only in a sub-folder")
        << "FAT32"
        << "rw,removable" << Contenido::ImagenEnSubcarpeta << false;
    QTest::newRow("name that only starts like an image")
        << "FAT32"
        << "rw,removable" << Contenido::NombreParecido << false;
    QTest::newRow("empty DVD") << "FAT32"
                               << "rw,removable" << Contenido::DvdVacio << false;
    QTest::newRow("image at the root, no DVD") << "FAT32"
                                               << "rw,removable" << Contenido::SinDvd << false;
    QTest::newRow("DVD is a file") << "FAT32"
                                   << "rw,removable" << Contenido::DvdArchivo << false;
    QTest::newRow("DVD is a broken link") << "FAT32"
                                          << "rw,removable" << Contenido::DvdEnlaceRoto << false;
    QTest::newRow("DVD is a link loop") << "exFAT"
                                        << "rw,removable" << Contenido::DvdEnlaceCircular << false;
    QTest::newRow("DVD cannot be listed") << "FAT32"
                                          << "rw,removable" << Contenido::DvdIlegible << false;
}

void TestDriveScan::keeps_only_volumes_that_can_hold_games()
{
    QFETCH(QString, fstype);
    QFETCH(QString, opts);
    QFETCH(Contenido, contenido);
    QFETCH(bool, kept);
#ifdef Q_OS_WIN
    if (contenido == Contenido::DvdIlegible)
        QSKIP("Windows folders have no permission bits Qt can clear to make them unlistable");
#endif
    Sandbox box;
    QVERIFY(construir(box, QStringLiteral("vol"), contenido));
    // A good stick after the one under test shows that a rejected volume does not end the scan.
    QVERIFY(construir(box, QStringLiteral("bueno"), Contenido::ImagenIso));
    const MountedVolume probado = volumen(box, QStringLiteral("vol"), fstype, opts);
    const MountedVolume bueno = volumen(box, QStringLiteral("bueno"), "FAT32", "rw,removable");

    FakePlatform platform;
    platform.setVolumes({probado, bueno});
    HdlStandIn hdl;
    QVERIFY(hdl.valid());
    hdl.respond(QStringLiteral("query"), 0, "Hard drives:\n");

    QList<Partition> esperado;
    if (kept)
        esperado.append(como_particion(probado));
    esperado.append(como_particion(bueno));
    // A root given with its trailing separator, as Windows gives E:\, reads the same DVD.
    MountedVolume con_barra = probado;
    con_barra.mountpoint += QDir::separator();

    QList<Partition> unidades;
    bool con_barra_compatible = false;
    velmora::test::StdoutCapture captura;
    en_hilo_sin_privilegios([&] {
        unidades = escanear_unidades_compatibles(hdl.settings(), platform);
        con_barra_compatible = volumen_compatible(con_barra);
    });
    QFile::setPermissions(box.path(QStringLiteral("vol/DVD")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(unidades, esperado);
    QCOMPARE(con_barra_compatible, kept);
    QCOMPARE(captura.text(), QString()); // a left-out volume is left out silently
}

void TestDriveScan::lists_disks_first_then_volumes_in_platform_order()
{
    Sandbox box;
    QVERIFY(construir(box, QStringLiteral("E"), Contenido::ImagenIso));
    QVERIFY(construir(box, QStringLiteral("F"), Contenido::SoloTexto));
    QVERIFY(construir(box, QStringLiteral("G"), Contenido::SubcarpetaZso));
    const MountedVolume e = volumen(box, QStringLiteral("E"), "FAT32", "rw,removable");
    const MountedVolume f = volumen(box, QStringLiteral("F"), "FAT32", "rw,removable");
    const MountedVolume g = volumen(box, QStringLiteral("G"), "exFAT", "rw,fixed");
    FakePlatform platform;
    platform.setVolumes({g, f, e});

    HdlStandIn hdl;
    QVERIFY(hdl.valid());
    hdl.respond(QStringLiteral("query"), 0,
                "Hard drives:\r\n\thdd2: 120000 MB, formatted Playstation 2 HDD\r\n"
                "\thdd0: 250000 MB, type: NTFS\r\n"
                "\thdd4: 40000 MB, formatted Playstation 2 HDD\r\n");

    const QList<Partition> esperado = {
        Partition("hdd2:", QStringLiteral("HDD PlayStation 2® #1"), "APA", "rw"),
        Partition("hdd4:", QStringLiteral("HDD PlayStation 2® #2"), "APA", "rw"),
        como_particion(g),
        como_particion(e),
    };
    QCOMPARE(escanear_unidades_compatibles(hdl.settings(), platform), esperado);
    QCOMPARE(hdl.calls(), QList<QStringList>{QStringList{"query"}});
}

void TestDriveScan::failed_query_leaves_the_volumes_data()
{
    QTest::addColumn<int>("estado");
    QTest::addColumn<QByteArray>("salida");
    QTest::addColumn<bool>("sin_herramienta");
    QTest::newRow("non-zero status, disks on standard output")
        << 1 << QByteArray("hdd1: formatted Playstation 2 HDD\n") << false;
    QTest::newRow("empty output") << 0 << QByteArray() << false;
    QTest::newRow("tool missing") << 0 << QByteArray() << true;
}

void TestDriveScan::failed_query_leaves_the_volumes()
{
    QFETCH(int, estado);
    QFETCH(QByteArray, salida);
    QFETCH(bool, sin_herramienta);
    Sandbox box;
    QVERIFY(construir(box, QStringLiteral("E"), Contenido::ImagenIso));
    const MountedVolume e = volumen(box, QStringLiteral("E"), "FAT32", "rw,removable");
    FakePlatform platform;
    platform.setVolumes({e});
    HdlStandIn hdl;
    QVERIFY(hdl.valid());
    hdl.respond(QStringLiteral("query"), estado, salida, "no se pudo abrir el disco\n");
    if (sin_herramienta)
        hdl.removeTool();

    QCOMPARE(escanear_unidades_compatibles(hdl.settings(), platform),
             QList<Partition>{como_particion(e)});
}

void TestDriveScan::failed_volume_enumeration_still_returns()
{
    FakePlatform platform;
    platform.failVolumes(QStringLiteral("GetLogicalDriveStringsW: access denied"));
    HdlStandIn hdl;
    QVERIFY(hdl.valid());

    hdl.respond(QStringLiteral("query"), 0, "\thdd1: 40000 MB, formatted Playstation 2 HDD\n");
    QCOMPARE(
        escanear_unidades_compatibles(hdl.settings(), platform),
        QList<Partition>{Partition("hdd1:", QStringLiteral("HDD PlayStation 2®"), "APA", "rw")});

    hdl.respond(QStringLiteral("query"), 0, "Hard drives:\n");
    QCOMPARE(escanear_unidades_compatibles(hdl.settings(), platform), QList<Partition>{});
    QCOMPARE(platform.volumeQueries(), 2);
}

void TestDriveScan::finds_ps2_disks_by_their_mark()
{
    Sandbox box;
    QVERIFY(box.writeSparseFile(QStringLiteral("dev/ps2"), 4LL << 30, {{0, cabeceraPs2()}}));
    QVERIFY(box.writeFile(QStringLiteral("dev/fat"), cabeceraFat()));
    QVERIFY(box.writeFile(QStringLiteral("dev/cut"), cabeceraPs2().left(1023)));
    QVERIFY(box.writeFile(QStringLiteral("dev/badsum"), cabeceraPs2(1)));
    QVERIFY(box.writeFile(QStringLiteral("dev/empty"), {}));
    QVERIFY(box.makeDir(QStringLiteral("dev/folder")));
    QVERIFY(box.writeFile(QStringLiteral("dev/ps2b"), cabeceraPs2() + QByteArray(4096, 'x')));
    QVERIFY(box.writeFile(QStringLiteral("dev/apa-word-elsewhere"),
                          QByteArray(8, '\0') + cabeceraPs2().left(1016)));
    FakePlatform platform;
    const QStringList todos = {
        "ps2", "fat", "cut", "badsum", "empty", "gone", "folder", "ps2b", "apa-word-elsewhere"};
    QStringList rutas;
    for (const QString& n : todos)
        rutas << box.path(QStringLiteral("dev/") + n);
    platform.setWholeDisks(rutas);

    test::StdoutCapture captura;
    QCOMPARE(discos_ps2_por_firma(platform), (QStringList{box.path(QStringLiteral("dev/ps2")),
                                                          box.path(QStringLiteral("dev/ps2b"))}));
    // A disk that cannot be opened is named once; one that is too short or unmarked is not.
    const QStringList lineas = captura.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lineas.size(), 2);
    QVERIFY2(lineas[0].startsWith(QStringLiteral("No se pudo abrir el disco ") +
                                  box.path(QStringLiteral("dev/gone")) + QStringLiteral(": ")),
             qPrintable(lineas[0]));
    QVERIFY2(lineas[1].startsWith(QStringLiteral("No se pudo abrir el disco ") +
                                  box.path(QStringLiteral("dev/folder")) + QStringLiteral(": ")),
             qPrintable(lineas[1]));
}

void TestDriveScan::without_query_the_scan_reads_the_disks()
{
    Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("dev/sda"), cabeceraFat()));
    QVERIFY(box.writeFile(QStringLiteral("dev/sdb"), cabeceraPs2()));
    QVERIFY(box.writeFile(QStringLiteral("dev/sdc"), cabeceraPs2()));
    QVERIFY(construir(box, QStringLiteral("E"), Contenido::ImagenIso));
    const MountedVolume e = volumen(box, QStringLiteral("E"), "FAT32", "rw,removable");
    FakePlatform platform;
    platform.setVolumes({e});
    platform.setWholeDisks({box.path(QStringLiteral("dev/sda")),
                            box.path(QStringLiteral("dev/sdb")),
                            box.path(QStringLiteral("dev/sdc"))});

    // What the tool's Linux build answers to `query`.
    HdlStandIn hdl;
    QVERIFY(hdl.valid());
    hdl.respond(QStringLiteral("query"), 100, {},
                "hdl_dump-0.9.2 by The W1zard 0f 0z\nUsage: hdl_dump command args\n\n" +
                    QByteArray(QUERY_NO_RECONOCIDO.data(), QUERY_NO_RECONOCIDO.size()) + ".\n");
    QCOMPARE(escanear_unidades_compatibles(hdl.settings(), platform),
             (QList<Partition>{Partition(box.path(QStringLiteral("dev/sdb")),
                                         QStringLiteral("HDD PlayStation 2® #1"), "APA", "rw"),
                               Partition(box.path(QStringLiteral("dev/sdc")),
                                         QStringLiteral("HDD PlayStation 2® #2"), "APA", "rw"),
                               como_particion(e)}));

    // Any other failure of `query` finds no disk and reads none.
    hdl.respond(QStringLiteral("query"), 1, {}, "hdd: no access\n");
    QCOMPARE(escanear_unidades_compatibles(hdl.settings(), platform),
             QList<Partition>{como_particion(e)});
    // The Windows tool's answer is read as ever.
    hdl.respond(QStringLiteral("query"), 0, test::queryOutput({{250000, false}, {476940, true}}));
    QCOMPARE(
        escanear_unidades_compatibles(hdl.settings(), platform),
        (QList<Partition>{Partition("hdd1:", QStringLiteral("HDD PlayStation 2®"), "APA", "rw"),
                          como_particion(e)}));
}

void TestDriveScan::whole_disks_from_sysfs()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names its disks through the tool's query");
#else
    Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("sys/block/sda/size"), "976773168\n"));
    QVERIFY(box.writeFile(QStringLiteral("sys/block/sda/sda1/size"), "2048\n"));
    QVERIFY(box.writeFile(QStringLiteral("sys/block/sdb/size"), "0\n")); // a reader without a card
    QVERIFY(box.writeFile(QStringLiteral("sys/block/loop0/size"), "8388608\n"));
    QVERIFY(box.makeDir(QStringLiteral("sys/block/mmcblk0")));
    QVERIFY(box.writeFile(QStringLiteral("sys/block/cciss!c0d0/size"), "1000\n"));
    PosixSystemPaths rutas;
    rutas.sys = box.path(QStringLiteral("sys"));
    rutas.dev = box.path(QStringLiteral("dev"));
    const PosixPlatform platform(rutas);
    QCOMPARE(platform.whole_disk_devices(),
             (QStringList{rutas.dev + "/cciss/c0d0", rutas.dev + "/loop0", rutas.dev + "/mmcblk0",
                          rutas.dev + "/sda"}));
    rutas.sys = box.path(QStringLiteral("nothing"));
    QCOMPARE(PosixPlatform(rutas).whole_disk_devices(), QStringList{});
#endif
}

void TestDriveScan::real_tool_from_scan_to_listing()
{
#ifdef Q_OS_WIN
    QSKIP("the real hard-disk tool here is its Linux build");
#else
    test::RealHdlTool real;
    if (!real.skipReason().isEmpty())
        QSKIP(qPrintable(real.skipReason()));
    // The disk image stands where a disk would: /sys/block/sdz and /dev/sdz.
    Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("sys/block/sdz/size"), "8388608\n"));
    QVERIFY(box.writeFile(QStringLiteral("sys/block/sdy/size"), "100\n"));
    QVERIFY(box.makeDir(QStringLiteral("dev")));
    QVERIFY(QFile::link(real.diskImage(), box.path(QStringLiteral("dev/sdz"))));
    QVERIFY(box.writeFile(QStringLiteral("dev/sdy"), cabeceraFat()));
    PosixSystemPaths rutas;
    rutas.sys = box.path(QStringLiteral("sys"));
    rutas.dev = box.path(QStringLiteral("dev"));
    rutas.mountinfo = box.path(QStringLiteral("no-mountinfo"));
    const PosixPlatform platform(rutas);

    const QList<Partition> unidades = escanear_unidades_compatibles(real.settings(), platform);
    QCOMPARE(unidades,
             QList<Partition>{Partition(rutas.dev + QStringLiteral("/sdz"),
                                        QStringLiteral("HDD PlayStation 2®"), "APA", "rw")});
    QCOMPARE(nombre_para_mostrar(platform, unidades[0]), QStringLiteral("HDD PlayStation 2®"));

    QList<MensajeListado> mensajes;
    trabajo_listar_juegos_hdl(real.settings(), unidades[0].device(),
                              [&mensajes](MensajeListado m) { mensajes.append(std::move(m)); });
    QCOMPARE(mensajes.size(), 1);
    QCOMPARE(mensajes[0].tipo, QStringLiteral("resultado"));
    QStringList filas;
    for (const Juego& j : mensajes[0].data)
        filas << j.codigo + QLatin1Char(' ') + j.nombre;
    QCOMPARE(filas,
             (QStringList{
                 "SLUS_203.12 Final Fantasy X", QStringLiteral("SLES_503.30 Fútbol Manager 2004"),
                 "SLUS_200.62 Grand Theft Auto III", "SCUS_972.68 Ratchet & Clank: Going Commando",
                 "SLUS_200.02 Ridge Racer V", QStringLiteral("SLUS_215.15 Ōkami")}));
#endif
}

QTEST_GUILESS_MAIN(TestDriveScan)
#include "test_drive_scan.moc"
