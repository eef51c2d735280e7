#include "art/art_layout.h"
#include "core/juego.h"

#include <QDir>
#include <QTest>

using namespace velmora;

Q_DECLARE_METATYPE(velmora::FalloDestino)

namespace {

const QString CODIGO = QStringLiteral("SLUS_200.62");

// `base` followed by `resto`, whose backslashes stand for the separator that the program joins
// with on this system.
QString ruta(const QString& base, QString resto)
{
    return base + resto.replace(QLatin1Char('\\'), QDir::separator());
}

} // namespace

class TestArtLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileNames_data();
    void fileNames();
    void baseFolders_data();
    void baseFolders();
    void noTarget_data();
    void noTarget();
    void unsafeNames_data();
    void unsafeNames();
};

void TestArtLayout::fileNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opl");
    QTest::addColumn<QString>("osdxmb");

    // Base E:\ and code SLUS_200.62; every row of the worked examples. Every name ends in
    // ".png": pictures are saved as PNGs, the only files the front-ends open.
    QTest::newRow("COV") << "SLUS_200.62_COV.png"
                         << "SLUS_200.62_COV.png"
                         << "ICON0.png";
    QTest::newRow("ICO") << "SLUS_200.62_ICO.png"
                         << "SLUS_200.62_ICO.png"
                         << "ICON0.png";
    QTest::newRow("BG numbered") << "SLUS_200.62_BG_00.jpg"
                                 << "SLUS_200.62_BG.png"
                                 << "PIC1.png";
    QTest::newRow("LGO") << "SLUS_200.62_LGO.png"
                         << "SLUS_200.62_LGO.png"
                         << "PIC2.png";
    QTest::newRow("SCR numbered") << "SLUS_200.62_SCR_01.png"
                                  << "SLUS_200.62_SCR.png"
                                  << "PIC2.png";
    QTest::newRow("COV2") << "SLUS_200.62_COV2.png"
                          << "SLUS_200.62_COV2.png"
                          << "SLUS_200.62_COV2.png";
    QTest::newRow("LAB upper-case extension") << "SLUS_200.62_LAB.PNG"
                                              << "SLUS_200.62_LAB.png"
                                              << "SLUS_200.62_LAB.png";
    QTest::newRow("digits after code") << "SLUS_200.62_00.png"
                                       << "SLUS_200.62.png"
                                       << "SLUS_200.62_00.png";
    QTest::newRow("two pieces") << "COV_01.png"
                                << "COV_01.png"
                                << "ICON0.png";
    QTest::newRow("another game's url") << "SCES_500.00_SCR_12.png"
                                        << "SCES_500.00_SCR.png"
                                        << "PIC2.png";

    // More: picture extensions of any case become ".png", other endings are kept and get it;
    // whole URLs; odd shapes.
    QTest::newRow("BG upper-case extension") << "SLUS_200.62_BG.JPG"
                                             << "SLUS_200.62_BG.png"
                                             << "PIC1.png";
    QTest::newRow("jpeg") << "SLUS_200.62_COV.jpeg"
                          << "SLUS_200.62_COV.png"
                          << "ICON0.png";
    QTest::newRow("COV2 GIF") << "SLUS_200.62_COV2.GIF"
                              << "SLUS_200.62_COV2.png"
                              << "SLUS_200.62_COV2.png";
    QTest::newRow("bmp") << "SLUS_200.62_SCR_02.bmp"
                         << "SLUS_200.62_SCR.png"
                         << "PIC2.png";
    QTest::newRow("not a picture extension") << "SLUS_200.62_ICO.tar.gz"
                                             << "SLUS_200.62_ICO.tar.gz.png"
                                             << "SLUS_200.62_ICO.tar.gz.png";
    // The text after the code's dot is taken for the extension, so OSDXMB finds no category.
    QTest::newRow("no extension, dot in the code") << "SLUS_200.62_COV"
                                                   << "SLUS_200.62_COV.png"
                                                   << "SLUS_200.62_COV.png";
    QTest::newRow("full url") << "https://img.example/a_b_00/SLUS_200.62_lgo_3.webp"
                              << "SLUS_200.62_lgo.png"
                              << "PIC2.png";
    QTest::newRow("backslash in url") << "https://img.example\\SLUS_200.62_ICO_1.png"
                                      << "SLUS_200.62_ICO.png"
                                      << "ICON0.png";
    QTest::newRow("one piece") << "cover.png"
                               << "cover.png"
                               << "cover.png";
    QTest::newRow("no extension") << "A_B_SCR"
                                  << "A_B_SCR.png"
                                  << "PIC2.png";
    QTest::newRow("query stays in the name") << "SLUS_200.62_COV.png?v=2"
                                             << "SLUS_200.62_COV.png?v=2.png"
                                             << "ICON0.png?v=2.png";
    QTest::newRow("empty last piece") << "SLUS_200.62_BG_.png"
                                      << "SLUS_200.62_BG_.png"
                                      << "SLUS_200.62_BG_.png";
}

