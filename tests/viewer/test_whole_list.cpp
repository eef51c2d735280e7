// The whole-list download: its confirmation, the session folder of a PS2 disk, the loop over the
// viewer's list behind its progress window, and cancelling it, with a real catalogue, real
// pictures on 127.0.0.1 and real files.
#include "picture/frontend_picture.h"
#include "tests/support/sandbox.h"
#include "tests/viewer/viewer_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>
#ifdef VELMORA_QPA_HEADERS
#include <qpa/qwindowsysteminterface.h>
#endif

#include <cmath>
#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString TITULO_SESION =
    QStringLiteral("Selecciona una carpeta para guardar las artes de la sesión actual");
const QString PREGUNTA = QStringLiteral(
    "¿Está seguro que seleccionó las imágenes que desea descargar para TODA la lista?");

const Juego ALPHA{"Alpha", "SLUS_200.62", std::nullopt};
const Juego BETA{"Beta", "No encontrado", std::nullopt};
const Juego GAMMA{"Gamma", "SCES_500.00", std::nullopt};

QByteArray respuestaCatalogo(const QStringList& urls)
{
    return QJsonDocument(QJsonObject{{"error", false}, {"artes", QJsonArray::fromStringList(urls)}})
        .toJson();
}

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file under `raiz`, relative to it, sorted.
QStringList archivos(const QString& raiz)
{
    QStringList r;
    QDirIterator it(raiz, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        r.append(QDir(raiz).relativeFilePath(it.next()));
    r.sort();
    return r;
}

QList<QByteArray> pedidosCatalogo(const TestHttpServer& server)
{
    QList<QByteArray> r;
    for (const QByteArray& t : server.targets()) {
        if (t.startsWith("/api.php"))
            r.append(t);
    }
    return r;
}

// Watches the progress window from a timer that runs in the download's own event processing:
// records each status text it shows (with the bar as "value/maximum") and lets a test act on it.
class VigiaProgreso
{
public:
    explicit VigiaProgreso(VisorDeArtes* visor) : m_visor(visor)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { mirar(); });
        m_timer.start();
    }

    std::function<void(const QString&)> al_ver;
    QStringList estados;
    QStringList barras;
    QPointer<QWidget> ventana; // the progress window, once seen

    QLabel* etiqueta() const { return ventana ? ventana->findChild<QLabel*>() : nullptr; }

private:
    void mirar()
    {
        if (!m_visor->descarga_masiva->ventana_progreso)
            return;
        ventana = m_visor->descarga_masiva->ventana_progreso.data();
        QLabel* label = etiqueta();
        if (!label || (!estados.isEmpty() && estados.last() == label->text()))
            return;
        estados.append(label->text());
        const QProgressBar* barra = ventana->findChild<QProgressBar*>();
        barras.append(QStringLiteral("%1/%2").arg(barra->value()).arg(barra->maximum()));
        if (al_ver)
            al_ver(label->text());
    }

    VisorDeArtes* m_visor;
    QTimer m_timer;
};

// A click as the window system delivers one: queued as user input, so that it reaches the button
// only through an event loop that takes user input (a call to click() would not show that).
void clicDelSistema(QAbstractButton* boton)
{
#ifndef VELMORA_QPA_HEADERS
    Q_UNUSED(boton);
#else
    QWidget* ventana = boton->window();
    const QPointF local = boton->mapTo(ventana, boton->rect().center());
    const QPointF global = boton->mapToGlobal(boton->rect().center());
    QWindowSystemInterface::handleMouseEvent(ventana->windowHandle(), local, global, Qt::LeftButton,
                                             Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(ventana->windowHandle(), local, global, Qt::NoButton,
                                             Qt::LeftButton, QEvent::MouseButtonRelease);
#endif
}

// Answers the confirmation window as soon as it shows: "Continuar", "Modificar" or its close
// box ("cerrar"). `revisar` looks at it first.
void responderConfirmacion(VisorDeArtes* visor, const QString& respuesta,
                           std::function<void(QWidget*)> revisar = {})
{
    QTimer::singleShot(0, [visor, respuesta, revisar] {
        QWidget* confirmacion = visor->descarga_masiva->ventana_confirmacion;
        if (!confirmacion)
            return;
        if (revisar)
            revisar(confirmacion);
        if (respuesta == "cerrar")
            confirmacion->close();
        else
            findButton(confirmacion, respuesta)->click();
    });
}

} // namespace

