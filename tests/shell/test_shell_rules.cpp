// The rules of the main window that need no widget: window placement, the table's sort order,
// the titles after a listing, the code entry's length check and the save folder.
#include "shell/save_folder.h"
#include "shell/shell_rules.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QTest>

using namespace velmora;

class TestShellRules final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void centred_position_data();
    void centred_position();
    void clamped_position_data();
    void clamped_position();
    void row_order_data();
    void row_order();
    void header_clicks();
    void titles_after_listing();
    void code_length_data();
    void code_length();
    void first_equal_record();
    void literal_texts();
    void save_folder_data();
    void save_folder();
};

void TestShellRules::centred_position_data()
{
    QTest::addColumn<QSize>("pantalla");
    QTest::addColumn<QSize>("ventana");
    QTest::addColumn<QPoint>("esperada");
    QTest::newRow("700x600 on 1366x768") << QSize(1366, 768) << QSize(700, 600) << QPoint(333, 84);
    QTest::newRow("larger than the screen")
        << QSize(640, 480) << QSize(700, 600) << QPoint(-30, -60);
    // Each half is rounded down on its own: 1365/2 - 301/2 = 682 - 150.
    QTest::newRow("odd sizes") << QSize(1365, 767) << QSize(301, 99) << QPoint(532, 334);
    QTest::newRow("selector on 1920x1080")
        << QSize(1920, 1080) << QSize(500, 350) << QPoint(710, 365);
}

void TestShellRules::centred_position()
{
    QFETCH(QSize, pantalla);
    QFETCH(QSize, ventana);
    QFETCH(QPoint, esperada);
    QCOMPARE(
        posicion_centrada(pantalla.width(), pantalla.height(), ventana.width(), ventana.height()),
        esperada);
}

void TestShellRules::clamped_position_data()
{
    QTest::addColumn<QSize>("pantalla");
    QTest::addColumn<QSize>("pedido");
    QTest::addColumn<QPoint>("esperada");
    QTest::newRow("larger than the screen") << QSize(800, 600) << QSize(900, 700) << QPoint(0, 0);
    QTest::newRow("fits") << QSize(1366, 768) << QSize(1091, 631) << QPoint(137, 68);
    QTest::newRow("wider only") << QSize(800, 600) << QSize(801, 300) << QPoint(0, 150);
}

void TestShellRules::clamped_position()
{
    QFETCH(QSize, pantalla);
    QFETCH(QSize, pedido);
    QFETCH(QPoint, esperada);
    QCOMPARE(posicion_centrada_en_pantalla(pantalla.width(), pantalla.height(), pedido.width(),
                                           pedido.height()),
             esperada);
    QCOMPARE(division_entera_hacia_abajo(-1, 2), -1);
    QCOMPARE(division_entera_hacia_abajo(-4, 2), -2);
    QCOMPARE(division_entera_hacia_abajo(7, 2), 3);
}

void TestShellRules::row_order_data()
{
    QTest::addColumn<QStringList>("textos");
    QTest::addColumn<bool>("descendente");
    QTest::addColumn<QList<int>>("orden");

    const QStringList nombres = {"Ñu", "Zelda", "Beta", "alpha"};
    QTest::newRow("names ascending, code points after lower-casing")
        << nombres << false << QList<int>{3, 2, 1, 0};
    QTest::newRow("names descending") << nombres << true << QList<int>{0, 1, 2, 3};

    const QStringList codigos = {"No encontrado", "SLUS_200.62", "No encontrado", "SCES_500.00",
                                 "No encontrado"};
    // Digits and upper-case letters are lower-cased first: "no encontrado" < "sces" < "slus".
    QTest::newRow("placeholders together, insertion order")
        << codigos << false << QList<int>{0, 2, 4, 3, 1};
    QTest::newRow("descending reverses equal rows too")
        << codigos << true << QList<int>{1, 3, 4, 2, 0};
    QTest::newRow("digits before letters, accents after z")
        << QStringList{"éclair", "zorro", "2 Fast", "Écran"} << false << QList<int>{2, 1, 0, 3};
    // Full lower-case mapping: U+0130 becomes "i̇" (i and a combining dot), so it sorts with i.
    QTest::newRow("full lower-case mapping")
        << QStringList{QStringLiteral("\u0130stanbul"), "j", "h"} << false << QList<int>{2, 0, 1};
    QTest::newRow("outside the BMP after every BMP character")
        << QStringList{QStringLiteral("\U0001F600"), QStringLiteral("\uFFFD")} << false
        << QList<int>{1, 0};
}

