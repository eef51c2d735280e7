// The game listing and its table: listing a unit or a folder, the progress window, results and
// errors, later listings replacing earlier ones, sorting by the headings, the right-click menu,
// the selection and what a screen reader is given.
#include "shell/app.h"
#include "shell/listing_control.h"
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
using velmora::test::Sandbox;
using velmora::test::ScriptedPrompts;
using velmora::test::ShellFixture;

namespace {

const QString PROCESANDO = QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Procesando");
const QString TITULO_CAJAS = QStringLiteral("Velmora For PS2 2.1 (32 Bits) -");
const QString NO_ENCONTRADO = QStringLiteral("No encontrado");
// The Windows tool's answer: the system disk, then one PlayStation 2 disk (hdd1:).
const QByteArray UN_DISCO_PS2 = test::queryOutput({{250000, false}, {500107, true}});

QByteArray lineaToc(const QByteArray& codigo, const QByteArray& nombre,
                    const QByteArray& flags = "0")
{
    return test::tocLine({codigo, nombre, flags}) + "\n";
}

// Bytes of a small disc image: its code is found only inside it, or nowhere without one.
QByteArray imagen(const QByteArray& codigo = {})
{
    return codigo.isEmpty() ? QByteArray("sin codigo") : "cdrom0:\\" + codigo + ";1";
}

QString fila(const QString& nombre, const QString& codigo)
{
    return nombre + QStringLiteral(" | ") + codigo;
}

// The table's rows top to bottom, as "name | code".
QStringList filas(const QTreeWidget* tabla)
{
    QStringList r;
    for (int i = 0; i < tabla->topLevelItemCount(); ++i)
        r.append(fila(tabla->topLevelItem(i)->text(0), tabla->topLevelItem(i)->text(1)));
    return r;
}

QStringList registros(const ListaJuegos& juegos)
{
    QStringList r;
    for (const Juego& j : juegos)
        r.append(fila(j.nombre, j.codigo));
    return r;
}

QString describir(const std::optional<Juego>& juego)
{
    if (!juego)
        return QStringLiteral("(ninguno)");
    return fila(juego->nombre, juego->codigo) + QStringLiteral(" | ") +
           QFileInfo(juego->ruta_iso.value_or(QString())).fileName();
}

bool codigosCentrados(const QTreeWidget* tabla)
{
    for (int i = 0; i < tabla->topLevelItemCount(); ++i) {
        if (tabla->topLevelItem(i)->textAlignment(1) != Qt::AlignCenter)
            return false;
    }
    return true;
}

QList<int> filasSeleccionadas(const QTreeWidget* tabla)
{
    QList<int> r;
    for (QTreeWidgetItem* item : tabla->selectedItems())
        r.append(tabla->indexOfTopLevelItem(item));
    std::sort(r.begin(), r.end());
    return r;
}

MountedVolume volumenUsb(const QString& raiz)
{
    return {QStringLiteral("/dev/sdb1"), raiz, QStringLiteral("FAT32"),
            QStringLiteral("rw,removable")};
}

bool abrirPantallaUnidad(ShellFixture& f)
{
    f.start();
    f.chooseMode(QStringLiteral("OPL"));
    return !QTest::currentTestFailed() && f.app->frame_modo_unidad;
}

bool abrirPantallaLibre(ShellFixture& f)
{
    f.start();
    f.chooseMode(QStringLiteral("OSDXMB"));
    return !QTest::currentTestFailed() && f.app->frame_modo_libre;
}

// "Cambiar Modo", then `modo` from the selector once it is on screen.
bool cambiarModo(ShellFixture& f, const QString& modo)
{
    QAbstractButton* cambiar = test::findButton(f.root.get(), QStringLiteral("Cambiar Modo"));
    if (!cambiar)
        return false;
    cambiar->click();
    QDeadlineTimer limite(10000);
    while (!test::findButton(f.root.get(), modo) && !limite.hasExpired())
        QTest::qWait(20);
    f.chooseMode(modo);
    return !QTest::currentTestFailed();
}

// Chooses `carpeta` through the free screen's button, as the user does.
bool elegirCarpeta(ShellFixture& f, const QString& carpeta)
{
    QAbstractButton* boton =
        test::findButton(f.root.get(), QStringLiteral("Seleccionar Carpeta de Juegos/Descarga"));
    if (!boton)
        return false;
    f.prompts.queueFolder(carpeta);
    boton->click();
    return true;
}

// Picks a unit in the drive list; every pick lists it again.
void elegirUnidad(App& app, int indice)
{
    app.combo_unidades->setCurrentIndex(indice);
    Q_EMIT app.combo_unidades->activated(indice);
}

void clicFila(QTreeWidget* tabla, int indice, Qt::KeyboardModifiers teclas = {})
{
    QTest::mouseClick(tabla->viewport(), Qt::LeftButton, teclas,
                      tabla->visualItemRect(tabla->topLevelItem(indice)).center());
}

// A right click as the window system delivers it: press, the context-menu request, release.
void clicDerecho(QTreeWidget* tabla, const QPoint& enVista)
{
    QWidget* ventana = tabla->window();
    QTest::mouseClick(ventana->windowHandle(), Qt::RightButton, {},
                      tabla->viewport()->mapTo(ventana, enVista));
}

void clicEncabezado(QTreeWidget* tabla, int seccion)
{
    QHeaderView* cabecera = tabla->header();
    const QPoint centro(cabecera->sectionViewportPosition(seccion) +
                            cabecera->sectionSize(seccion) / 2,
                        cabecera->height() / 2);
    QTest::mouseClick(cabecera->viewport(), Qt::LeftButton, {}, centro);
}

// Calls `alAbrir` with each progress window as it appears: its listing has started and none
// of its messages has been handled yet (a fast one may be handled before the call that
// started it returns).
class VigiaProgreso final : public QObject
{
public:
    explicit VigiaProgreso(std::function<void(QWidget*)> alAbrir) : m_alAbrir(std::move(alAbrir))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Show && objeto->isWidgetType()) {
            auto* ventana = static_cast<QWidget*>(objeto);
            if (ventana->isWindow() && ventana->windowTitle() == PROCESANDO)
                m_alAbrir(ventana);
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_alAbrir;
};

// The screen and the progress window as a listing starts, in one line.
QString estadoAlEmpezar(const App& app, QWidget* ventana)
{
    const QLabel* titulo = app.modo_libre ? app.label_titulo_libre : app.label_titulo;
    const QTreeWidget* tabla = app.modo_libre ? app.tree_libre : app.tree;
    const QPushButton* boton = app.modo_libre ? app.boton_artes_libre : app.boton_artes;
    const auto* barra = ventana->findChild<QProgressBar*>();
    const auto* etiqueta = ventana->findChild<QLabel*>();
    return QStringList{
        titulo->text(),
        QStringLiteral("filas %1").arg(tabla->topLevelItemCount()),
        QStringLiteral("juegos %1").arg(app.juegos_cargados.size()),
        boton->isEnabled() ? QStringLiteral("boton activo") : QStringLiteral("boton inactivo"),
        barra ? QStringLiteral("barra %1..%2").arg(barra->minimum()).arg(barra->maximum())
              : QStringLiteral("sin barra"),
        etiqueta ? etiqueta->text() : QStringLiteral("sin texto")}
        .join(QStringLiteral(" | "));
}

// What estadoAlEmpezar gives for a listing that started as it must: the reading title,
// nothing listed, the art button off, the bar waiting.
QString empezoLeyendo(const QString& origen)
{
    return QStringLiteral("Leyendo juegos de ") + origen +
           QStringLiteral("... | filas 0 | juegos 0 | boton inactivo | barra 0..0 | "
                          "Leyendo lista de juegos...");
}

} // namespace