void TestArtLayout::fileNames()
{
    QFETCH(QString, url);
    QFETCH(QString, opl);
    QFETCH(QString, osdxmb);

    const QString base = QStringLiteral("E:\\");
    const Resultado<DestinoArte, FalloDestino> en_opl = destino_arte(MODO_OPL, base, url, CODIGO);
    QVERIFY(en_opl);
    QCOMPARE(*en_opl, (DestinoArte{QStringLiteral("E:\\ART"), opl}));

    const Resultado<DestinoArte, FalloDestino> en_osdxmb =
        destino_arte(MODO_OSDXMB, base, url, CODIGO);
    QVERIFY(en_osdxmb);
    QCOMPARE(*en_osdxmb,
             (DestinoArte{ruta(base, QStringLiteral("OSDXMB\\ART\\SLUS_200.62")), osdxmb}));
}

void TestArtLayout::baseFolders_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QString>("opl");
    QTest::addColumn<QString>("osdxmb");

    QTest::newRow("drive root") << "E:\\" << CODIGO << "E:\\ART"
                                << ruta("E:\\", "OSDXMB\\ART\\SLUS_200.62");
    QTest::newRow("forward slash root")
        << "E:/" << CODIGO << "E:/ART" << ruta("E:/", "OSDXMB\\ART\\SLUS_200.62");
    QTest::newRow("chosen folder with slashes")
        << "D:/Artes PS2/" << CODIGO << "D:/Artes PS2/ART"
        << ruta("D:/Artes PS2/", "OSDXMB\\ART\\SLUS_200.62");
    QTest::newRow("folder without separator")
        << "C:\\Users\\Ana\\Arte" << CODIGO << ruta("C:\\Users\\Ana\\Arte", "\\ART")
        << ruta("C:\\Users\\Ana\\Arte", "\\OSDXMB\\ART\\SLUS_200.62");
    QTest::newRow("posix folder") << "/media/usb" << CODIGO << ruta("/media/usb", "\\ART")
                                  << ruta("/media/usb", "\\OSDXMB\\ART\\SLUS_200.62");
    QTest::newRow("folder named by any code")
        << "E:\\"
        << "SCES_500.00"
        << "E:\\ART" << ruta("E:\\", "OSDXMB\\ART\\SCES_500.00");
}

void TestArtLayout::baseFolders()
{
    QFETCH(QString, base);
    QFETCH(QString, codigo);
    QFETCH(QString, opl);
    QFETCH(QString, osdxmb);

    const QString url = QStringLiteral("https://img.example/SLUS_200.62_COV.png");
    QCOMPARE(destino_arte(MODO_OPL, base, url, codigo).value().carpeta, opl);
    QCOMPARE(destino_arte(MODO_OSDXMB, base, url, codigo).value().carpeta, osdxmb);
}

void TestArtLayout::noTarget_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<FalloDestino>("fallo");

    QTest::newRow("OSDXMB, empty code") << MODO_OSDXMB << "" << FalloDestino::CodigoJuego;
    QTest::newRow("OSDXMB, placeholder")
        << MODO_OSDXMB << CODIGO_NO_ENCONTRADO << FalloDestino::CodigoJuego;
    QTest::newRow("OSDXMB, code climbs out")
        << MODO_OSDXMB << "..\\..\\X" << FalloDestino::CodigoJuego;
    QTest::newRow("OSDXMB, code with slash") << MODO_OSDXMB << "../X" << FalloDestino::CodigoJuego;
    QTest::newRow("OSDXMB, code is dots") << MODO_OSDXMB << ".." << FalloDestino::CodigoJuego;
    QTest::newRow("OSDXMB, code with drive") << MODO_OSDXMB << "C:X" << FalloDestino::CodigoJuego;
    QTest::newRow("no mode") << "" << CODIGO << FalloDestino::ModoDesconocido;
    QTest::newRow("lower-case mode") << "opl" << CODIGO << FalloDestino::ModoDesconocido;
    QTest::newRow("other mode") << "PS2" << CODIGO << FalloDestino::ModoDesconocido;
}