class TestWholeList final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmation_data();
    void confirmation();
    void disk_session_folder_data();
    void disk_session_folder();
    void downloads_the_first_picture_of_each_selected_category();
    void games_without_code_ask_nothing();
    void cancel_data();
    void cancel();
    void cancel_during_a_save_ends_it_at_once();
    void failed_lookups_are_named_in_the_summary_data();
    void failed_lookups_are_named_in_the_summary();
};

void TestWholeList::confirmation_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("respuesta");
    QTest::newRow("OSDXMB, Modificar") << MODO_OSDXMB << "Modificar";
    QTest::newRow("OSDXMB, closed") << MODO_OSDXMB << "cerrar";
    QTest::newRow("OSDXMB, Continuar") << MODO_OSDXMB << "Continuar";
    QTest::newRow("OPL, Continuar") << MODO_OPL << "Continuar";
}

void TestWholeList::confirmation()
{
    QFETCH(QString, modo);
    QFETCH(QString, respuesta);
    Sandbox unidad;
    TestHttpServer server;
    const QString cov = servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red));
    server.setRoute("/api.php", Route::ok(respuestaCatalogo({cov})));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.start();
    VisorDeArtes* visor =
        abrirVisor(f, modo, artesCon({{"COV", {cov}}}), {ALPHA}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    slotDe(visor, "COV")->chk_seleccionar->click();
    QVERIFY(visor->btn_descarga_masiva->isEnabled());
    VigiaProgreso vigia(visor);

    bool revisada = false;
    responderConfirmacion(visor, respuesta, [&](QWidget* c) {
        revisada = true;
        QCOMPARE(c->windowTitle(), QStringLiteral("Descarga Masiva"));
        QCOMPARE(c->windowModality(), Qt::ApplicationModal);
        QVERIFY(c->isVisible());
        QCOMPARE(c->findChild<QLabel*>()->text(), PREGUNTA);
        QVERIFY(findButton(c, "Continuar") && findButton(c, "Modificar"));
        // The window's own size, and where its frame goes.
        const QPoint marco = visor->frame_masivo->mapToGlobal(QPoint(0, 0));
        const int ancho = visor->frame_masivo->width();
        QCOMPARE(c->pos(), QPoint(marco.x() + int(std::floor((ancho - c->width()) / 2.0)),
                                  marco.y() - c->height() - 10));
    });
    visor->btn_descarga_masiva->click();
    QVERIFY(revisada);
    QTRY_VERIFY(!visor->descarga_masiva->ventana_confirmacion);

    if (respuesta != "Continuar") {
        QVERIFY(!vigia.ventana);
        QVERIFY(pedidosCatalogo(server).isEmpty());
        QVERIFY(f.prompts.calls().isEmpty());
        QVERIFY(archivos(unidad.root()).isEmpty());
        QVERIFY(visor->ventana->isVisible());
        return;
    }
    QVERIFY(!vigia.estados.isEmpty());
    QVERIFY(!vigia.ventana || !vigia.ventana->isVisible());
    QCOMPARE(f.prompts.texts(ScriptedPrompts::Kind::Informacion),
             QStringList{"Descarga masiva finalizada.\n\nSe guardaron 1 imágenes."});
    QCOMPARE(archivos(unidad.root()),
             QStringList{modo == MODO_OSDXMB ? "OSDXMB/ART/SLUS_200.62/ICON0.png"
                                             : "ART/SLUS_200.62_COV.png"});
}

void TestWholeList::disk_session_folder_data()
{
    QTest::addColumn<bool>("libre");
    QTest::addColumn<QString>("sesion");  // "", "borrada" (gone) or "existe"
    QTest::addColumn<bool>("elige");      // the chooser answers with the destination
    QTest::addColumn<bool>("preguntada"); // the chooser shows
    QTest::newRow("no session folder, chooser cancelled") << false << "" << false << true;
    QTest::newRow("no session folder, one chosen") << false << "" << true << true;
    QTest::newRow("session folder gone, one chosen") << false << "borrada" << true << true;
    QTest::newRow("session folder still there") << false << "existe" << false << false;
    // Free mode decides before the disk does.
    QTest::newRow("free mode, disk still selected") << true << "" << false << false;
}

