// Later listings and scans replace earlier ones: a superseded run's messages are dropped unread,
// whichever screen or unit started it.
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

class TestShellListingRuns final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void later_unit_listing_wins_data();
    void later_unit_listing_wins();
    void later_folder_listing_wins();
    void listing_of_previous_screen_is_dropped();
    void a_scan_supersedes_a_listing_on_the_queue();
};

void TestShellListingRuns::later_unit_listing_wins_data()
{
    QTest::addColumn<bool>("discoPrimero");
    QTest::addColumn<int>("imagenes"); // on the drive
    QTest::addColumn<int>("retraso");  // of the disk tool, in ms

    QTest::newRow("slow disk answers while the drive is counting") << true << 24 << 800;
    QTest::newRow("slow disk answers after the drive's result") << true << 2 << 1500;
    // The drive's messages are all waiting when the disk's listing starts.
    QTest::newRow("drive, then the disk") << false << 24 << 300;
}

void TestShellListingRuns::later_unit_listing_wins()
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

void TestShellListingRuns::later_folder_listing_wins()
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

void TestShellListingRuns::listing_of_previous_screen_is_dropped()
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
void TestShellListingRuns::a_scan_supersedes_a_listing_on_the_queue()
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

QTEST_MAIN(TestShellListingRuns)
#include "test_shell_listing_runs.moc"