class TestShellListing final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void disk_listing_progress_then_games();
    void drive_listing_reads_dvd_folder_data();
    void drive_listing_reads_dvd_folder();
    void folder_listing_data();
    void folder_listing();
    void folder_listing_of_a_root();
    void progress_counts_images();
    void closing_progress_window_keeps_listing();
    void failed_listing_leaves_unit_empty_data();
    void failed_listing_leaves_unit_empty();
    void later_unit_listing_wins_data();
    void later_unit_listing_wins();
    void later_folder_listing_wins();
    void listing_of_previous_screen_is_dropped();
    void a_scan_supersedes_a_listing_on_the_queue();
    void sorting_by_headings();
    void sort_state_survives_listings_and_screens();
    void context_menu_data();
    void context_menu();
    void selection_data();
    void selection();
    void table_reaches_screen_readers();
    void real_tool_from_selector_to_table();
};

void TestShellListing::disk_listing_progress_then_games()
{
    ShellFixture f;
    f.tool.respond("query", 0, UN_DISCO_PS2);
    f.tool.respond("hdl_toc", 0,
                   lineaToc("SLUS_200.62", "zeta Juego") + "no es un juego\n" +
                       lineaToc("SCES_500.00", "Alfa", "1+3") + lineaToc("SLPM_650.01", "Ñandú"),
                   {}, 1000);
    App& app = f.start();
    QStringList inicios;
    QString ventanaAlEmpezar;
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
    QCOMPARE(test::shownWindows(PROCESANDO).size(), 1);
    QCOMPARE(test::shownWindows(PROCESANDO).first(), app.ventana_progreso.data());
    QCOMPARE(app.progreso_bar->maximum(), 0);

    QVERIFY(f.waitListingDone());
    QVERIFY(f.tool.calls().contains(QStringList{"hdl_toc", "hdd1:"}));
    QVERIFY(test::shownWindows(PROCESANDO).isEmpty());
    const QStringList esperadas = {fila("Alfa", "SCES_500.00"), fila("zeta Juego", "SLUS_200.62"),
                                   fila("Ñandú", "SLPM_650.01")};
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QCOMPARE(filas(app.tree), esperadas);
    QVERIFY(codigosCentrados(app.tree));
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: HDD PlayStation 2® (Total: 3)"));
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(!app.boton_artes->isEnabled());
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellListing::real_tool_from_selector_to_table()
{
    test::RealHdlTool real;
    if (!real.skipReason().isEmpty())
        QSKIP(qPrintable(real.skipReason()));
    ShellFixture f;
    // The real tool beside the program, by its own name, and the disk image where a disk is.
    QVERIFY(QFile::link(QFileInfo(real.resourceFolder() + "/hdl_tools/hdl_dump").symLinkTarget(),
                        f.tool.resourceFolder() + "/hdl_tools/hdl_dump"));
    f.platform->setWholeDisks({real.diskImage()});
    QVERIFY(abrirPantallaUnidad(f));
    App& app = *f.app;
    QCOMPARE(app.combo_unidades->count(), 1);
    QCOMPARE(app.combo_unidades->currentText(), QStringLiteral("HDD PlayStation 2®"));
    QVERIFY(f.waitListingDone(20000));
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
    const QString raiz = subcarpeta.isEmpty() ? caja.root() : caja.path(subcarpeta);
    const QString unidad = raiz + QLatin1Char('/');
    const auto escribir = [&](const QString& relativa, const QByteArray& bytes) {
        return caja.writeFile(subcarpeta.isEmpty() ? relativa : subcarpeta + '/' + relativa, bytes);
    };
    QVERIFY(escribir("DVD/Beta SLES_200.01.iso", "x"));
    QVERIFY(escribir("DVD/alpha.zso", imagen()));
    QVERIFY(escribir("DVD/notas.txt", "x"));
    QVERIFY(escribir("Fuera SLUS_200.62.iso", "x")); // beside DVD: not listed

    ShellFixture f;
    f.platform->setVolumes({volumenUsb(unidad)});
    App& app = f.start();
    QStringList inicios;
    VigiaProgreso vigia([&](QWidget* ventana) { inicios.append(estadoAlEmpezar(app, ventana)); });
    f.chooseMode(QStringLiteral("OPL"));
    QVERIFY(app.frame_modo_unidad);
    QVERIFY(f.waitListingDone());
    const QStringList esperadas = {fila("alpha", NO_ENCONTRADO),
                                   fila("Beta SLES_200.01", "SLES_200.01")};
    QCOMPARE(filas(app.tree), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QVERIFY(codigosCentrados(app.tree));
    QCOMPARE(app.label_titulo->text(),
             QStringLiteral("Juegos Encontrados en: ") + unidad + QStringLiteral(" (Total: 2)"));

    // Listing again, with a game selected: everything empties as the listing starts.
    clicFila(app.tree, 1);
    QVERIFY(app.boton_artes->isEnabled());
    QVERIFY(QFile::remove(QDir(raiz).filePath("DVD/Beta SLES_200.01.iso")));
    elegirUnidad(app, 0);
    QVERIFY(f.waitListingDone());
    QCOMPARE(filas(app.tree), QStringList{fila("alpha", NO_ENCONTRADO)});

    // A drive left without images.
    QVERIFY(QFile::remove(QDir(raiz).filePath("DVD/alpha.zso")));
    elegirUnidad(app, 0);
    QVERIFY(f.waitListingDone());
    QCOMPARE(app.tree->topLevelItemCount(), 0);
    QVERIFY(app.juegos_cargados.isEmpty());
    QCOMPARE(app.label_titulo->text(), QStringLiteral("No se encontraron juegos en ") + unidad);
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(!app.boton_artes->isEnabled());

    QCOMPARE(inicios, QStringList(3, empezoLeyendo(unidad)));
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellListing::folder_listing_data()
{
    // Entries under the sandbox ("…/" makes a folder), and the folder chosen is "Mis Juegos".
    QTest::addColumn<QStringList>("entradas");
    QTest::addColumn<QStringList>("esperadas");
    QTest::addColumn<QString>("titulo");

    QTest::newRow("a DVD folder inside is listed instead")
        << QStringList{"DVD/Beta SLES_200.01.iso", "DVD/alpha.iso", "Suelto SLUS_200.62.iso"}
        << QStringList{fila("alpha", NO_ENCONTRADO), fila("Beta SLES_200.01", "SLES_200.01")}
        << QStringLiteral("Juegos Encontrados en la Carpeta (Total: 2)");
    QTest::newRow("images in the folder itself")
        << QStringList{"Suelto SLUS_200.62.iso", "otra/Dentro.iso", "léeme.txt"}
        << QStringList{fila("Suelto SLUS_200.62", "SLUS_200.62")}
        << QStringLiteral("Juegos Encontrados en la Carpeta (Total: 1)");
    QTest::newRow("no images") << QStringList{"léeme.txt", "otra/"} << QStringList{}
                               << QStringLiteral("La carpeta no contiene juegos ISO.");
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
        QVERIFY(entrada.endsWith('/') ? caja.makeDir(relativa) : caja.writeFile(relativa, "x"));
    }

    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    f.prompts.clear();
    QStringList inicios;
    VigiaProgreso vigia([&](QWidget* ventana) { inicios.append(estadoAlEmpezar(app, ventana)); });
    QVERIFY(elegirCarpeta(f, carpeta));
    QVERIFY(f.waitListingDone());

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
    VigiaProgreso vigia([&](QWidget*) { titulos.append(app.label_titulo_libre->text()); });
    // A root has no last component to name.
    app.refrescar_lista_juegos_libre(QDir::rootPath());
    QVERIFY(f.waitListingDone());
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
    VigiaProgreso vigia([&](QWidget* ventana) {
        inicios.append(estadoAlEmpezar(app, ventana));
        auto* barra = ventana->findChild<QProgressBar*>();
        auto* etiqueta = ventana->findChild<QLabel*>();
        QObject::connect(
            barra, &QProgressBar::valueChanged, barra,
            [&vistas, barra, etiqueta] {
                vistas.append(QStringLiteral("%1 %2")
                                  .arg(double(barra->value()) / barra->maximum(), 0, 'f', 4)
                                  .arg(etiqueta->text()));
            },
            Qt::QueuedConnection);
    });
    QVERIFY(elegirCarpeta(f, caja.root()));
    QVERIFY(f.waitListingDone());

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

    QTRY_COMPARE_WITH_TIMEOUT(app.tree_libre->topLevelItemCount(), 8, 10000);
    QCOMPARE(app.juegos_cargados.size(), 8);
    QCOMPARE(app.label_titulo_libre->text(),
             QStringLiteral("Juegos Encontrados en la Carpeta (Total: 8)"));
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
    clicFila(app.tree, 0);
    QVERIFY(app.boton_artes->isEnabled());

    QString unidad, texto;
    if (disco) {
        f.tool.respond("hdl_toc", 2, "a medias", "Error: no se pudo abrir hdd1:\r\n");
        unidad = QStringLiteral("HDD PlayStation 2®");
        texto = QStringLiteral("No se pudo leer la lista de juegos del disco PS2.\n\n"
                               "Detalle: Error: no se pudo abrir hdd1:");
    } else {
        QVERIFY(QDir(usb.path("DVD")).removeRecursively());
        unidad = usb.root() + "/";
        texto = QStringLiteral("La carpeta 'DVD' no se encontró.");
    }
    // The box comes once the progress window is gone.
    bool progresoAbierto = true;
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
    QCOMPARE(app.label_titulo->text(), QStringLiteral("Leyendo juegos de ") + unidad + "...");
    QCOMPARE(app.tree->topLevelItemCount(), 0);
    QVERIFY(app.juegos_cargados.isEmpty());
    QVERIFY(!app.boton_artes->isEnabled());
}

void TestShellListing::later_unit_listing_wins_data()
{
    QTest::addColumn<bool>("discoPrimero");
    QTest::addColumn<int>("imagenes"); // on the drive
    QTest::addColumn<int>("retraso");  // of the disk tool, in ms

    QTest::newRow("slow disk answers while the drive is counting") << true << 24 << 800;
    QTest::newRow("slow disk answers after the drive's result") << true << 2 << 1500;
    // The drive's messages are all waiting when the disk's listing starts.
    QTest::newRow("drive, then the disk") << false << 24 << 300;
}

void TestShellListing::later_unit_listing_wins()
{
    QFETCH(bool, discoPrimero);
    QFETCH(int, imagenes);
    QFETCH(int, retraso);
    Sandbox usb;
    QStringList deLaUnidad;
    for (int i = 1; i <= imagenes; ++i) {
        const QString nombre = QStringLiteral("USB %1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(usb.writeFile("DVD/" + nombre + ".iso", imagen()));
        deLaUnidad.append(fila(nombre, NO_ENCONTRADO));
    }
    const QString unidad = usb.root() + "/";
    const QByteArray toc = lineaToc("SLUS_200.62", "Del Disco");

    ShellFixture f;
    f.tool.respond("query", 0, UN_DISCO_PS2);
    f.tool.respond("hdl_toc", 0, toc, {}, discoPrimero ? retraso : 0);
    f.platform->setVolumes({volumenUsb(unidad)});
    QVERIFY(abrirPantallaUnidad(f));
    App& app = *f.app;
    QCOMPARE(app.combo_unidades->count(), 2); // the disk first

    QStringList esperadas;
    QString titulo;
    if (discoPrimero) {
        QVERIFY(app.ventana_progreso);
        app.ventana_progreso->close();
        elegirUnidad(app, 1);
        esperadas = deLaUnidad;
        titulo = QStringLiteral("Juegos Encontrados en: %1 (Total: %2)").arg(unidad).arg(imagenes);
    } else {
        QVERIFY(f.waitListingDone());
        f.tool.respond("hdl_toc", 0, toc, {}, retraso);
        elegirUnidad(app, 1);
        app.ventana_progreso->close();
        elegirUnidad(app, 0);
        esperadas = {fila("Del Disco", "SLUS_200.62")};
        titulo = QStringLiteral("Juegos Encontrados en: HDD PlayStation 2® (Total: 1)");
    }
    QVERIFY(f.waitListingDone());
    // A late answer of the earlier run waits on the queue for the next run to drop it; give
    // it the time to come (it may also have come, and been dropped, already).
    (void)QTest::qWaitFor([&] { return !app.queue->empty(); }, retraso + 3000);
    QTest::qWait(200);

    QCOMPARE(filas(app.tree), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QCOMPARE(app.label_titulo->text(), titulo);
    QVERIFY(test::shownWindows(PROCESANDO).isEmpty());
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellListing::later_folder_listing_wins()
{
    Sandbox caja;
    for (int i = 1; i <= 20; ++i)
        QVERIFY(caja.writeFile(QStringLiteral("Primera/Juego %1.iso").arg(i), imagen()));
    QVERIFY(caja.writeFile("Segunda/DVD/Beta SLES_200.01.iso", "x"));
    QVERIFY(caja.writeFile("Segunda/DVD/alpha.iso", imagen()));

    ShellFixture f;
    QVERIFY(abrirPantallaLibre(f));
    App& app = *f.app;
    QVERIFY(elegirCarpeta(f, caja.path("Primera")));
    QVERIFY(app.ventana_progreso);
    app.ventana_progreso->close();
    QVERIFY(elegirCarpeta(f, caja.path("Segunda")));
    QCOMPARE(app.label_titulo_libre->text(), QStringLiteral("Leyendo juegos de Segunda..."));

    QVERIFY(f.waitListingDone());
    const QStringList esperadas = {fila("alpha", NO_ENCONTRADO),
                                   fila("Beta SLES_200.01", "SLES_200.01")};
    QCOMPARE(filas(app.tree_libre), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QCOMPARE(app.label_titulo_libre->text(),
             QStringLiteral("Juegos Encontrados en la Carpeta (Total: 2)"));
}

void TestShellListing::listing_of_previous_screen_is_dropped()
{
    Sandbox caja;
    QStringList esperadas;
    for (int i = 1; i <= 20; ++i) {
        const QString nombre = QStringLiteral("Libre %1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(caja.writeFile(nombre + ".iso", imagen()));
        esperadas.append(fila(nombre, NO_ENCONTRADO));
    }
    ShellFixture f;
    f.tool.respond("query", 0, UN_DISCO_PS2);
    f.tool.respond("hdl_toc", 0, lineaToc("SLUS_200.62", "Del Disco"), {}, 800);
    QVERIFY(abrirPantallaUnidad(f));
    App& app = *f.app;

    // The disk is still being read when the user leaves for the free screen and lists a folder.
    QVERIFY(app.ventana_progreso);
    app.ventana_progreso->close();
    f.tool.respond("query", 0, "");
    QVERIFY(cambiarModo(f, QStringLiteral("OSDXMB")));
    QVERIFY(app.frame_modo_libre);
    QVERIFY(elegirCarpeta(f, caja.root()));

    QVERIFY(f.waitListingDone());
    QCOMPARE(filas(app.tree_libre), esperadas);
    QCOMPARE(registros(app.juegos_cargados), esperadas);
    QCOMPARE(app.label_titulo_libre->text(),
             QStringLiteral("Juegos Encontrados en la Carpeta (Total: 20)"));
    QCOMPARE(f.prompts.texts(ScriptedPrompts::Kind::Error), QStringList());
}

// The scan and the listings share one queue: a scan started while a listing still runs ends
// that listing's polling, which must not take the scan's result off the queue on its way out.
void TestShellListing::a_scan_supersedes_a_listing_on_the_queue()
{
    auto cola = std::make_shared<ColaApp>();
    CorridasCola corridas;
    QObject contexto;
    auto* listado = new ControlListado(cola, corridas, &contexto);
    QSignalSpy terminados(listado, &ControlListado::terminado);
    // A listing whose worker has not answered yet: its polling goes on.
    listado->empezar([](std::shared_ptr<ColaApp>, quint64) {});
    QTest::qWait(250);

    const quint64 escaneo = corridas.nueva();
    cola->put(MensajeCola{escaneo, ResultadoEscaneo{QStringLiteral("libre"), {}}, std::nullopt});
    // Several of the listing's polling periods.
    QTest::qWait(350);
    QVERIFY(!cola->empty());
    MensajeCola siguiente;
    QVERIFY(cola->try_get(siguiente));
    QCOMPARE(siguiente.generacion, escaneo);
    QCOMPARE(terminados.count(), 0);
}

void TestShellListing::sorting_by_headings()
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

void TestShellListing::sort_state_survives_listings_and_screens()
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

void TestShellListing::context_menu_data()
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

void TestShellListing::context_menu()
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

void TestShellListing::selection_data()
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

void TestShellListing::selection()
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

void TestShellListing::table_reaches_screen_readers()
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

QTEST_MAIN(TestShellListing)
#include "test_shell_listing.moc"