// On a PS2 disk the whole list goes into the session's folder, asked for before anything else.
void TestWholeList::disk_session_folder()
{
    QFETCH(bool, libre);
    QFETCH(QString, sesion);
    QFETCH(bool, elige);
    QFETCH(bool, preguntada);
    Sandbox destino;
    TestHttpServer server;
    const QString cov = servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red));
    server.setRoute("/api.php", Route::ok(respuestaCatalogo({cov})));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OPL, artesCon({{"COV", {cov}}}), {ALPHA}, 0, destino.root());
    QVERIFY(esperarMiniaturas(visor));
    app.particion_seleccionada = Partition("hdd1:", "HDD PlayStation 2®", "APA", "rw");
    app.modo_libre = libre;
    if (libre)
        app.ruta_descarga_libre = destino.root();
    if (sesion == "borrada")
        app.hdl_session_folder = destino.path("ya no existe");
    else if (sesion == "existe")
        app.hdl_session_folder = destino.root();
    if (elige)
        f.prompts.queueFolder(destino.root());
    slotDe(visor, "COV")->chk_seleccionar->click();
    VigiaProgreso vigia(visor);

    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();

    QList<ScriptedPrompts::Call> llamadas = f.prompts.calls();
    if (preguntada) {
        QVERIFY(!llamadas.isEmpty());
        QCOMPARE(llamadas.first().kind, ScriptedPrompts::Kind::Carpeta);
        QCOMPARE(llamadas.first().titulo, TITULO_SESION);
        QCOMPARE(llamadas.first().owner.data(), visor->ventana.data());
        llamadas.removeFirst();
    }
    if (preguntada && !elige) {
        QVERIFY(llamadas.isEmpty());
        QVERIFY(!vigia.ventana);
        QVERIFY(pedidosCatalogo(server).isEmpty());
        QVERIFY(archivos(destino.root()).isEmpty());
        return;
    }
    // The save finds the folder set: it asks no more.
    QCOMPARE(llamadas.size(), 1);
    QCOMPARE(llamadas.first().texto,
             QStringLiteral("Descarga masiva finalizada.\n\nSe guardaron 1 imágenes."));
    QCOMPARE(archivos(destino.root()), QStringList{"ART/SLUS_200.62_COV.png"});
    if (!libre)
        QCOMPARE(app.hdl_session_folder, destino.root());
}

// Three games, the cover and the logo selected: the cover slot shows its second picture, the
// middle game has no code, the last has no logo.
void TestWholeList::downloads_the_first_picture_of_each_selected_category()
{
    Sandbox unidad;
    TestHttpServer server;
    const QByteArray rojo = bytesImagen({20, 20}, Qt::red);
    const QByteArray verde = bytesImagen({20, 20}, Qt::green);
    const QByteArray azul = bytesImagen({20, 20}, Qt::blue);
    const QByteArray amarillo = bytesImagen({20, 20}, Qt::yellow, "JPEG");
    const QStringList artesAlpha = {servir(server, "SLUS_200.62_COV_00.png", rojo),
                                    servir(server, "SLUS_200.62_COV_01.png", verde),
                                    servir(server, "SLUS_200.62_LGO.png", azul),
                                    servir(server, "SLUS_200.62_BG.png", azul)};
    const QStringList artesGamma = {servir(server, "SCES_500.00_COV.jpg", amarillo),
                                    servir(server, "SCES_500.00_SCR.png", azul)};
    server.setRoute("/api.php", Route::ok(respuestaCatalogo(artesAlpha)));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.start();
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB,
                                     artesCon({{"COV", artesAlpha.mid(0, 2)},
                                               {"LGO", {artesAlpha.at(2)}},
                                               {"BG", {artesAlpha.at(3)}},
                                               {"SCR", {artesGamma.at(1)}}}),
                                     {ALPHA, BETA, GAMMA}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    visor->frame_cov->mostrar_siguiente();
    visor->frame_cov->chk_seleccionar->click();
    visor->frame_lgo->chk_seleccionar->click();

    VigiaProgreso vigia(visor);
    bool vigiaVioVentana = false;
    vigia.al_ver = [&](const QString& estado) {
        if (estado == "Iniciando...") {
            QWidget* v = vigia.ventana;
            vigiaVioVentana = v->windowTitle() == "Procesando Descarga Masiva" &&
                              v->windowModality() == Qt::ApplicationModal &&
                              findButton(v, "Cancelar") != nullptr;
        }
        // The flags were read at the start: changing them now changes nothing.
        if (estado == "(1/3) Buscando artes para: Alpha") {
            visor->frame_lgo->seleccionado_para_descarga.set(false);
            visor->frame_scr->seleccionado_para_descarga.set(true);
        }
        if (estado == "(3/3) Buscando artes para: Gamma")
            server.setRoute("/api.php", Route::ok(respuestaCatalogo(artesGamma)));
    };
    bool progresoCerradoEnCaja = false;
    f.prompts.onCall([&](const ScriptedPrompts::Call&) {
        progresoCerradoEnCaja = !vigia.ventana || !vigia.ventana->isVisible();
    });

    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();

    QVERIFY(vigiaVioVentana);
    QCOMPARE(vigia.estados,
             (QStringList{"Iniciando...", "(1/3) Buscando artes para: Alpha",
                          "(1/3) Descargando COV para: Alpha", "(1/3) Descargando LGO para: Alpha",
                          "(2/3) Buscando artes para: Beta", "(3/3) Buscando artes para: Gamma",
                          "(3/3) Descargando COV para: Gamma"}));
    QCOMPARE(vigia.barras.mid(1), (QStringList{"1/3", "1/3", "1/3", "2/3", "3/3", "3/3"}));
    QCOMPARE(pedidosCatalogo(server),
             (QList<QByteArray>{"/api.php?juego=SLUS_200.62", "/api.php?juego=SCES_500.00"}));
    QCOMPARE(archivos(unidad.root()),
             (QStringList{"OSDXMB/ART/SCES_500.00/ICON0.png", "OSDXMB/ART/SLUS_200.62/ICON0.png",
                          "OSDXMB/ART/SLUS_200.62/PIC2.png"}));
    QCOMPARE(leer(unidad.path("OSDXMB/ART/SLUS_200.62/ICON0.png")), rojo);
    QCOMPARE(leer(unidad.path("OSDXMB/ART/SLUS_200.62/PIC2.png")), azul);
    // The JPEG cover as the PNG that OSDXMB loads.
    QCOMPARE(leer(unidad.path("OSDXMB/ART/SCES_500.00/ICON0.png")),
             preparar_para_frontend(amarillo).png);

    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Informacion);
    QCOMPARE(caja.titulo, QStringLiteral("Proceso Completado"));
    QCOMPARE(caja.texto, QStringLiteral("Descarga masiva finalizada.\n\nSe guardaron 3 imágenes."));
    QCOMPARE(caja.owner.data(), visor->ventana.data());
    QVERIFY(progresoCerradoEnCaja);
}

