// The game table: sorting by the headings, the right-click menu, the selection and what a screen
// reader is given.
#include "shell/app.h"
#include "shell/listing_control.h"
#include "tests/shell/listing_helpers.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/hdl_output.h"
#include "tests/support/real_hdl_tool.h"
#include "tests/support/sandbox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using namespace velmora;
using namespace velmora::test;

class TestShellTable final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sorting_by_headings();
    void sort_state_survives_listings_and_screens();
    void context_menu_data();
    void context_menu();
    void selection_data();
    void selection();
    void table_reaches_screen_readers();
};

void TestShellTable::sorting_by_headings()
{
    Sandbox caja;
    QVERIFY(caja.writeFile("Ñu.iso", imagen("SCUS_971.13")));
    QVERIFY(caja.writeFile("Zelda.zso", imagen()));
    QVERIFY(caja.writeFile("Beta.iso", imagen("SLES_200.01")));
    QVERIFY(caja.writeFile("alpha.iso", imagen()));
    QVERIFY(caja.writeFile("MARIO.iso", imagen("SLUS_200.62")));
    QVERIFY(caja.writeFile("mario.iso", imagen()));
    if (QDir(caja.root()).entryList(QDir::Files).size() != 6)
        QSKIP(
            "MARIO.iso and mario.iso cannot stand side by side on a case-insensitive file system");
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());
    QTreeWidget* tabla = app.tree_libre;

    const QString alpha = fila("alpha", NO_ENCONTRADO), beta = fila("Beta", "SLES_200.01"),
                  marioM = fila("MARIO", "SLUS_200.62"), mario = fila("mario", NO_ENCONTRADO),
                  zelda = fila("Zelda", NO_ENCONTRADO), nu = fila("Ñu", "SCUS_971.13");
    // As listed: by lower-cased name, compared by code point, equal names as the files came.
    QCOMPARE(filas(tabla), (QStringList{alpha, beta, marioM, mario, zelda, nu}));
    const ListaJuegos listados = app.juegos_cargados;
    clicFila(tabla, 1);
    const std::optional<Juego> elegido = app.juego_seleccionado;
    QCOMPARE(describir(elegido), QStringLiteral("Beta | SLES_200.01 | Beta.iso"));

    struct Paso
    {
        int seccion;
        QString columna;
        bool descendente;
        QStringList orden;
    };
    const QList<Paso> pasos = {
        // Descending is the ascending order reversed as a whole, equal names included.
        {0, "Nombre", true, {nu, zelda, mario, marioM, beta, alpha}},
        {0, "Nombre", false, {alpha, beta, marioM, mario, zelda, nu}},
        // Every "No encontrado" together, in the order they were listed.
        {1, "Codigo", false, {alpha, mario, zelda, nu, beta, marioM}},
        {1, "Codigo", true, {marioM, beta, nu, zelda, mario, alpha}},
        // Another column starts ascending.
        {0, "Nombre", false, {alpha, beta, marioM, mario, zelda, nu}},
    };
    for (int i = 0; i < pasos.size(); ++i) {
        const Paso& paso = pasos[i];
        clicEncabezado(tabla, paso.seccion);
        QVERIFY2(app.sort_column == paso.columna && app.sort_reverse == paso.descendente,
                 qPrintable(QStringLiteral("click %1").arg(i + 1)));
        QCOMPARE(filas(tabla), paso.orden);
        // Only rows move: the selection, the selected game and the list stay as they were.
        const QList<int> seleccion = filasSeleccionadas(tabla);
        QCOMPARE(seleccion.size(), 1);
        QCOMPARE(filas(tabla).at(seleccion.first()), beta);
        QCOMPARE(describir(app.juego_seleccionado), describir(elegido));
        QVERIFY(app.boton_artes_libre->isEnabled());
        QVERIFY(app.juegos_cargados == listados);
        QVERIFY(codigosCentrados(tabla));
    }
}