void TestShellRules::row_order()
{
    QFETCH(QStringList, textos);
    QFETCH(bool, descendente);
    QFETCH(QList<int>, orden);
    QCOMPARE(orden_de_filas(textos, descendente), orden);
}

void TestShellRules::header_clicks()
{
    // From the initial state: the first click on the name sorts descending, the second
    // ascending; another column starts ascending.
    EstadoOrden estado;
    estado = orden_tras_clic(estado, COLUMNA_NOMBRE);
    QCOMPARE(estado.columna, COLUMNA_NOMBRE);
    QVERIFY(estado.descendente);
    estado = orden_tras_clic(estado, COLUMNA_NOMBRE);
    QVERIFY(!estado.descendente);
    estado = orden_tras_clic(estado, COLUMNA_CODIGO);
    QCOMPARE(estado.columna, COLUMNA_CODIGO);
    QVERIFY(!estado.descendente);
    estado = orden_tras_clic(estado, COLUMNA_CODIGO);
    QVERIFY(estado.descendente);
    estado = orden_tras_clic(estado, COLUMNA_NOMBRE);
    QVERIFY(!estado.descendente);
}

void TestShellRules::titles_after_listing()
{
    QCOMPARE(titulo_listado_carpeta(3), "Juegos Encontrados en la Carpeta (Total: 3)");
    QCOMPARE(titulo_listado_carpeta(0), "La carpeta no contiene juegos ISO.");
    QCOMPARE(titulo_listado_unidad("E:\\", 12), "Juegos Encontrados en: E:\\ (Total: 12)");
    QCOMPARE(titulo_listado_unidad("E:\\", 0), "No se encontraron juegos en E:\\");
    QCOMPARE(titulo_listado_unidad(QStringLiteral("HDD PlayStation 2®"), 0),
             QStringLiteral("No se encontraron juegos en HDD PlayStation 2®"));
    QCOMPARE(titulo_cajas(), "Velmora For PS2 2.1 (32 Bits) -");
    QCOMPARE(TITLE_PREFIX + "Procesando", "Velmora For PS2 2.1 (32 Bits) - Procesando");
}

void TestShellRules::code_length_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("valida");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("a whole code") << "SLUS_200.62" << true;
    QTest::newRow("twelve") << "SLUS_200.623" << false;
    QTest::newRow("eleven accented") << QStringLiteral("ÁÉÍÓÚáéíóúñ") << true;
    // Characters, not UTF-16 units: eleven emoji are eleven characters.
    QTest::newRow("eleven outside the BMP")
        << QString(QStringLiteral("\U0001F600")).repeated(11) << true;
    QTest::newRow("twelve outside the BMP")
        << QString(QStringLiteral("\U0001F600")).repeated(12) << false;
}

void TestShellRules::code_length()
{
    QFETCH(QString, texto);
    QFETCH(bool, valida);
    QCOMPARE(longitud_codigo_valida(texto), valida);
}

void TestShellRules::first_equal_record()
{
    const ListaJuegos juegos = {{"Game", "SLUS_200.62", "/x/Game.iso"},
                                {"Game", "SLUS_200.62", "/x/Game.zso"},
                                {"Game", "No encontrado", "/x/Other.iso"}};
    QCOMPARE(buscar_juego(juegos, "Game", "SLUS_200.62"), 0);
    QCOMPARE(buscar_juego(juegos, "Game", "No encontrado"), 2);
    QCOMPARE(buscar_juego(juegos, "game", "SLUS_200.62"), std::nullopt);
}