void TestWholeList::games_without_code_ask_nothing()
{
    Sandbox unidad;
    TestHttpServer server;
    const QString cov = servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red));
    server.setRoute("/api.php", Route::ok(respuestaCatalogo({cov})));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.start();
    const Juego otro{"Delta", "No encontrado", std::nullopt};
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {cov}}}), {BETA, otro}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    visor->frame_cov->chk_seleccionar->click();
    VigiaProgreso vigia(visor);

    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();

    QCOMPARE(vigia.estados, (QStringList{"Iniciando...", "(1/2) Buscando artes para: Beta",
                                         "(2/2) Buscando artes para: Delta"}));
    QVERIFY(pedidosCatalogo(server).isEmpty());
    QVERIFY(archivos(unidad.root()).isEmpty());
    QCOMPARE(f.prompts.texts(ScriptedPrompts::Kind::Informacion),
             QStringList{"Descarga masiva finalizada.\n\nSe guardaron 0 imágenes."});
}

void TestWholeList::cancel_data()
{
    QTest::addColumn<QString>("cuando"); // the status shown when the user cancels
    QTest::addColumn<bool>("cierre");    // with the window's close box instead of "Cancelar"
    QTest::addColumn<QStringList>("guardados");
    QTest::addColumn<int>("consultas"); // catalogue requests

    const QStringList todos = {
        "OSDXMB/ART/SCES_500.00/ICON0.png", "OSDXMB/ART/SCES_500.00/PIC2.png",
        "OSDXMB/ART/SLUS_200.62/ICON0.png", "OSDXMB/ART/SLUS_200.62/PIC2.png"};
    // The lookup announced still runs; nothing after it.
    QTest::newRow("first lookup, Cancelar")
        << "(1/2) Buscando artes para: Alpha" << false << QStringList{} << 1;
    QTest::newRow("first lookup, close box")
        << "(1/2) Buscando artes para: Alpha" << true << QStringList{} << 1;
    // The save announced is stopped as it starts: nothing is written, nothing counted.
    QTest::newRow("first save, Cancelar")
        << "(1/2) Descargando COV para: Alpha" << false << QStringList{} << 1;
    QTest::newRow("last save, close box")
        << "(2/2) Descargando LGO para: Gamma" << true << todos.mid(0, 1) + todos.mid(2) << 2;
}

