// The game listing: listing a unit or a folder through the hard-disk tool (the stand-in and the
// real one) or the disc images, the progress window, results and errors.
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

// Each slot builds its own ShellFixture, so program, tool answers and windows start fresh; each
// _data slot feeds rows to the slot of the same name.
class TestShellListing final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void disk_listing_progress_then_games();
    void real_tool_from_selector_to_table();
    void drive_listing_reads_dvd_folder_data();
    void drive_listing_reads_dvd_folder();
    void folder_listing_data();
    void folder_listing();
    void folder_listing_of_a_root();
    void progress_counts_images();
    void closing_progress_window_keeps_listing();
    void failed_listing_leaves_unit_empty_data();
    void failed_listing_leaves_unit_empty();
};

void TestShellListing::disk_listing_progress_then_games()
{
    ShellFixture f;
    // The disk query finds one PS2 disk; the listing then gets three game lines and one line that
    // is not a game, which never reaches the table.
    f.tool.respond("query", 0, UN_DISCO_PS2);
    f.tool.respond("hdl_toc", 0,
                   lineaToc("SLUS_200.62", "zeta Juego") + "no es un juego\n" +
                       lineaToc("SCES_500.00", "Alfa", "1+3") + lineaToc("SLPM_650.01", "Ñandú"),
                   {}, 1000);
    App& app = f.start();
    QStringList inicios;
    QString ventanaAlEmpezar;
    // Runs as each progress window appears, recording the program's state at that moment and the
    // window's modality and size.
    VigiaProgreso vigia([&](QWidget* ventana) {
        inicios.append(estadoAlEmpezar(app, ventana));
        ventanaAlEmpezar =
            QStringLiteral("%1 %2x%3")
                .arg(ventana->windowModality() == Qt::ApplicationModal ? "modal" : "no modal")
                .arg(ventana->width())
                .arg(ventana->height());
    });
    f.chooseMode(QStringLiteral("OPL"));
    QVERIFY(app.frame_modo_unidad);
    QCOMPARE(inicios, QStringList{empezoLeyendo(QStringLiteral("HDD PlayStation 2®"))});
    QCOMPARE(ventanaAlEmpezar, QStringLiteral("modal 420x90"));
    // The tool answers late: until then the window stays, still waiting.
    QVERIFY(app.ventana_progreso);
    // Exactly one window with the processing title is shown, and it is the one App holds.
    QCOMPARE(test::shownWindows(PROCESANDO).size(), 1);
    QCOMPARE(test::shownWindows(PROCESANDO).first(), app.ventana_progreso.data());
    // With a maximum of 0 the bar shows no count while the tool has not yet answered.
    QCOMPARE(app.progreso_bar->maximum(), 0);

    QVERIFY(f.waitListingDone());
    // The listing asks the tool for the table of contents of hdd1:.
    QVERIFY(f.tool.calls().contains(QStringList{"hdl_toc", "hdd1:"}));
    QVERIFY(test::shownWindows(PROCESANDO).isEmpty());
    // The tool gave zeta, Alfa, Ñandú; the table shows Alfa, zeta, Ñandú, and the loaded list
    // holds the same rows in the same order.
    const QStringList esperadas = {fila("Alfa", "SCES_500.00"), fila("zeta Juego", "SLUS_200.62"),
                                   fila("Ñandú", "SLPM_650.01")};
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QCOMPARE(filas(app.tree), esperadas);
    QVERIFY(codigosCentrados(app.tree));
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: HDD PlayStation 2® (Total: 3)"));
    // A fresh listing starts with no game selected, so the art button stays disabled.
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(!app.boton_artes->isEnabled());
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellListing::real_tool_from_selector_to_table()
{
    test::RealHdlTool real;
    // Skipped, with the reason RealHdlTool gives, when it cannot provide the real tool.
    if (!real.skipReason().isEmpty())
        QSKIP(qPrintable(real.skipReason()));
    ShellFixture f;
    // The real tool beside the program, by its own name, and the disk image where a disk is.
    QVERIFY(QFile::link(QFileInfo(real.resourceFolder() + "/hdl_tools/hdl_dump").symLinkTarget(),
                        f.tool.resourceFolder() + "/hdl_tools/hdl_dump"));
    // The platform reports the real disk image as its only whole disk, so one unit is offered.
    f.platform->setWholeDisks({real.diskImage()});
    QVERIFY(abrirPantallaUnidad(f));
    App& app = *f.app;
    QCOMPARE(app.combo_unidades->count(), 1);
    QCOMPARE(app.combo_unidades->currentText(), QStringLiteral("HDD PlayStation 2®"));
    // A listing by the real tool may take longer, hence the 20 s wait.
    QVERIFY(f.waitListingDone(20000));
    // Six games from the real image, with accented names kept as they are.
    QCOMPARE(filas(app.tree),
             (QStringList{fila("Final Fantasy X", "SLUS_203.12"),
                          fila(QStringLiteral("Fútbol Manager 2004"), "SLES_503.30"),
                          fila("Grand Theft Auto III", "SLUS_200.62"),
                          fila("Ratchet & Clank: Going Commando", "SCUS_972.68"),
                          fila("Ridge Racer V", "SLUS_200.02"),
                          fila(QStringLiteral("Ōkami"), "SLUS_215.15")}));
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: HDD PlayStation 2® (Total: 6)"));
    QVERIFY(f.prompts.calls().isEmpty());
    QVERIFY(f.tool.calls().isEmpty()); // the stand-in beside it was never asked
}

void TestShellListing::drive_listing_reads_dvd_folder_data()
{
    QTest::addColumn<QString>("subcarpeta");
    QTest::newRow("plain mount point") << QString();
    // A '%' followed by a digit in a path is ordinary text, never a place to fill in.
    QTest::newRow("mount point with %1 in it") << QStringLiteral("USB %1 al 100%2");
}

void TestShellListing::drive_listing_reads_dvd_folder()
{
    QFETCH(QString, subcarpeta);
    Sandbox caja;
    // With a subfolder the unit is that folder, so a '%1' or '%2' in its name reaches every title
    // and message built from the path.
    const QString raiz = subcarpeta.isEmpty() ? caja.root() : caja.path(subcarpeta);
    // The volume's path ends in '/', and the title repeats it exactly as given.
    const QString unidad = raiz + QLatin1Char('/');
    const auto escribir = [&](const QString& relativa, const QByteArray& bytes) {
        return caja.writeFile(subcarpeta.isEmpty() ? relativa : subcarpeta + '/' + relativa, bytes);
    };
    QVERIFY(escribir("DVD/Beta SLES_200.01.iso", "x"));
    QVERIFY(escribir("DVD/alpha.zso", imagen()));
    QVERIFY(escribir("DVD/notas.txt", "x"));
    QVERIFY(escribir("Fuera SLUS_200.62.iso", "x")); // beside DVD: not listed

    ShellFixture f;
    // The platform offers a single USB volume at that path.
    f.platform->setVolumes({volumenUsb(unidad)});
    App& app = f.start();
    QStringList inicios;
    VigiaProgreso vigia([&](QWidget* ventana) { inicios.append(estadoAlEmpezar(app, ventana)); });
    f.chooseMode(QStringLiteral("OPL"));
    QVERIFY(app.frame_modo_unidad);
    QVERIFY(f.waitListingDone());
    // alpha sorts before Beta, so the order ignores case; the .zso image with no code in its name
    // gets the not-found placeholder, and notas.txt is not listed.
    const QStringList esperadas = {fila("alpha", NO_ENCONTRADO),
                                   fila("Beta SLES_200.01", "SLES_200.01")};
    QCOMPARE(filas(app.tree), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QVERIFY(codigosCentrados(app.tree));
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: ") + unidad + QStringLiteral(" (Total: 2)"));

    // Listing again, with a game selected: everything empties as the listing starts.
    clicFila(app.tree, 1);
    // The selection enabled the art button; relisting must disable it again.
    QVERIFY(app.boton_artes->isEnabled());
    QVERIFY(QFile::remove(QDir(raiz).filePath("DVD/Beta SLES_200.01.iso")));
    // Choosing the same unit again lists it anew.
    elegirUnidad(app, 0);
    QVERIFY(f.waitListingDone());
    QCOMPARE(filas(app.tree), QStringList{fila("alpha", NO_ENCONTRADO)});

    // A drive left without images.
    QVERIFY(QFile::remove(QDir(raiz).filePath("DVD/alpha.zso")));
    elegirUnidad(app, 0);
    QVERIFY(f.waitListingDone());
    QCOMPARE(app.tree->topLevelItemCount(), 0);
    QVERIFY(app.juegos_cargados.isEmpty());
    // An empty unit gets its own title, without a total.
    QCOMPARE(app.label_titulo->text(), QStringLiteral("No se encontraron juegos en ") + unidad);
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(!app.boton_artes->isEnabled());

    // Three listings, each recorded as starting from the same reset state for this unit.
    QCOMPARE(inicios, QStringList(3, empezoLeyendo(unidad)));
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellListing::folder_listing_data()
{
    // Entries under the sandbox ("…/" makes a folder), and the folder chosen is "Mis Juegos".
    QTest::addColumn<QStringList>("entradas");
    QTest::addColumn<QStringList>("esperadas");
    QTest::addColumn<QString>("titulo");

    // The DVD folder takes the place of the chosen one: the loose image beside it is not listed.
    QTest::newRow("a DVD folder inside is listed instead")
        << QStringList{"DVD/Beta SLES_200.01.iso", "DVD/alpha.iso", "Suelto SLUS_200.62.iso"}
        << QStringList{fila("alpha", NO_ENCONTRADO), fila("Beta SLES_200.01", "SLES_200.01")}
        << QStringLiteral("Juegos Encontrados en la Carpeta (Total: 2)");
    // Only images directly in the folder count: otra/Dentro.iso is not reached and the text file
    // is ignored.
    QTest::newRow("images in the folder itself")
        << QStringList{"Suelto SLUS_200.62.iso", "otra/Dentro.iso", "léeme.txt"}
        << QStringList{fila("Suelto SLUS_200.62", "SLUS_200.62")}
        << QStringLiteral("Juegos Encontrados en la Carpeta (Total: 1)");
    QTest::newRow("no images") << QStringList{"léeme.txt", "otra/"} << QStringList{}
                               << QStringLiteral("La carpeta no contiene juegos ISO.");
    // Once a DVD folder exists it alone is read, even with nothing in it.
    QTest::newRow("an empty DVD folder hides the images beside it")
        << QStringList{"DVD/", "Suelto SLUS_200.62.iso"} << QStringList{}
        << QStringLiteral("La carpeta no contiene juegos ISO.");
}

void TestShellListing::folder_listing()
{
    QFETCH(QStringList, entradas);
    QFETCH(QStringList, esperadas);
    QFETCH(QString, titulo);
    Sandbox caja;
    const QString carpeta = caja.path("Mis Juegos");
    QVERIFY(caja.makeDir("Mis Juegos"));
    for (const QString& entrada : entradas) {
        const QString relativa = QStringLiteral("Mis Juegos/") + entrada;
        // A trailing '/' marks a folder to create; anything else becomes a one-byte file.
        QVERIFY(entrada.endsWith('/') ? caja.makeDir(relativa) : caja.writeFile(relativa, "x"));
    }

    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    // Boxes from opening the screen are dropped, leaving only the calls made by this listing.
    f.prompts.clear();
    QStringList inicios;
    VigiaProgreso vigia([&](QWidget* ventana) { inicios.append(estadoAlEmpezar(app, ventana)); });
    QVERIFY(elegirCarpeta(f, carpeta));
    QVERIFY(f.waitListingDone());

    // The start of the listing names the folder by its last component.
    QCOMPARE(inicios, QStringList{empezoLeyendo(QStringLiteral("Mis Juegos"))});
    QCOMPARE(filas(app.tree_libre), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QVERIFY(codigosCentrados(app.tree_libre));
    QCOMPARE(app.label_titulo_libre->text(), titulo);
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(!app.boton_artes_libre->isEnabled());
    QVERIFY(test::shownWindows(PROCESANDO).isEmpty());
    QCOMPARE(f.prompts.calls().size(), 1); // the folder chooser, no box
}

void TestShellListing::folder_listing_of_a_root()
{
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QStringList titulos;
    // Records the title as the progress window appears, which is when the listing has begun.
    VigiaProgreso vigia([&](QWidget*) { titulos.append(app.label_titulo_libre->text()); });
    // A root has no last component to name.
    app.refrescar_lista_juegos_libre(QDir::rootPath());
    QVERIFY(f.waitListingDone());
    // The name is empty, so the title is 'Leyendo juegos de ' followed directly by '...'.
    QCOMPARE(titulos, QStringList{"Leyendo juegos de ..."});
}

void TestShellListing::progress_counts_images()
{
    Sandbox caja;
    for (int i = 1; i <= 4; ++i)
        QVERIFY(caja.writeFile(QStringLiteral("Juego %1.iso").arg(i), imagen()));
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;

    // What the window shows after each message. The label is set just after the bar, so the
    // look comes once the message has been handled.
    QStringList inicios, vistas;
    // Connected for each window as it appears, so every value the bar takes during that listing is
    // seen.
    VigiaProgreso vigia([&](QWidget* ventana) {
        inicios.append(estadoAlEmpezar(app, ventana));
        auto* barra = ventana->findChild<QProgressBar*>();
        auto* etiqueta = ventana->findChild<QLabel*>();
        QObject::connect(
            barra, &QProgressBar::valueChanged, barra,
            [&vistas, barra, etiqueta] {
                // Value over maximum with four decimals: after the first of four images 1/4 gives
                // 0.2500, then 0.5000, 0.7500 and 1.0000.
                vistas.append(QStringLiteral("%1 %2")
                                  .arg(double(barra->value()) / barra->maximum(), 0, 'f', 4)
                                  .arg(etiqueta->text()));
            },
            Qt::QueuedConnection);
    });
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());

    // The folder is named by QDir::dirName of the sandbox root.
    QCOMPARE(inicios, QStringList{empezoLeyendo(QDir(caja.root()).dirName())});
    QCOMPARE(vistas,
             (QStringList{"0.2500 (1/4) Leyendo: Juego 1...", "0.5000 (2/4) Leyendo: Juego 2...",
                          "0.7500 (3/4) Leyendo: Juego 3...", "1.0000 (4/4) Leyendo: Juego 4..."}));
    QCOMPARE(app.tree_libre->topLevelItemCount(), 4);
}

void TestShellListing::closing_progress_window_keeps_listing()
{
    Sandbox caja;
    for (int i = 1; i <= 8; ++i)
        QVERIFY(caja.writeFile(QStringLiteral("Juego %1.iso").arg(i), imagen()));
    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.root()));

    // Closed once it counts: the remaining counts and the result come with no window.
    QTRY_VERIFY_WITH_TIMEOUT(app.progreso_bar && app.progreso_bar->maximum() > 0, 10000);
    app.ventana_progreso->close();
    QVERIFY(test::shownWindows(PROCESANDO).isEmpty());

    // All eight rows still arrive after the window is gone.
    QTRY_COMPARE_WITH_TIMEOUT(app.tree_libre->topLevelItemCount(), 8, 10000);
    QCOMPARE(app.juegos_cargados.size(), 8);
    QCOMPARE(app.label_titulo_libre->text(),
             QStringLiteral("Juegos Encontrados en la Carpeta (Total: 8)"));
    // The pointer to the closed window is cleared, and closing it did not take the main window
    // with it.
    QVERIFY(!app.ventana_progreso);
    QVERIFY(f.root->isVisible());
}

void TestShellListing::failed_listing_leaves_unit_empty_data()
{
    QTest::addColumn<bool>("disco");
    QTest::newRow("the disk tool fails") << true;
    QTest::newRow("the DVD folder is gone") << false;
}

void TestShellListing::failed_listing_leaves_unit_empty()
{
    QFETCH(bool, disco);
    Sandbox usb;
    QVERIFY(usb.writeFile("DVD/Juego SLUS_200.62.iso", "x"));
    ShellFixture f;
    // Both rows first list one game successfully, from the disk tool or from a USB volume's DVD
    // folder.
    if (disco) {
        f.tool.respond("query", 0, UN_DISCO_PS2);
        f.tool.respond("hdl_toc", 0, lineaToc("SLUS_200.62", "Juego"));
    } else {
        f.platform->setVolumes({volumenUsb(usb.root() + "/")});
    }
    QVERIFY(abrirPantallaUnidad(f));
    App& app = *f.app;
    QVERIFY(f.waitListingDone());
    QCOMPARE(app.tree->topLevelItemCount(), 1);
    // Selecting the row enables the art button, so the failure can be seen to disable it.
    clicFila(app.tree, 0);
    QVERIFY(app.boton_artes->isEnabled());

    QString unidad, texto;
    if (disco) {
        // This time hdl_toc fails: its partial output yields no games, and the box's detail
        // carries the error line without the trailing CR LF.
        f.tool.respond("hdl_toc", 2, "a medias", "Error: no se pudo abrir hdd1:\r\n");
        unidad = QStringLiteral("HDD PlayStation 2®");
        texto = QStringLiteral("No se pudo leer la lista de juegos del disco PS2.\n\n"
                               "Detalle: Error: no se pudo abrir hdd1:");
    } else {
        // The DVD folder vanishes between the two listings.
        QVERIFY(QDir(usb.path("DVD")).removeRecursively());
        unidad = usb.root() + "/";
        texto = QStringLiteral("La carpeta 'DVD' no se encontró.");
    }
    // The box comes once the progress window is gone.
    bool progresoAbierto = true;
    // Notes whether the progress window is still shown at the moment the box is asked for.
    f.prompts.onCall([&](const ScriptedPrompts::Call&) {
        progresoAbierto = !test::shownWindows(PROCESANDO).isEmpty();
    });
    elegirUnidad(app, 0);
    QVERIFY(f.waitListingDone());

    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Error);
    QCOMPARE(caja.titulo, TITULO_CAJAS);
    QCOMPARE(caja.texto, texto);
    QVERIFY(!progresoAbierto);
    // After a failure the title stays at the reading text the listing started with.
    QCOMPARE(app.label_titulo->text(), QStringLiteral("Leyendo juegos de ") + unidad + "...");
    // Rows, loaded list and selection are all emptied rather than left over from the earlier
    // listing.
    QCOMPARE(app.tree->topLevelItemCount(), 0);
    QVERIFY(app.juegos_cargados.isEmpty());
    QVERIFY(!app.boton_artes->isEnabled());
}

QTEST_MAIN(TestShellListing)
#include "test_shell_listing.moc"