void TestShellRules::literal_texts()
{
    QCOMPARE(texto_literal_de_menu("Copiar Nombre: 'Ratchet & Clank'"),
             "Copiar Nombre: 'Ratchet && Clank'");
    QCOMPARE(texto_literal_de_titulo("Artes para: A [*] B"), "Artes para: A [*][*] B");
}

void TestShellRules::save_folder_data()
{
    // `sesion`: the session folder before ("existe" names a folder that exists, "ida" one that
    // has gone). `respuesta`: the answer to the question, if one is asked ("cancelar": none).
    QTest::addColumn<bool>("libre");
    QTest::addColumn<QString>("unidad"); // "", "FAT32" or "APA"
    QTest::addColumn<QString>("sesion");
    QTest::addColumn<QString>("respuesta");
    QTest::addColumn<QString>("esperada"); // the folder, or what is missing
    QTest::addColumn<bool>("pregunta");
    QTest::addColumn<QString>("sesionDespues");

    QTest::newRow("free screen") << true << ""
                                 << ""
                                 << ""
                                 << "libre" << false << "";
    QTest::newRow("free screen, no folder yet") << true << ""
                                                << ""
                                                << ""
                                                << "SinCarpetaLibre" << false << "";
    QTest::newRow("no drive") << false << ""
                              << ""
                              << ""
                              << "SinUnidad" << false << "";
    QTest::newRow("a drive: its root") << false << "FAT32"
                                       << ""
                                       << ""
                                       << "E:/" << false << "";
    QTest::newRow("disk, first save asks") << false << "APA"
                                           << ""
                                           << "elegida"
                                           << "elegida" << true << "elegida";
    QTest::newRow("disk, the session folder is kept") << false << "APA"
                                                      << "existe"
                                                      << ""
                                                      << "existe" << false << "existe";
    QTest::newRow("disk, a session folder that has gone is asked again")
        << false << "APA"
        << "ida"
        << "elegida"
        << "elegida" << true << "elegida";
    QTest::newRow("disk, question cancelled") << false << "APA"
                                              << "ida"
                                              << "cancelar"
                                              << "Cancelada" << true << "ida";
}

void TestShellRules::save_folder()
{
    QFETCH(bool, libre);
    QFETCH(QString, unidad);
    QFETCH(QString, sesion);
    QFETCH(QString, respuesta);
    QFETCH(QString, esperada);
    QFETCH(bool, pregunta);
    QFETCH(QString, sesionDespues);
    test::Sandbox caja;
    QVERIFY(QDir().mkpath(caja.path("existe")));
    // Names of the table stand for folders of the sandbox.
    const auto ruta = [&](const QString& nombre) {
        return nombre.isEmpty() || nombre == "E:/" ? nombre : caja.path(nombre);
    };

    OrigenGuardado origen;
    origen.modo_libre = libre;
    if (libre && esperada == "libre")
        origen.ruta_descarga_libre = ruta("libre");
    if (!unidad.isEmpty())
        origen.particion = Partition(unidad == "APA" ? "hdd1:" : "/dev/sdb1",
                                     unidad == "APA" ? "HDD PlayStation 2®" : "E:/", unidad, "rw");
    QString carpetaSesion = ruta(sesion);
    bool preguntada = false;
    const auto resultado = carpeta_de_guardado(origen, carpetaSesion, [&] {
        preguntada = true;
        return respuesta == "cancelar" ? std::nullopt : std::optional<QString>(ruta(respuesta));
    });

    QCOMPARE(preguntada, pregunta);
    QCOMPARE(carpetaSesion, ruta(sesionDespues));
    if (!resultado) {
        const FaltaCarpeta falta = resultado.error();
        const QString nombre = falta == FaltaCarpeta::SinUnidad         ? "SinUnidad"
                               : falta == FaltaCarpeta::SinCarpetaLibre ? "SinCarpetaLibre"
                                                                        : "Cancelada";
        QCOMPARE(nombre, esperada);
    } else {
        QCOMPARE(*resultado, ruta(esperada));
    }
}

QTEST_GUILESS_MAIN(TestShellRules)
#include "test_shell_rules.moc"
