// The art search: its three ways in, the search window, the catalogue's answer and the viewer
// it opens, through the real widgets and a real catalogue on 127.0.0.1.
#include "shell/app.h"
#include "shell/shell_rules.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_http_server.h"
#include "viewer/visor_de_artes.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace velmora;
using velmora::test::findButton;
using velmora::test::Route;
using velmora::test::Sandbox;
using velmora::test::ScriptedPrompts;
using velmora::test::ShellFixture;
using velmora::test::shownWindows;
using velmora::test::StdoutCapture;
using velmora::test::TestHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmora::test::Route)

namespace {

const QString TITULO_BUSQUEDA = QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Buscando");
const QString TITULO_CAJAS = QStringLiteral("Velmora For PS2 2.1 (32 Bits) -");
const QByteArray SIN_ARTES = R"({"error": true})";

// A catalogue answer with a cover and a background for `codigo`; the viewer finds both
// pictures on the server.
QByteArray conArtes(TestHttpServer& server, const QString& codigo)
{
    QImage imagen(8, 8, QImage::Format_RGB32);
    imagen.fill(Qt::darkBlue);
    const QByteArray png = test::codificar(imagen, "PNG");

    QJsonArray urls;
    for (const QString& categoria : {QStringLiteral("COV"), QStringLiteral("BG")}) {
        const QString ruta = QStringLiteral("/img/%1_%2.png").arg(codigo, categoria);
        server.setRoute(ruta.toUtf8(), Route::ok(png, "image/png"));
        urls.append(server.base() + ruta);
    }
    return QJsonDocument(QJsonObject{{"error", false}, {"artes", urls}}).toJson();
}

// The same answer, only after `ms`: long enough for the search window to be looked at.
Route tarde(Route route, int ms)
{
    route.delay = std::chrono::milliseconds(ms);
    return route;
}

QString sinArtes(const QString& codigo)
{
    return QStringLiteral("No se encontraron artes en la web para el código '%1'.").arg(codigo);
}

// Three images: two with a code in their names and one whose code is found nowhere. Listed by
// name they are Alpha, Beta, Zeta.
bool escribirJuegos(const Sandbox& carpeta)
{
    return carpeta.writeFile("DVD/Alpha SLUS_200.62.iso", "x") &&
           carpeta.writeFile("DVD/Beta SCES_500.00.iso", "x") &&
           carpeta.writeFile("DVD/Zeta.iso", "x");
}

// From the selector to the free screen listing `carpeta`; the boxes on the way are forgotten.
void abrirPantallaLibre(ShellFixture& f, const QString& carpeta, int filas)
{
    f.chooseMode("OPL");
    QVERIFY(f.app->modo_libre);
    f.prompts.queueFolder(carpeta);
    f.app->seleccionar_carpeta_libre();
    QVERIFY(f.waitListingDone());
    QTRY_COMPARE(f.app->tree_libre->topLevelItemCount(), filas);
    f.prompts.clear();
}

// The viewer once its window shows, or nullptr after a generous wait.
VisorDeArtes* esperarVisor(App& app)
{
    const auto abierto = [&] {
        return app.active_visor_artes && app.active_visor_artes->isVisible();
    };
    return QTest::qWaitFor(abierto, 10000) ? app.visor_activo() : nullptr;
}

// The catalogue requests so far; the viewer's own picture fetches are left out.
QList<QByteArray> pedidosCatalogo(const TestHttpServer& server)
{
    QList<QByteArray> r;
    for (const QByteArray& t : server.targets()) {
        if (t.startsWith("/api.php"))
            r.append(t);
    }
    return r;
}

QTreeWidgetItem* filaConNombre(QTreeWidget* tabla, const QString& nombre)
{
    const QList<QTreeWidgetItem*> filas = tabla->findItems(nombre, Qt::MatchExactly, 0);
    return filas.isEmpty() ? nullptr : filas.first();
}

} // namespace

class TestShellArtSearch final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void each_way_in_data();
    void each_way_in();
    void typed_code_opens_viewer_of_that_code_alone();
    void moves_follow_the_loaded_list_not_the_sorted_table();
    void search_window_closed_by_hand();
    void later_search_replaces_a_slow_one();
    void catalogue_failure_is_named_not_taken_for_no_art_data();
    void catalogue_failure_is_named_not_taken_for_no_art();
};

