// The mode selector, the drive scan and the two screens it leads to, through the real widgets.
#include "shell/app.h"
#include "shell/shell_rules.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/hdl_output.h"
#include "tests/support/sandbox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTest>

using namespace velmora;
using velmora::test::findButton;
using velmora::test::Sandbox;
using velmora::test::ScriptedPrompts;
using velmora::test::ShellFixture;

namespace {

// With this scripted query reply, the scan in scan_to_drive_screen_with_two_units lists a PS2 disk
// ahead of the two drives.
const QString PS2_QUERY = QString::fromLatin1(test::queryOutput({{250000, false}, {500107, true}}));

// Texts of every label of a widget, in creation order.
QStringList labelTexts(QWidget* w)
{
    QStringList r;
    for (QLabel* l : w->findChildren<QLabel*>()) {
        // Labels that only show a picture have empty text and are skipped.
        if (!l->text().isEmpty())
            r.append(l->text());
    }
    return r;
}

QString accessibleName(QObject* o)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
    // A widget with no accessible interface yields an empty name.
    return i ? i->text(QAccessible::Name) : QString();
}

} // namespace

class TestShellScreens final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selector_with_all_pictures();
    void selector_fallbacks();
    void scan_to_free_screen();
    void scan_to_drive_screen_with_two_units();
    void loading_window_closed_by_hand();
    void change_mode_keeps_state();
    void code_entry_refuses_long_edits();
    void choosing_a_folder_data();
    void choosing_a_folder();
    void folder_chooser_cancelled_and_art_folder_failure();
    void screen_reader_names();
};

void TestShellScreens::selector_with_all_pictures()
{
    ShellFixture f;
    // With no list given, every resource picture is copied, so the logo and all three icons load.
    f.copyResources();
    App& app = f.start();
    QVERIFY(!app.main_logo_img.isNull());
    QVERIFY(!app.yt_icon_img.isNull() && !app.fb_icon_img.isNull() && !app.web_icon_img.isNull());
    // When the logo loads, the text welcome is not shown.
    QVERIFY(!labelTexts(app.frame_selector).contains("Bienvenido a Velmora For PS2"));
    QVERIFY(labelTexts(app.frame_selector).contains("Selecciona el modo de descarga"));
    auto* creditos = app.frame_selector->findChild<QGroupBox*>();
    QVERIFY(creditos);
    QCOMPARE(creditos->title(), QStringLiteral("By Tamsken"));

    // The buttons in their order, each opening its own link.
    const QStringList textos = {"YouTube", "Facebook", "WWW"};
    // findChildren returns the buttons in creation order, which is the order checked below.
    const QList<QAbstractButton*> botones = creditos->findChildren<QAbstractButton*>();
    QCOMPARE(botones.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(botones[i]->text(), textos[i]);
        QVERIFY(!botones[i]->icon().isNull());
        // Each click opens a link through the platform, and openedUrls records it for the
        // comparison below.
        botones[i]->click();
    }
    QCOMPARE(f.platform->openedUrls(),
             (QList<QUrl>{QUrl(f.settings.enlace_youtube), QUrl(f.settings.enlace_facebook),
                          QUrl(f.settings.enlace_web)}));
    QVERIFY(findButton(f.root.get(), "OPL"));
    QVERIFY(findButton(f.root.get(), "OSDXMB"));
}

