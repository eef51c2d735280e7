// How a drive is named in the drive list: a PlayStation 2 disk by its own name, any other
// volume by its root and label, and labels asked of the platform only where a drive exists.
#include "sources/drive_scan.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QTest>

using namespace velmora;
using velmora::test::FakePlatform;
using velmora::test::Sandbox;

class TestVolumeNames final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void display_names_data();
    void display_names();
    void reads_no_label_where_nothing_exists();
};

void TestVolumeNames::display_names_data()
{
    QTest::addColumn<QString>("mountpoint");
    QTest::addColumn<QString>("fstype");
    QTest::addColumn<QString>("etiqueta");
    QTest::addColumn<QString>("mostrado");
    QTest::addColumn<bool>("lee_etiqueta");
    const QString hdd = QStringLiteral("HDD PlayStation 2®");
    QTest::newRow("PS2 disk") << hdd << "APA"
                              << "IGNORED" << hdd << false;
    QTest::newRow("numbered PS2 disk") << hdd + " #2"
                                       << "APA"
                                       << "" << hdd + " #2" << false;
    QTest::newRow("label") << "E:\\"
                           << "FAT32"
                           << "JUEGOS"
                           << "(E:) JUEGOS" << true;
    QTest::newRow("no label") << "E:\\"
                              << "FAT32"
                              << ""
                              << "(E:) Sin Etiqueta" << true;
    QTest::newRow("trailing blanks") << "E:\\"
                                     << "exFAT"
                                     << "JUEGOS  "
                                     << "(E:) JUEGOS" << true;
    QTest::newRow("leading blank") << "E:\\"
                                   << "FAT32"
                                   << " JUEGOS"
                                   << "(E:)  JUEGOS" << true;
    QTest::newRow("accents") << "E:\\"
                             << "FAT32" << QString::fromUtf8("ÑANDÚ")
                             << QString::fromUtf8("(E:) ÑANDÚ") << true;
    // "APA" is the only mark of a PS2 disk: the test is exact.
    QTest::newRow("apa in lower case is a volume") << "E:\\"
                                                   << "apa"
                                                   << "X"
                                                   << "(E:) X" << true;
    QTest::newRow("drive that is gone") << "Q:\\"
                                        << "FAT32"
                                        << "VIEJO"
                                        << "(Q:) Sin Etiqueta" << false;
}

void TestVolumeNames::display_names()
{
    QFETCH(QString, mountpoint);
    QFETCH(QString, fstype);
    QFETCH(QString, etiqueta);
    QFETCH(QString, mostrado);
    QFETCH(bool, lee_etiqueta);
    Sandbox box;
#ifdef Q_OS_WIN
    // A real drive stands for E:, the one that holds the sandbox.
    const QString unidad = QDir::toNativeSeparators(box.root()).left(2);
    if (mountpoint.startsWith(QStringLiteral("E:"))) {
        mountpoint.replace(0, 2, unidad);
        mostrado.replace(QStringLiteral("(E:)"), QLatin1Char('(') + unidad + QLatin1Char(')'));
    }
#else
    // A folder literally named "E:\" in the working folder stands for the drive root.
    QVERIFY(box.makeDir(QStringLiteral("E:\\")));
#endif
    const QString antes = QDir::currentPath();
    QVERIFY(QDir::setCurrent(box.root()));
    FakePlatform platform;
    platform.setLabel(mountpoint, etiqueta);
    const QString nombre =
        nombre_para_mostrar(platform, Partition("dev", mountpoint, fstype, "rw"));
    const QStringList consultas = platform.labelQueries();
    QDir::setCurrent(antes);
    QCOMPARE(nombre, mostrado);
    QCOMPARE(consultas, lee_etiqueta ? QStringList{mountpoint} : QStringList{});
}

void TestVolumeNames::reads_no_label_where_nothing_exists()
{
    Sandbox box;
    FakePlatform platform;
    const QString gone = box.path(QStringLiteral("gone"));
    platform.setLabel(gone, QStringLiteral("STALE"));
    platform.setLabel(box.root(), QStringLiteral("ROOT"));
    QCOMPARE(get_volume_label(platform, gone), QString());
    QCOMPARE(get_volume_label(platform, QString()), QString());
    QCOMPARE(get_volume_label(platform, box.root()), QStringLiteral("ROOT"));
    QCOMPARE(platform.labelQueries(), QStringList{box.root()});
}

QTEST_GUILESS_MAIN(TestVolumeNames)
#include "test_volume_names.moc"