void TestShellArtSearch::each_way_in_data()
{
    QTest::addColumn<QString>("via");       // "tabla", "enter", "buscar" or "indice"
    QTest::addColumn<QString>("entrada");   // text of the code entry
    QTest::addColumn<QString>("fila");      // name of the row selected first, if any
    QTest::addColumn<int>("indice");        // for "indice"
    QTest::addColumn<QString>("codigo");    // code searched, empty when no search starts
    QTest::addColumn<QByteArray>("pedido"); // request the catalogue receives
    QTest::addColumn<QString>("aviso");     // warning instead of a search
    QTest::addColumn<bool>("sesionVacia");

    const auto caso = [](const char* nombre, const char* via, const char* entrada,
                         const char* seleccion, int indice, const char* codigo, const char* pedido,
                         const char* aviso, bool sesionVacia) {
        QTest::newRow(nombre) << QString(via) << QString(entrada) << QString(seleccion) << indice
                              << QString(codigo) << QByteArray(pedido) << QString(aviso)
                              << sesionVacia;
    };
    caso("table button", "tabla", "", "Beta SCES_500.00", -1, "SCES_500.00",
         "/api.php?juego=SCES_500.00", "", true);
    caso("table button, nothing selected", "tabla", "", "", -1, "", "",
         "Por favor, seleccione un juego de la lista.", true);
    caso("typed code, Enter", "enter", "slus20062", "", -1, "SLUS_200.62",
         "/api.php?juego=SLUS_200.62", "", false);
    // Blanks alone are a text like any other: searched as the formatting leaves them.
    caso("typed blanks, Buscar", "buscar", "   ", "", -1, "   ", "/api.php?juego=+++", "", false);
    caso("empty entry", "enter", "", "", -1, "", "", "Por favor, ingrese un código de juego.",
         false);
    caso("move to index 0", "indice", "", "", 0, "SLUS_200.62", "/api.php?juego=SLUS_200.62", "",
         false);
    // The placeholder is not skipped: the catalogue is asked for that very text.
    caso("move onto a game without code", "indice", "", "", 2, "No encontrado",
         "/api.php?juego=No+encontrado", "", false);
}

// Every way in, each starting while a viewer from an earlier search is still open and an art
// session folder is set; the catalogue has no art for what is searched.
void TestShellArtSearch::each_way_in()
{
    QFETCH(QString, via);
    QFETCH(QString, entrada);
    QFETCH(QString, fila);
    QFETCH(int, indice);
    QFETCH(QString, codigo);
    QFETCH(QByteArray, pedido);
    QFETCH(QString, aviso);
    QFETCH(bool, sesionVacia);

    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    QVERIFY(server.listening());
    server.setRoute("/api.php", Route::ok(conArtes(server, "SLES_123.45")));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;

    app.entry_codigo_manual->setText("sles12345");
    findButton(f.root.get(), "Buscar")->click();
    QPointer<QWidget> visorAnterior = esperarVisor(app) ? app.active_visor_artes.data() : nullptr;
    QVERIFY(visorAnterior);

    server.setRoute("/api.php", tarde(Route::ok(SIN_ARTES), 300));
    const qsizetype pedidosAntes = pedidosCatalogo(server).size();
    const std::shared_ptr<ColaArtes> colaAntes = app.artes_queue;
    app.hdl_session_folder = carpeta.root();
    app.entry_codigo_manual->setText(entrada);
    if (!fila.isEmpty()) {
        QTreeWidgetItem* item = filaConNombre(app.tree_libre, fila);
        QVERIFY(item);
        app.tree_libre->setCurrentItem(item);
        QVERIFY(app.boton_artes_libre->isEnabled());
    }

    // What the user sees while the box is up.
    bool visorVisibleEnCaja = true;
    bool busquedaVisibleEnCaja = true;
    f.prompts.onCall([&](const ScriptedPrompts::Call&) {
        visorVisibleEnCaja = visorAnterior && visorAnterior->isVisible();
        busquedaVisibleEnCaja = !shownWindows(TITULO_BUSQUEDA).isEmpty();
    });

    if (via == "tabla" && !fila.isEmpty())
        findButton(f.root.get(), "Buscar Artes para Juego Seleccionado")->click();
    else if (via == "tabla")
        app.abrir_ventana_artes(); // the button is disabled: as a click would do if it were not
    else if (via == "enter")
        QTest::keyClick(app.entry_codigo_manual, Qt::Key_Return);
    else if (via == "buscar")
        findButton(f.root.get(), "Buscar")->click();
    else
        app.abrir_ventana_artes(false, indice);

    // The earlier viewer is gone at once, whatever follows.
    QVERIFY(!visorAnterior || !visorAnterior->isVisible());
    QCOMPARE(app.hdl_session_folder.isEmpty(), sesionVacia);
    if (!sesionVacia)
        QCOMPARE(app.hdl_session_folder, carpeta.root());

    if (!aviso.isEmpty()) {
        QCOMPARE(f.prompts.calls().size(), 1);
        const ScriptedPrompts::Call& caja = f.prompts.calls().first();
        QCOMPARE(caja.kind, ScriptedPrompts::Kind::Advertencia);
        QCOMPARE(caja.titulo, TITULO_CAJAS);
        QCOMPARE(caja.texto, aviso);
        QVERIFY(!visorVisibleEnCaja);
        QVERIFY(!busquedaVisibleEnCaja);
        // No search started: no window, no new worker.
        QVERIFY(shownWindows(TITULO_BUSQUEDA).isEmpty());
        QVERIFY(app.artes_queue == colaAntes);
        QCOMPARE(app.entry_codigo_manual->text(), entrada);
        return;
    }

    // The search window, while the catalogue takes its time.
    const QList<QWidget*> busqueda = shownWindows(TITULO_BUSQUEDA);
    QCOMPARE(busqueda.size(), 1);
    QCOMPARE(busqueda.first(), app.ventana_busqueda.data());
    QCOMPARE(busqueda.first()->windowModality(), Qt::ApplicationModal);
    QCOMPARE(busqueda.first()->size(), QSize(250, 100));
    const QList<QLabel*> etiquetas = busqueda.first()->findChildren<QLabel*>();
    QCOMPARE(etiquetas.size(), 1);
    QCOMPARE(etiquetas.first()->text(),
             QStringLiteral("Buscando artes para\n%1\nen la web...").arg(codigo));
    QVERIFY(f.prompts.calls().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(f.prompts.calls().size(), 1, 10000);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Informacion);
    QCOMPARE(caja.titulo, TITULO_CAJAS);
    QCOMPARE(caja.texto, sinArtes(codigo));
    QVERIFY(!busquedaVisibleEnCaja);
    QCOMPARE(pedidosCatalogo(server).mid(pedidosAntes), QList<QByteArray>{pedido});
    QVERIFY(!app.active_visor_artes || !app.active_visor_artes->isVisible());
    // Nothing found: a typed code stays for the user to correct.
    QCOMPARE(app.entry_codigo_manual->text(), entrada);
}