void TestWholeList::cancel()
{
    QFETCH(QString, cuando);
    QFETCH(bool, cierre);
    QFETCH(QStringList, guardados);
    QFETCH(int, consultas);
    Sandbox unidad;
    TestHttpServer server;
    // Each picture takes a while to come, so that a click lands during the save announced
    // whether the status change's own event handling or the save's wait takes it.
    const QStringList artes = {
        servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red), 700),
        servir(server, "SLUS_200.62_LGO.png", bytesImagen({20, 20}, Qt::blue), 700),
    };
    server.setRoute("/api.php", Route::ok(respuestaCatalogo(artes)));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {artes.at(0)}}, {"LGO", {artes.at(1)}}}),
                   {ALPHA, GAMMA}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    visor->frame_cov->chk_seleccionar->click();
    visor->frame_lgo->chk_seleccionar->click();

    VigiaProgreso vigia(visor);
    bool sigueAbierta = false;
    vigia.al_ver = [&](const QString& estado) {
        if (estado != cuando)
            return;
        if (cierre) {
            vigia.ventana->close();
            sigueAbierta = vigia.ventana && vigia.ventana->isVisible();
        } else {
            findButton(vigia.ventana, "Cancelar")->click();
            sigueAbierta = true;
        }
    };
    bool progresoCerradoEnCaja = false;
    f.prompts.onCall([&](const ScriptedPrompts::Call&) {
        progresoCerradoEnCaja = !vigia.ventana || !vigia.ventana->isVisible();
    });

    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();

    QVERIFY(sigueAbierta);
    QCOMPARE(vigia.estados.last(), cuando);
    QCOMPARE(archivos(unidad.root()), guardados);
    QCOMPARE(pedidosCatalogo(server).size(), consultas);
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Advertencia);
    QCOMPARE(caja.titulo, QStringLiteral("Proceso Cancelado"));
    QCOMPARE(caja.texto, QStringLiteral("La descarga masiva fue cancelada por el usuario."));
    QCOMPARE(caja.owner.data(), visor->ventana.data());
    QVERIFY(progresoCerradoEnCaja);
}

void TestWholeList::cancel_during_a_save_ends_it_at_once()
{
#ifndef VELMORA_QPA_HEADERS
    QSKIP("Qt's qpa/qwindowsysteminterface.h is missing (Debian: qt6-base-private-dev): a click "
          "cannot be queued as the window system queues one");
#endif
    // A cover that trickles in over ten seconds, each piece well within the wait: "Cancelar"
    // clicked while it comes ends the download there, and the cover saved before is untouched.
    Sandbox unidad;
    const QByteArray anterior = bytesImagen({20, 20}, Qt::green);
    QVERIFY(unidad.writeFile("OSDXMB/ART/SLUS_200.62/ICON0.png", anterior));
    TestHttpServer server;
    const QByteArray rojo = bytesImagen({300, 300}, Qt::red);
    server.setRoute("/img/SLUS_200.62_COV.png",
                    Route::trickle(rojo, 20, std::chrono::milliseconds(500)));
    const QString cov = server.base() + "/img/SLUS_200.62_COV.png";
    const QString lgo = servir(server, "SLUS_200.62_LGO.png", bytesImagen({20, 20}, Qt::blue));
    server.setRoute("/api.php", Route::ok(respuestaCatalogo({cov, lgo})));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.start();
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {cov}}, {"LGO", {lgo}}}),
                                     {ALPHA, GAMMA}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    visor->frame_cov->chk_seleccionar->click();
    visor->frame_lgo->chk_seleccionar->click();

    const int pedidosLogo = pedidosDe(server, lgo); // the viewer's own thumbnail
    VigiaProgreso vigia(visor);
    QElapsedTimer reloj;
    qint64 clic = -1;
    vigia.al_ver = [&](const QString& estado) {
        if (estado != "(1/2) Descargando COV para: Alpha")
            return;
        // Once the download is on the wire, from the save's own wait.
        QTimer::singleShot(700, vigia.ventana, [&] {
            clic = reloj.elapsed();
            clicDelSistema(findButton(vigia.ventana, "Cancelar"));
        });
    };
    reloj.start();
    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();
    const qint64 fin = reloj.elapsed();

    QVERIFY(clic >= 0);
    // Ended at the click, not once the ten seconds of the trickle were over.
    QVERIFY2(fin - clic < 3000,
             qPrintable(QStringLiteral("%1 ms after the click").arg(fin - clic)));
    QCOMPARE(vigia.estados.last(), QStringLiteral("(1/2) Descargando COV para: Alpha"));
    QCOMPARE(archivos(unidad.root()), QStringList{"OSDXMB/ART/SLUS_200.62/ICON0.png"});
    QCOMPARE(leer(unidad.path("OSDXMB/ART/SLUS_200.62/ICON0.png")), anterior);
    QCOMPARE(pedidosDe(server, lgo), pedidosLogo);
    // No box for the stopped save, only the run's own.
    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(f.prompts.calls().first().titulo, QStringLiteral("Proceso Cancelado"));
}