void TestArtLayout::noTarget()
{
    QFETCH(QString, modo);
    QFETCH(QString, codigo);
    QFETCH(FalloDestino, fallo);

    for (const ReglasNombres reglas : {ReglasNombres::Windows, ReglasNombres::Posix}) {
        const Resultado<DestinoArte, FalloDestino> r =
            destino_arte(modo, QStringLiteral("E:\\"),
                         QStringLiteral("https://i.example/A_B_COV.png"), codigo, reglas);
        QVERIFY(!r);
        QCOMPARE(r.error(), fallo);
    }
}

void TestArtLayout::unsafeNames_data()
{
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<bool>("rechazadoWindows");
    QTest::addColumn<bool>("rechazadoPosix");

    QTest::newRow("plain") << "SLUS_200.62_COV.png" << false << false;
    QTest::newRow("ICON0") << "ICON0.png" << false << false;
    QTest::newRow("leading dot") << ".hidden.png" << false << false;
    QTest::newRow("dots then text") << "..png" << false << false;
    QTest::newRow("non-ascii") << "Ñandú_COV.png" << false << false;
    QTest::newRow("device-like but longer") << "CONSOLE.png" << false << false;
    QTest::newRow("COM0") << "COM0.png" << false << false;
    QTest::newRow("COM10") << "COM10.png" << false << false;
    QTest::newRow("COM superscript four") << QStringLiteral("COM⁴.png") << false << false;

    QTest::newRow("empty") << "" << true << true;
    QTest::newRow("dot") << "." << true << true;
    QTest::newRow("dot dot") << ".." << true << true;
    QTest::newRow("three dots") << "..." << true << true;
    QTest::newRow("drive and colon") << "C:evil.png" << true << true;
    QTest::newRow("lower-case drive") << "c:..png" << true << true;
    QTest::newRow("slash") << "a/b.png" << true << true;
    QTest::newRow("backslash") << "a\\b.png" << true << true;
    QTest::newRow("nul") << QStringLiteral("a.png") + QChar(u'\0') + QStringLiteral(".exe") << true
                         << true;

    QTest::newRow("stream") << "a.png:hidden" << true << false;
    QTest::newRow("colon later") << "ab:c.png" << true << false;
    QTest::newRow("CON") << "CON" << true << false;
    QTest::newRow("con.png") << "con.png" << true << false;
    QTest::newRow("Nul.tar.gz") << "Nul.tar.gz" << true << false;
    QTest::newRow("PRN") << "PRN.jpg" << true << false;
    QTest::newRow("AUX trailing blank") << "AUX .png" << true << false;
    QTest::newRow("COM1") << "COM1.png" << true << false;
    QTest::newRow("com9") << "com9" << true << false;
    QTest::newRow("LPT1") << "LPT1.jpg" << true << false;
    QTest::newRow("lpt9") << "lpt9.png" << true << false;
    QTest::newRow("COM superscript one") << QStringLiteral("COM¹.png") << true << false;
    QTest::newRow("lpt superscript three") << QStringLiteral("lpt³") << true << false;
    QTest::newRow("CONIN$") << "conin$.png" << true << false;
    QTest::newRow("CONOUT$") << "CONOUT$" << true << false;
}

void TestArtLayout::unsafeNames()
{
    QFETCH(QString, nombre);
    QFETCH(bool, rechazadoWindows);
    QFETCH(bool, rechazadoPosix);

    const Resultado<> windows = nombre_admitido(nombre, ReglasNombres::Windows);
    const Resultado<> posix = nombre_admitido(nombre, ReglasNombres::Posix);
    QCOMPARE(windows.has_value(), !rechazadoWindows);
    QCOMPARE(posix.has_value(), !rechazadoPosix);
    if (!windows)
        QVERIFY(!windows.error().isEmpty());
}

QTEST_GUILESS_MAIN(TestArtLayout)
#include "test_art_layout.moc"