void TestShellScreens::selector_fallbacks()
{
    ShellFixture f;
    // Only two icons are copied, so the Facebook picture is missing.
    f.copyResources({"Youtube_Icon.png", "Web_Icon.png"});
    // A logo that is no picture falls back like a missing one.
    QFile logo(QDir(f.tool.resourceFolder()).filePath("main_logo.png"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    // The file exists but cannot be decoded, so the logo must end up null just as if it were
    // missing.
    logo.write("\x89PNG broken");
    logo.close();
    App& app = f.start();

    QVERIFY(app.main_logo_img.isNull());
    QLabel* bienvenida = nullptr;
    for (QLabel* l : app.frame_selector->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("Bienvenido a Velmora For PS2"))
            bienvenida = l;
    }
    QVERIFY(bienvenida);
    // Without the logo, the welcome text appears in bold 16-point Segoe UI.
    QCOMPARE(bienvenida->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(bienvenida->font().pointSize(), 16);
    QVERIFY(bienvenida->font().bold());

    // Without its picture, Facebook shows its text alone; the others keep their icons.
    QVERIFY(findButton(f.root.get(), "Facebook")->icon().isNull());
    QVERIFY(!findButton(f.root.get(), "YouTube")->icon().isNull());
    QVERIFY(!findButton(f.root.get(), "WWW")->icon().isNull());
}

void TestShellScreens::scan_to_free_screen()
{
    ShellFixture f;
    App& app = f.start();
    // While the box is open, the main window is still hidden and no screen is built.
    bool ocultaDuranteCaja = false;
    f.prompts.onCall([&](const ScriptedPrompts::Call&) {
        // The hook runs when the box is shown, and records the window's state at that moment.
        ocultaDuranteCaja = !f.root->isVisible() && !app.frame_modo_libre;
    });
    // No volumes are given to the platform, so the scan finds no unit and free mode opens after
    // one information box.
    f.chooseMode("OPL");
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Informacion);
    QCOMPARE(caja.titulo, QStringLiteral("Velmora For PS2 2.1 (32 Bits) -"));
    QCOMPARE(caja.texto, QStringLiteral("No se detectaron unidades compatibles, Velmora For PS2 "
                                        "se abrirá en modo libre."));
    QVERIFY(ocultaDuranteCaja);

    QVERIFY(app.modo_libre);
    QCOMPARE(app.modo_app, QStringLiteral("OPL"));
    QCOMPARE(f.root->windowTitle(), QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Modo OPL"));
    QCOMPARE(f.root->size(), QSize(700, 550));
    const QSize pantalla = f.root->screen()->geometry().size();
    // The free screen is 700×550, placed by posicion_centrada on the window's screen.
    QCOMPARE(f.root->pos(), posicion_centrada(pantalla.width(), pantalla.height(), 700, 550));
    // The selector frame goes away only after control returns to the event loop, hence the QTRY.
    QTRY_VERIFY(!app.frame_selector);
    QVERIFY(!app.ventana_carga);

    QCOMPARE(app.label_ruta_seleccionada->text(), QStringLiteral("Destino: (Ninguno)"));
    QVERIFY(app.label_titulo_libre->text().isEmpty());
    // Until a folder is chosen, the code entry and both search buttons stay disabled.
    QVERIFY(!app.entry_codigo_manual->isEnabled());
    QVERIFY(!app.btn_buscar_manual->isEnabled());
    QVERIFY(!app.boton_artes_libre->isEnabled());
    QCOMPARE(app.boton_artes_libre->text(), QStringLiteral("Buscar Artes para Juego Seleccionado"));
    QVERIFY(findButton(f.root.get(), "Seleccionar Carpeta de Juegos/Descarga"));
    QVERIFY(findButton(f.root.get(), "Cambiar Modo"));
    QVERIFY(labelTexts(app.frame_modo_libre).contains(QStringLiteral("Buscar por Código:")));

    // The table: two columns with their headings, widths and alignment.
    QTreeWidget* t = app.tree_libre;
    QCOMPARE(t->columnCount(), 2);
    QCOMPARE(t->headerItem()->text(0), QStringLiteral("Nombre del Juego"));
    QCOMPARE(t->headerItem()->text(1), QStringLiteral("Codigo De Juego"));
    QCOMPARE(t->columnWidth(0), 400);
    QVERIFY(!t->rootIsDecorated());
    QCOMPARE(t->selectionMode(), QAbstractItemView::ExtendedSelection);
    // scrollbar_libre points at the table's own vertical scrollbar.
    QCOMPARE(app.scrollbar_libre.data(), t->verticalScrollBar());
}

void TestShellScreens::scan_to_drive_screen_with_two_units()
{
    Sandbox e, g;
    QVERIFY(e.writeFile("DVD/Alpha SLUS_200.62.iso", "x"));
    QVERIFY(g.writeFile("DVD/Beta SCES_500.00.iso", "x"));
    ShellFixture f;
    f.tool.respond("query", 0, PS2_QUERY.toUtf8());
    f.tool.respond("hdl_toc", 0, test::tocOutput({{"SLUS_209.46", "Disk Game"}}));
    f.platform->setVolumes({{"/dev/sdb1", e.root() + "/", "FAT32", "rw,removable"},
                            {"/dev/sdc1", g.root() + "/", "exFAT", "rw,removable"}});
    // The label is set for the first drive only. The combo texts checked below are those of the
    // disk.
    f.platform->setLabel(e.root() + "/", "USB");
    App& app = f.start();
    f.chooseMode("OSDXMB");

    QVERIFY(f.prompts.calls().isEmpty());
    QVERIFY(!app.modo_libre);
    QCOMPARE(f.root->windowTitle(), QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Modo OSDXMB"));
    QCOMPARE(f.root->size(), QSize(700, 600));
    // The disk plus the two volumes gives three units.
    QCOMPARE(app.unidades_detectadas.size(), 3);
    QCOMPARE(app.combo_unidades->count(), 3);
    QCOMPARE(app.combo_unidades->itemText(0), QStringLiteral("HDD PlayStation 2®"));
    QCOMPARE(app.combo_unidades->currentIndex(), 0);
    QCOMPARE(app.boton_artes->text(), QStringLiteral("Buscar Artes para el Juego Seleccionado"));

    // The first unit is listed without a click.
    QCOMPARE(app.particion_seleccionada, app.unidades_detectadas.first());
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.label_titulo->text(),
                 QStringLiteral("Juegos Encontrados en: HDD PlayStation 2® (Total: 1)"));
    QCOMPARE(app.tree->topLevelItem(0)->text(1), QStringLiteral("SLUS_209.46"));

    // Choosing a unit lists it; choosing the same one again lists it again.
    for (int vez = 0; vez < 2; ++vez) {
        app.combo_unidades->setCurrentIndex(2);
        Q_EMIT app.combo_unidades->activated(2);
        QCOMPARE(app.particion_seleccionada->mountpoint(), g.root() + "/");
        // The progress window exists as soon as the unit is activated.
        QVERIFY(app.ventana_progreso);
        // While reading, the title shows the drive's mountpoint, including its trailing '/'.
        QCOMPARE(app.label_titulo->text(),
                 QStringLiteral("Leyendo juegos de %1/...").arg(g.root()));
        QVERIFY(f.waitListingDone());
        QTRY_COMPARE(app.tree->topLevelItemCount(), 1);
        QCOMPARE(app.tree->topLevelItem(0)->text(0), QStringLiteral("Beta SCES_500.00"));
    }
}

void TestShellScreens::loading_window_closed_by_hand()
{
    ShellFixture f;
    // The query reply is delayed, so the loading window stays up long enough to be closed by hand.
    f.tool.respond("query", 0, "", "", 600); // a scan that takes a while
    App& app = f.start();
    // The click is made directly instead of through chooseMode, so the test can inspect the
    // loading window mid-scan.
    findButton(f.root.get(), "OPL")->click();
    QVERIFY(!f.root->isVisible());
    QPointer<QWidget> carga = app.ventana_carga;
    QVERIFY(carga && carga->isVisible());
    QCOMPARE(carga->windowTitle(), QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Cargando"));
    QCOMPARE(carga->size(), QSize(300, 100));
    QVERIFY(!carga->isModal());
    QVERIFY(labelTexts(carga).contains("Buscando unidades..."));
    // Closing the window does not stop the scan: the free screen still appears after the usual
    // single information box.
    carga->close();
    QTRY_VERIFY_WITH_TIMEOUT(f.root->isVisible() && app.frame_modo_libre, 10000);
    QCOMPARE(f.prompts.calls().size(), 1);
}

void TestShellScreens::change_mode_keeps_state()
{
    Sandbox carpeta;
    QVERIFY(carpeta.writeFile("Zeta SLUS_200.62.iso", "x"));
    QVERIFY(carpeta.writeFile("Alfa SCES_500.00.iso", "x"));
    ShellFixture f;
    App& app = f.start();
    f.chooseMode("OPL");
    f.prompts.queueFolder(carpeta.root());
    app.seleccionar_carpeta_libre();
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.tree_libre->topLevelItemCount(), 2);
    // The header click sorts by name, descending, and the state checks below expect that.
    app.handle_header_click(COLUMNA_NOMBRE, app.tree_libre); // names descending
    // The session folder is set by hand, to check that a mode change keeps it.
    app.hdl_session_folder = carpeta.root();
    QPointer<QFrame> pantalla = app.frame_modo_libre;

    findButton(f.root.get(), "Cambiar Modo")->click();
    // The free screen is destroyed, which nulls the QPointer.
    QTRY_VERIFY(!pantalla);
    QVERIFY(app.frame_selector);
    QCOMPARE(f.root->windowTitle(),
             QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Selector de Modo"));
    QCOMPARE(f.root->size(), QSize(500, 350));
    QCOMPARE(app.modo_app, QStringLiteral("OPL"));
    QVERIFY(app.modo_libre);
    QCOMPARE(app.ruta_descarga_libre, carpeta.root());
    QCOMPARE(app.juegos_cargados.size(), 2);
    QCOMPARE(app.hdl_session_folder, carpeta.root());
    QCOMPARE(app.sort_column, COLUMNA_NOMBRE);
    // Everything chosen on the free screen survives the return to the selector.
    QVERIFY(app.sort_reverse);

    // The other layout: a new scan, a fresh screen with the new title.
    f.prompts.clear();
    f.chooseMode("OSDXMB");
    // A new scan runs and shows the information box again.
    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(f.root->windowTitle(), QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Modo OSDXMB"));
    QCOMPARE(app.label_ruta_seleccionada->text(), QStringLiteral("Destino: (Ninguno)"));
    // The rebuilt screen starts empty: the folder label is reset, the table is empty and the code
    // entry is disabled, even though the folder and games are still stored.
    QCOMPARE(app.tree_libre->topLevelItemCount(), 0);
    QVERIFY(!app.entry_codigo_manual->isEnabled());
    QVERIFY(app.entry_codigo_manual->text().isEmpty());
}

void TestShellScreens::code_entry_refuses_long_edits()
{
    ShellFixture f;
    App& app = f.start();
    f.chooseMode("OPL");
    QLineEdit* e = app.entry_codigo_manual;
    e->setEnabled(true);
    e->setFocus();

    // Eleven characters are accepted; a twelfth keystroke is refused.
    QTest::keyClicks(e, "SLUS_200.62");
    QCOMPARE(e->text(), QStringLiteral("SLUS_200.62"));
    QTest::keyClick(e, Qt::Key_9);
    QCOMPARE(e->text(), QStringLiteral("SLUS_200.62"));

    // A paste that would make it too long is not cut: it is not inserted at all.
    e->clear();
    // Thirteen characters would be too long, so nothing is pasted.
    QGuiApplication::clipboard()->setText(QStringLiteral("SLUS_200.62XY"));
    e->paste();
    QCOMPARE(e->text(), QString());
    QGuiApplication::clipboard()->setText(QStringLiteral("SCES_500.00"));
    e->paste();
    QCOMPARE(e->text(), QStringLiteral("SCES_500.00"));

    // Changes made by the program obey the same rule.
    e->setText(QStringLiteral("ABCDEFGHIJKL"));
    QCOMPARE(e->text(), QStringLiteral("SCES_500.00"));
    // Inserting even one character into an eleven-character text is refused.
    e->insert(QStringLiteral("X"));
    QCOMPARE(e->text(), QStringLiteral("SCES_500.00"));
    // Only the length is checked: lowercase letters without separators are accepted.
    e->setText(QStringLiteral("slus20062"));
    QCOMPARE(e->text(), QStringLiteral("slus20062"));
    // The limit is eleven characters: 11 passes and 12 fails.
    QVERIFY(app._validate_length(QStringLiteral("12345678901")));
    QVERIFY(!app._validate_length(QStringLiteral("123456789012")));
}

void TestShellScreens::choosing_a_folder_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<bool>("creaArt");
    // OPL creates ART as soon as the folder is chosen. OSDXMB creates nothing and leaves the
    // folder empty.
    QTest::newRow("OPL creates ART at once") << "OPL" << true;
    QTest::newRow("OSDXMB leaves the folder untouched") << "OSDXMB" << false;
}

void TestShellScreens::choosing_a_folder()
{
    QFETCH(QString, modo);
    QFETCH(bool, creaArt);
    Sandbox carpeta; // holds no game
    ShellFixture f;
    App& app = f.start();
    f.chooseMode(modo);
    f.prompts.clear();
    f.prompts.queueFolder(carpeta.root());
    findButton(f.root.get(), "Seleccionar Carpeta de Juegos/Descarga")->click();

    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(f.prompts.calls().first().kind, ScriptedPrompts::Kind::Carpeta);
    QCOMPARE(f.prompts.calls().first().titulo,
             QStringLiteral("Seleccione una carpeta para guardar las artes"));
    QCOMPARE(app.ruta_descarga_libre, carpeta.root());
    QCOMPARE(app.label_ruta_seleccionada->text(), "Carpeta Actual: " + carpeta.root());
    // ART exists as a folder only in the OPL row.
    QCOMPARE(QFileInfo(carpeta.path("ART")).isDir(), creaArt);
    if (!creaArt)
        QCOMPARE(QDir(carpeta.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
    QVERIFY(app.entry_codigo_manual->isEnabled());
    QVERIFY(app.btn_buscar_manual->isEnabled());
    // The listing of an empty folder may already be over when the click returns: its first
    // look at the queue happens right away.
    const QString vacia = QStringLiteral("La carpeta no contiene juegos ISO.");
    const QString titulo = app.label_titulo_libre->text();
    // The reading title shows the folder's own name, not its full path.
    QVERIFY2(titulo == QStringLiteral("Leyendo juegos de %1...")
                           .arg(QFileInfo(carpeta.root()).fileName()) ||
                 titulo == vacia,
             qPrintable(titulo));
    // The final title for a folder with no ISO is the empty-folder message.
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.label_titulo_libre->text(), vacia);
}

void TestShellScreens::folder_chooser_cancelled_and_art_folder_failure()
{
    Sandbox primera, segunda;
    QVERIFY(primera.writeFile("Uno SLUS_200.62.iso", "x"));
    // ART cannot be made where a file of that name stands.
    QVERIFY(segunda.writeFile("ART", "a file"));
    QVERIFY(segunda.writeFile("Dos SCES_500.00.iso", "x"));
    ShellFixture f;
    App& app = f.start();
    f.chooseMode("OPL");
    f.prompts.queueFolder(primera.root());
    app.seleccionar_carpeta_libre();
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(app.tree_libre->topLevelItemCount(), 1);

    // Cancelled: nothing changes.
    app.seleccionar_carpeta_libre();
    QCOMPARE(app.ruta_descarga_libre, primera.root());
    QCOMPARE(app.label_ruta_seleccionada->text(), "Carpeta Actual: " + primera.root());
    QCOMPARE(app.tree_libre->topLevelItem(0)->text(0), QStringLiteral("Uno SLUS_200.62"));

    // ART cannot be created: the folder is recorded and shown, no listing starts, no box.
    f.prompts.clear();
    f.prompts.queueFolder(segunda.root());
    app.seleccionar_carpeta_libre();
    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(app.ruta_descarga_libre, segunda.root());
    QCOMPARE(app.label_ruta_seleccionada->text(), "Carpeta Actual: " + segunda.root());
    // No progress window means no listing started, so the table and loaded games still belong to
    // the first folder.
    QVERIFY(!app.ventana_progreso);
    QCOMPARE(app.tree_libre->topLevelItemCount(), 1);
    QCOMPARE(app.tree_libre->topLevelItem(0)->text(0), QStringLiteral("Uno SLUS_200.62"));
    QCOMPARE(app.juegos_cargados.size(), 1);
}

void TestShellScreens::screen_reader_names()
{
    ShellFixture f;
    f.copyResources();
    App& app = f.start();
    QCOMPARE(accessibleName(findButton(f.root.get(), "OPL")), QStringLiteral("OPL"));
    QCOMPARE(accessibleName(findButton(f.root.get(), "YouTube")), QStringLiteral("YouTube"));
    // The logo label is found by its object name.
    QLabel* logo = app.frame_selector->findChild<QLabel*>("logo");
    QCOMPARE(accessibleName(logo), QStringLiteral("Velmora For PS2"));

    f.chooseMode("OPL");
    QCOMPARE(accessibleName(app.entry_codigo_manual), QStringLiteral("Buscar por Código:"));
    QCOMPARE(accessibleName(app.btn_buscar_manual), QStringLiteral("Buscar"));
    QCOMPARE(accessibleName(app.boton_artes_libre),
             QStringLiteral("Buscar Artes para Juego Seleccionado"));
    // The table must have some accessible name, though its text is not fixed here.
    QVERIFY(!accessibleName(app.tree_libre).isEmpty());
}

QTEST_MAIN(TestShellScreens)
#include "test_shell_screens.moc"