void TestShellArtSearch::typed_code_opens_viewer_of_that_code_alone()
{
    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    server.setRoute("/api.php", Route::ok(conArtes(server, "SCUS_971.13")));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;
    const ListaJuegos listados = app.juegos_cargados;
    const QString anterior = QStringLiteral("http://127.0.0.1:9/old.png");
    app.cache_imagenes->guardar(anterior, QImage(4, 4, QImage::Format_RGB32));

    app.entry_codigo_manual->setText("scus-97113");
    QTest::keyClick(app.entry_codigo_manual, Qt::Key_Return);
    VisorDeArtes* visor = esperarVisor(app);
    QVERIFY(visor);

    const Juego tecleado{"SCUS_971.13", "SCUS_971.13", std::nullopt};
    QCOMPARE(visor->juego_actual_info, tecleado);
    QCOMPARE(visor->lista_completa_juegos, ListaJuegos{tecleado});
    QCOMPARE(visor->indice_actual_juego, 0);
    QCOMPARE(visor->codigo_juego, QStringLiteral("SCUS_971.13"));
    QCOMPARE(visor->artes.value("COV"), QStringList{server.base() + "/img/SCUS_971.13_COV.png"});
    QCOMPARE(visor->ventana->windowTitle(),
             QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Artes para: SCUS_971.13"));
    QCOMPARE(visor->ventana->windowModality(), Qt::ApplicationModal);
    QVERIFY(shownWindows(TITULO_BUSQUEDA).isEmpty());
    QVERIFY(f.prompts.calls().isEmpty());
    QVERIFY(!app.cache_imagenes->buscar(anterior));
    QVERIFY(app.entry_codigo_manual->text().isEmpty());
    // The table's list is not touched by a typed code.
    QCOMPARE(app.juegos_cargados, listados);
}

void TestShellArtSearch::moves_follow_the_loaded_list_not_the_sorted_table()
{
    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    server.setRoute("/api.php", Route::ok(conArtes(server, "SLUS_200.62")));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(app.juegos_cargados.at(0).nombre, QStringLiteral("Alpha SLUS_200.62"));
    QCOMPARE(app.juegos_cargados.at(2).codigo, CODIGO_NO_ENCONTRADO);

    // Names descending: Zeta, Beta, Alpha on screen, while the loaded list keeps its order.
    Q_EMIT app.tree_libre->header()->sectionClicked(0);
    QCOMPARE(app.tree_libre->topLevelItem(0)->text(0), QStringLiteral("Zeta"));
    const ListaJuegos cargados = app.juegos_cargados;

    // A search from the table leaves a typed text alone.
    app.entry_codigo_manual->setText("sces");
    app.tree_libre->setCurrentItem(app.tree_libre->topLevelItem(1));
    findButton(f.root.get(), "Buscar Artes para Juego Seleccionado")->click();
    VisorDeArtes* visor = esperarVisor(app);
    QVERIFY(visor);
    QCOMPARE(visor->juego_actual_info, cargados.at(1));
    QCOMPARE(visor->indice_actual_juego, 1);
    QCOMPARE(visor->lista_completa_juegos, cargados);
    QCOMPARE(visor->ventana->windowTitle(),
             QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Artes para: Beta SCES_500.00"));
    QCOMPARE(app.entry_codigo_manual->text(), QStringLiteral("sces"));

    // Index 0 is Alpha, the last row on screen.
    app.active_visor_artes->close();
    app.abrir_ventana_artes(false, 0);
    visor = esperarVisor(app);
    QVERIFY(visor);
    QCOMPARE(visor->juego_actual_info, cargados.at(0));
    QCOMPARE(visor->indice_actual_juego, 0);
    QCOMPARE(visor->lista_completa_juegos, cargados);
    QCOMPARE(shownWindows("Velmora For PS2 2.1 (32 Bits) - Artes para: Alpha SLUS_200.62").size(),
             1);
    QVERIFY(shownWindows("Velmora For PS2 2.1 (32 Bits) - Artes para: Beta SCES_500.00").isEmpty());

    // Index 2 is the game without a code, the first row on screen.
    server.setRoute("/api.php", Route::ok(SIN_ARTES));
    app.active_visor_artes->close();
    app.abrir_ventana_artes(false, 2);
    QTRY_COMPARE_WITH_TIMEOUT(f.prompts.texts(ScriptedPrompts::Kind::Informacion),
                              QStringList{sinArtes("No encontrado")}, 10000);
    QCOMPARE(pedidosCatalogo(server),
             (QList<QByteArray>{"/api.php?juego=SCES_500.00", "/api.php?juego=SLUS_200.62",
                                "/api.php?juego=No+encontrado"}));
    QVERIFY(!app.active_visor_artes || !app.active_visor_artes->isVisible());
    QCOMPARE(app.juegos_cargados, cargados);
}

void TestShellArtSearch::search_window_closed_by_hand()
{
    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    server.setRoute("/api.php", tarde(Route::ok(conArtes(server, "SLUS_200.62")), 500));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;

    app.tree_libre->setCurrentItem(filaConNombre(app.tree_libre, "Alpha SLUS_200.62"));
    findButton(f.root.get(), "Buscar Artes para Juego Seleccionado")->click();
    QVERIFY(app.ventana_busqueda);
    app.ventana_busqueda->close();
    QVERIFY(shownWindows(TITULO_BUSQUEDA).isEmpty());

    VisorDeArtes* visor = esperarVisor(app);
    QVERIFY(visor);
    QCOMPARE(visor->codigo_juego, QStringLiteral("SLUS_200.62"));
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellArtSearch::later_search_replaces_a_slow_one()
{
    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    // The first search gets no art, late: read by mistake it would show a box.
    server.setRoute("/api.php", tarde(Route::ok(SIN_ARTES), 1500));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;

    app.entry_codigo_manual->setText("slus20062");
    QTest::keyClick(app.entry_codigo_manual, Qt::Key_Return);
    const std::shared_ptr<ColaArtes> primera = app.artes_queue;
    QVERIFY(primera);
    QTRY_COMPARE_WITH_TIMEOUT(pedidosCatalogo(server).size(), 1, 10000);
    // The user gives up waiting, closes the window and types another code.
    app.ventana_busqueda->close();
    server.setRoute("/api.php", Route::ok(conArtes(server, "SCES_500.00")));
    app.entry_codigo_manual->setText("sces50000");
    findButton(f.root.get(), "Buscar")->click();

    VisorDeArtes* visor = esperarVisor(app);
    QVERIFY(visor);
    QCOMPARE(visor->codigo_juego, QStringLiteral("SCES_500.00"));
    QPointer<QWidget> ventana = visor->ventana;

    // Once the first answer is in, it stays unread and changes nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!primera->empty(), 10000);
    QTest::qWait(400);
    QVERIFY(!primera->empty());
    QVERIFY(f.prompts.calls().isEmpty());
    QVERIFY(ventana && ventana->isVisible());
    QCOMPARE(app.active_visor_artes.data(), ventana.data());
    QCOMPARE(shownWindows("Velmora For PS2 2.1 (32 Bits) - Artes para: SCES_500.00").size(), 1);
    QVERIFY(shownWindows("Velmora For PS2 2.1 (32 Bits) - Artes para: SLUS_200.62").isEmpty());

    // A third search gets its own answer, never the one left behind.
    ventana->close();
    app.entry_codigo_manual->setText("sles12345");
    QTest::keyClick(app.entry_codigo_manual, Qt::Key_Return);
    visor = esperarVisor(app);
    QVERIFY(visor);
    QCOMPARE(visor->codigo_juego, QStringLiteral("SLES_123.45"));
    QVERIFY(f.prompts.calls().isEmpty());
}

void TestShellArtSearch::catalogue_failure_is_named_not_taken_for_no_art_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("rechazada"); // nothing listens where the catalogue should be
    // What the failure's description holds (a pattern); empty: no failure.
    QTest::addColumn<QString>("detalle");

    QTest::newRow("status 500") << Route::withStatus(500, R"({"artes": []})") << false
                                << QStringLiteral("Error HTTP 500");
    QTest::newRow("status 404") << Route::withStatus(404) << false
                                << QStringLiteral("Error HTTP 404");
    QTest::newRow("connection refused")
        << Route::silent() << true << QStringLiteral("refused|rechazada");
    QTest::newRow("time-out") << Route::silent() << false
                              << QStringLiteral("Tiempo de espera agotado");
    QTest::newRow("an HTML page with 200") << Route::ok("<html>mantenimiento</html>", "text/html")
                                           << false << QStringLiteral("no es JSON");
    // The catalogue answered and has nothing: the no-art box, not an error.
    QTest::newRow("no art") << Route::ok(SIN_ARTES) << false << QString();
}

// An outage must not read as "this game has no art": the user is told the catalogue could not
// be asked, and why, in the words of the diagnostic line.
void TestShellArtSearch::catalogue_failure_is_named_not_taken_for_no_art()
{
    QFETCH(Route, route);
    QFETCH(bool, rechazada);
    QFETCH(QString, detalle);

    Sandbox carpeta;
    QVERIFY(escribirJuegos(carpeta));
    TestHttpServer server;
    QVERIFY(server.listening());
    server.setRoute("/api.php", route);
    QString base = server.base();
    if (rechazada) {
        QTcpServer cerrado;
        QVERIFY(cerrado.listen(QHostAddress::LocalHost));
        base = QStringLiteral("http://127.0.0.1:%1").arg(cerrado.serverPort());
    }
    ShellFixture f;
    f.settings.api_base = base;
    f.settings.catalogue_timeout = 500ms;
    App& app = f.start();
    abrirPantallaLibre(f, carpeta.root(), 3);
    if (QTest::currentTestFailed())
        return;

    StdoutCapture salida;
    app.entry_codigo_manual->setText("slus20062");
    findButton(f.root.get(), "Buscar")->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.prompts.calls().size(), 1, 10000);
    const QString lineas = salida.text();
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.titulo, TITULO_CAJAS);
    QVERIFY(shownWindows(TITULO_BUSQUEDA).isEmpty());
    QVERIFY(!app.active_visor_artes);
    // The typed code stays for another try.
    QCOMPARE(app.entry_codigo_manual->text(), QStringLiteral("slus20062"));

    if (detalle.isEmpty()) {
        QCOMPARE(caja.kind, ScriptedPrompts::Kind::Informacion);
        QCOMPARE(caja.texto, sinArtes(QStringLiteral("SLUS_200.62")));
        QVERIFY2(!lineas.contains(QStringLiteral("Error")), qPrintable(lineas));
        return;
    }
    const QString prefijo_linea = QStringLiteral("Error al contactar la API: ");
    QVERIFY2(lineas.startsWith(prefijo_linea) && lineas.count(QLatin1Char('\n')) == 1,
             qPrintable(lineas));
    const QString error = lineas.mid(prefijo_linea.size()).chopped(1);
    QVERIFY2(error.contains(QRegularExpression(detalle, QRegularExpression::CaseInsensitiveOption)),
             qPrintable(error));
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Error);
    QCOMPARE(caja.texto, QStringLiteral("No se pudo consultar el catálogo de artes para el código "
                                        "'SLUS_200.62'.\n\nDetalle: %1")
                             .arg(error));
}

QTEST_MAIN(TestShellArtSearch)
#include "test_shell_art_search.moc"