void TestShellTable::sort_state_survives_listings_and_screens()
{
    Sandbox caja;
    QVERIFY(caja.writeFile("DVD/Beta SLES_200.01.iso", "x"));
    QVERIFY(caja.writeFile("DVD/alpha.iso", imagen()));
    QVERIFY(caja.writeFile("DVD/Ñu.iso", imagen()));
    const QStringList ascendente = {fila("alpha", NO_ENCONTRADO),
                                    fila("Beta SLES_200.01", "SLES_200.01"),
                                    fila("Ñu", NO_ENCONTRADO)};
    const QStringList descendente = {ascendente[2], ascendente[1], ascendente[0]};

    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());
    clicEncabezado(app.tree_libre, 0);
    QCOMPARE(filas(app.tree_libre), descendente);

    // A new listing shows the list's own order but keeps the state: the next click on the
    // name sorts ascending, which changes nothing visible.
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());
    QCOMPARE(filas(app.tree_libre), ascendente);
    QCOMPARE(app.sort_column, QStringLiteral("Nombre"));
    QVERIFY(app.sort_reverse);
    clicEncabezado(app.tree_libre, 0);
    QVERIFY(!app.sort_reverse);
    QCOMPARE(filas(app.tree_libre), ascendente);
    clicEncabezado(app.tree_libre, 0);
    QVERIFY(app.sort_reverse);

    // The drive screen's table shares the state, across "Cambiar Modo".
    f.platform->setVolumes({volumenUsb(caja.root() + "/")});
    QVERIFY(cambiarModo(f, QStringLiteral("OPL")));
    QVERIFY(app.frame_modo_unidad);
    QVERIFY(f.waitListingDone());
    QCOMPARE(filas(app.tree), ascendente);
    QCOMPARE(app.sort_column, QStringLiteral("Nombre"));
    QVERIFY(app.sort_reverse);
    clicEncabezado(app.tree, 0);
    QVERIFY(!app.sort_reverse);
    QCOMPARE(filas(app.tree), ascendente);
    clicEncabezado(app.tree, 1);
    QCOMPARE(app.sort_column, QStringLiteral("Codigo"));
    QVERIFY(!app.sort_reverse);
    QCOMPARE(filas(app.tree), (QStringList{ascendente[0], ascendente[2], ascendente[1]}));
}

void TestShellTable::context_menu_data()
{
    // The folder lists: 0 "Sin Código" (no code), 1 "Tom & Jerry", 2 "Zeta".
    QTest::addColumn<QList<int>>("antes"); // rows selected before
    QTest::addColumn<int>("objetivo");     // row under the pointer; -1 below the last row
    QTest::addColumn<int>("columna");      // column under the pointer
    QTest::addColumn<QStringList>("acciones");
    QTest::addColumn<QStringList>("copias"); // the clipboard after each entry

    const QStringList tom = {"Copiar Nombre: 'Tom && Jerry'", "Copiar Código: 'SLUS_203.50'"};
    const QStringList zeta = {"Copiar Nombre: 'Zeta'", "Copiar Código: 'SCES_500.00'"};
    QTest::newRow("name and code, '&' kept literal")
        << QList<int>{} << 1 << 0 << tom << QStringList{"Tom & Jerry", "SLUS_203.50"};
    QTest::newRow("no code: name only")
        << QList<int>{2} << 0 << 0 << QStringList{"Copiar Nombre: 'Sin Código'"}
        << QStringList{"Sin Código"};
    QTest::newRow("on the code's cell")
        << QList<int>{} << 2 << 1 << zeta << QStringList{"Zeta", "SCES_500.00"};
    QTest::newRow("selected among several: becomes the only one")
        << QList<int>{0, 2} << 2 << 0 << zeta << QStringList{"Zeta", "SCES_500.00"};
    QTest::newRow("below the last row: nothing")
        << QList<int>{0, 2} << -1 << 0 << QStringList{} << QStringList{};
}

void TestShellTable::context_menu()
{
    QFETCH(QList<int>, antes);
    QFETCH(int, objetivo);
    QFETCH(int, columna);
    QFETCH(QStringList, acciones);
    QFETCH(QStringList, copias);
    Sandbox caja;
    QVERIFY(caja.writeFile("Sin Código.iso", imagen()));
    QVERIFY(caja.writeFile("Tom & Jerry.iso", imagen("SLUS_203.50")));
    QVERIFY(caja.writeFile("Zeta.zso", imagen("SCES_500.00")));
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());
    QTreeWidget* tabla = app.tree_libre;
    QCOMPARE(tabla->topLevelItemCount(), 3);

    for (int i = 0; i < antes.size(); ++i)
        clicFila(tabla, antes[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    QCOMPARE(filasSeleccionadas(tabla), antes);
    const QString juegoAntes = describir(app.juego_seleccionado);
    const bool botonAntes = app.boton_artes_libre->isEnabled();

    QHeaderView* cabecera = tabla->header();
    const int x = cabecera->sectionViewportPosition(columna) + cabecera->sectionSize(columna) / 2;
    const QRect ultima = tabla->visualItemRect(tabla->topLevelItem(2));
    const QPoint punto =
        objetivo >= 0 ? QPoint(x, tabla->visualItemRect(tabla->topLevelItem(objetivo)).center().y())
                      : QPoint(x, ultima.bottom() + 20);
    QVERIFY(punto.y() < tabla->viewport()->height());
    QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
    clicDerecho(tabla, punto);

    QMenu* menu = tabla->findChild<QMenu*>(QStringLiteral("menu_contextual"));
    if (objetivo < 0) {
        QVERIFY(!menu);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(filasSeleccionadas(tabla), antes);
        QCOMPARE(describir(app.juego_seleccionado), juegoAntes);
        QCOMPARE(app.boton_artes_libre->isEnabled(), botonAntes);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
        return;
    }
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    QCOMPARE(filasSeleccionadas(tabla), QList<int>{objetivo});
    QCOMPARE(describir(app.juego_seleccionado), describir(app.juegos_cargados.at(objetivo)));
    QCOMPARE(app.boton_artes_libre->isEnabled(), acciones.size() == 2);
    QStringList textos;
    for (QAction* accion : menu->actions())
        textos.append(accion->text());
    QCOMPARE(textos, acciones);
    for (int i = 0; i < copias.size(); ++i) {
        QGuiApplication::clipboard()->setText(QStringLiteral("otra cosa"));
        menu->actions().at(i)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), copias[i]);
    }
    menu->close();
}