void TestWholeList::failed_lookups_are_named_in_the_summary_data()
{
    // What the catalogue does for each game of the list, in order: "ok", "500", "tiempo" (never
    // answers), "html" (a page that is not the catalogue's JSON) or "vacio" (answers: no art).
    QTest::addColumn<QStringList>("catalogo");
    QTest::addColumn<QString>("resumen");

    QTest::newRow("two of five failed")
        << QStringList{"ok", "500", "vacio", "tiempo", "ok"}
        << QStringLiteral("Descarga masiva finalizada.\n\nSe guardaron 2 imágenes.\n\n"
                          "No se pudo consultar el catálogo para 2 juegos.");
    QTest::newRow("one failed") << QStringList{"html", "ok"}
                                << QStringLiteral(
                                       "Descarga masiva finalizada.\n\nSe guardaron 1 imágenes.\n\n"
                                       "No se pudo consultar el catálogo para 1 juego.");
    QTest::newRow("none failed, no art") << QStringList{"vacio", "ok"}
                                         << QStringLiteral("Descarga masiva finalizada.\n\nSe "
                                                           "guardaron 1 imágenes.");
}

void TestWholeList::failed_lookups_are_named_in_the_summary()
{
    QFETCH(QStringList, catalogo);
    QFETCH(QString, resumen);
    Sandbox unidad;
    TestHttpServer server;
    ListaJuegos juegos;
    QStringList nombres;
    for (int i = 0; i < catalogo.size(); ++i) {
        const QString codigo = QStringLiteral("SLUS_200.%1").arg(60 + i);
        nombres.append(QStringLiteral("Juego %1").arg(i + 1));
        juegos.append(Juego{nombres.last(), codigo, std::nullopt});
    }
    const auto ruta_de = [&](int i) {
        const QString& caso = catalogo.at(i);
        if (caso == "ok") {
            return Route::ok(respuestaCatalogo({servir(server, juegos.at(i).codigo + "_COV.png",
                                                       bytesImagen({20, 20}, Qt::red))}));
        }
        if (caso == "500")
            return Route::withStatus(500, "{}");
        if (caso == "tiempo")
            return Route::silent();
        if (caso == "html")
            return Route::ok("<html>en mantenimiento</html>", "text/html");
        return Route::ok(R"({"error": true})");
    };
    // The catalogue answers each game as its case says: the route changes while that game's
    // lookup is announced, before it is sent.
    server.setRoute("/api.php", ruta_de(0));
    ShellFixture f;
    f.settings.api_base = server.base();
    f.settings.catalogue_timeout = std::chrono::milliseconds(300);
    f.start();
    const QString cov = servir(server, "SLUS_200.60_COV.png", bytesImagen({20, 20}, Qt::red));
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {cov}}}), juegos, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    visor->frame_cov->chk_seleccionar->click();
    VigiaProgreso vigia(visor);
    vigia.al_ver = [&](const QString& estado) {
        for (int i = 0; i < juegos.size(); ++i) {
            if (estado == QStringLiteral("(%1/%2) Buscando artes para: %3")
                              .arg(i + 1)
                              .arg(juegos.size())
                              .arg(nombres.at(i)))
                server.setRoute("/api.php", ruta_de(i));
        }
    };

    responderConfirmacion(visor, "Continuar");
    visor->btn_descarga_masiva->click();

    QCOMPARE(pedidosCatalogo(server).size(), catalogo.size());
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Informacion);
    QCOMPARE(caja.titulo, QStringLiteral("Proceso Completado"));
    QCOMPARE(caja.texto, resumen);
}

QTEST_MAIN(TestWholeList)
#include "test_whole_list.moc"