void TestShellTable::selection_data()
{
    // The folder lists: 0 "Alpha" (no code), 1 "Game" from Game.iso and 2 "Game" from
    // Game.zso (same code), 3 "Omega". Steps: "clic N", "ctrl N" (control-click), "nombre"
    // (click on the name heading).
    QTest::addColumn<QStringList>("pasos");
    QTest::addColumn<int>("registro"); // the listed game that ends selected; -1 none
    QTest::addColumn<bool>("botonActivo");

    QTest::newRow("nothing selected after listing") << QStringList{} << -1 << false;
    QTest::newRow("row with a code") << QStringList{"clic 3"} << 3 << true;
    QTest::newRow("row without a code") << QStringList{"clic 0"} << 0 << false;
    QTest::newRow("topmost row, not the last clicked")
        << QStringList{"clic 3", "ctrl 1"} << 1 << true;
    QTest::newRow("topmost row as sorted")
        << QStringList{"nombre", "clic 3", "ctrl 0"} << 3 << true;
    QTest::newRow("same name and code: the first record") << QStringList{"clic 2"} << 1 << true;
    QTest::newRow("deselecting the only row changes nothing")
        << QStringList{"clic 3", "ctrl 3"} << 3 << true;
}

void TestShellTable::selection()
{
    QFETCH(QStringList, pasos);
    QFETCH(int, registro);
    QFETCH(bool, botonActivo);
    Sandbox caja;
    QVERIFY(caja.writeFile("Alpha.iso", imagen()));
    QVERIFY(caja.writeFile("Game.iso", imagen("SLUS_200.62")));
    QVERIFY(caja.writeFile("Game.zso", imagen("SLUS_200.62")));
    QVERIFY(caja.writeFile("Omega.iso", imagen("SCES_500.00")));
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());
    QTreeWidget* tabla = app.tree_libre;
    QCOMPARE(registros(app.juegos_cargados),
             (QStringList{fila("Alpha", NO_ENCONTRADO), fila("Game", "SLUS_200.62"),
                          fila("Game", "SLUS_200.62"), fila("Omega", "SCES_500.00")}));

    for (const QString& paso : pasos) {
        const QStringList partes = paso.split(' ');
        if (partes[0] == "nombre")
            clicEncabezado(tabla, 0);
        else
            clicFila(tabla, partes[1].toInt(),
                     partes[0] == "ctrl" ? Qt::ControlModifier : Qt::NoModifier);
    }
    QCOMPARE(describir(app.juego_seleccionado),
             registro < 0 ? describir(std::nullopt) : describir(app.juegos_cargados[registro]));
    QCOMPARE(app.boton_artes_libre->isEnabled(), botonActivo);
}

void TestShellTable::table_reaches_screen_readers()
{
    Sandbox caja;
    QVERIFY(caja.writeFile("Beta.iso", imagen("SLES_200.01")));
    QVERIFY(caja.writeFile("alpha.iso", imagen()));
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());

    QAccessibleInterface* tabla = QAccessible::queryAccessibleInterface(app.tree_libre);
    QVERIFY(tabla);
    QCOMPARE(tabla->text(QAccessible::Name), QStringLiteral("Juegos"));
    QAccessibleTableInterface* celdas = tabla->tableInterface();
    QVERIFY(celdas);
    QCOMPARE(celdas->rowCount(), 2);
    QCOMPARE(celdas->columnCount(), 2);

    QStringList encabezados;
    for (int i = 0; i < tabla->childCount(); ++i) {
        QAccessibleInterface* hijo = tabla->child(i);
        if (hijo && hijo->role() == QAccessible::ColumnHeader)
            encabezados.append(hijo->text(QAccessible::Name));
    }
    QCOMPARE(encabezados, (QStringList{"Nombre del Juego", "Codigo De Juego"}));

    QStringList leidas;
    for (int r = 0; r < 2; ++r) {
        QAccessibleInterface* nombre = celdas->cellAt(r, 0);
        QAccessibleInterface* codigo = celdas->cellAt(r, 1);
        QVERIFY(nombre && codigo);
        leidas.append(fila(nombre->text(QAccessible::Name), codigo->text(QAccessible::Name)));
    }
    QCOMPARE(leidas, (QStringList{fila("alpha", NO_ENCONTRADO), fila("Beta", "SLES_200.01")}));
}

QTEST_MAIN(TestShellTable)
#include "test_shell_table.moc"
