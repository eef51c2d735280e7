// The viewer window: its two arrangements, the whole-list button, the OSDXMB exclusivity rule,
// moves between games, the selection download and closing mid-work, through the real widgets,
// a real catalogue and real pictures on 127.0.0.1.
#include "picture/frontend_picture.h"
#include "shell/shell_rules.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/viewer/viewer_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QPainter>
#include <QScreen>
#include <QTimer>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString PREFIJO = QStringLiteral("Velmora For PS2 2.1 (32 Bits) - ");
const QString TITULO_BUSQUEDA = PREFIJO + QStringLiteral("Buscando");
const QByteArray SIN_ARTES = R"({"error": true})";

// Notes every window the moment it shows, and whether another window was visible then: a
// search window may come and go within one click when the catalogue answers at once.
class VigiaVentanas final : public QObject
{
public:
    explicit VigiaVentanas(QPointer<QWidget> otra) : m_otra(std::move(otra))
    {
        qApp->installEventFilter(this);
    }
    ~VigiaVentanas() override { qApp->removeEventFilter(this); }

    struct Aparicion
    {
        QString titulo;
        bool otraVisible;
    };
    QList<Aparicion> apariciones;

    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Show && objeto->isWidgetType() &&
            static_cast<QWidget*>(objeto)->isWindow()) {
            apariciones.append(
                {static_cast<QWidget*>(objeto)->windowTitle(), m_otra && m_otra->isVisible()});
        }
        return false;
    }

private:
    QPointer<QWidget> m_otra;
};

// One small picture per category, served under its category's name.
ArtesClasificadas unaPorCategoria(TestHttpServer& server)
{
    QMap<QString, QStringList> urls;
    for (const QString& categoria : CATEGORIAS_ARTE)
        urls[categoria] = {servir(server, "SLUS_200.62_" + categoria + ".png",
                                  bytesImagen({16, 16}, Qt::darkCyan))};
    return artesCon(urls);
}

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList textosDeEtiquetas(QWidget* w)
{
    QStringList r;
    for (QLabel* l : w->findChildren<QLabel*>())
        r.append(l->text());
    return r;
}

} // namespace

class TestVisorDeArtes final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arrangement_data();
    void arrangement();
    void ticks_data();
    void ticks();
    void moves_data();
    void moves();
    void selection_download_data();
    void selection_download();
    void closing_with_loads_in_flight();
    void closing_during_a_save_data();
    void closing_during_a_save();
};

void TestVisorDeArtes::arrangement_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<int>("juegos");
    QTest::addColumn<int>("indice");
    QTest::newRow("OSDXMB, one game") << MODO_OSDXMB << 1 << 0;
    QTest::newRow("OSDXMB, second of three") << MODO_OSDXMB << 3 << 1;
    QTest::newRow("OPL, one game") << MODO_OPL << 1 << 0;
    QTest::newRow("OPL, last of three") << MODO_OPL << 3 << 2;
}

void TestVisorDeArtes::arrangement()
{
    QFETCH(QString, modo);
    QFETCH(int, juegos);
    QFETCH(int, indice);
    Sandbox unidad;
    TestHttpServer server;
    ShellFixture f;
    f.start();
    const ListaJuegos lista = TRES_JUEGOS.mid(0, juegos);
    VisorDeArtes* visor =
        abrirVisor(f, modo, unaPorCategoria(server), lista, indice, unidad.root());
    QWidget* ventana = visor->ventana;
    const bool osdxmb = modo == MODO_OSDXMB;

    QVERIFY(ventana->isVisible());
    QCOMPARE(ventana->windowTitle(), PREFIJO + "Artes para: " + lista.at(indice).nombre);
    QCOMPARE(ventana->windowModality(), Qt::ApplicationModal);
    QCOMPARE(ventana->minimumSize(), ventana->maximumSize());
    // Centred on the screen by the size the window asks for, never above or left of it.
    const QSize pantalla = f.root->screen()->geometry().size();
    const QSize pedido = ventana->sizeHint();
    QCOMPARE(ventana->size(), pedido);
    QCOMPARE(
        ventana->pos(),
        QPoint(std::max(0, division_entera_hacia_abajo(pantalla.width() - pedido.width(), 2)),
               std::max(0, division_entera_hacia_abajo(pantalla.height() - pedido.height(), 2))));

    struct Esperado
    {
        const char* titulo;
        const char* categoria;
        QSize caja;
    };
    const QList<Esperado> esperados =
        osdxmb ? QList<Esperado>{{"Portada (COV)", "COV", {130, 130}},
                                 {"Disco (ICO)", "ICO", {130, 130}},
                                 {"Logo (LGO)", "LGO", {130, 130}},
                                 {"Fondo (BG)", "BG", {130, 130}},
                                 {"Capturas (SCR)", "SCR", {130, 130}}}
               : QList<Esperado>{{"Portada (COV)", "COV", {180, 180}},
                                 {"Disco (ICO)", "ICO", {180, 180}},
                                 {"Fondo (BG)", "BG", {380, 180}},
                                 {"Contraportada (COV2)", "COV2", {180, 180}},
                                 {"Borde (LAB)", "LAB", {180, 180}},
                                 {"Logo(LGO)", "LGO", {180, 180}},
                                 {"Capturas(SCR)", "SCR", {180, 180}}};
    QCOMPARE(visor->art_frames.size(), esperados.size());
    for (qsizetype i = 0; i < esperados.size(); ++i) {
        ArtFrame* slot = visor->art_frames.at(i);
        QCOMPARE(slot->title(), QString::fromUtf8(esperados.at(i).titulo));
        QCOMPARE(slot->categoria, QString::fromLatin1(esperados.at(i).categoria));
        QCOMPARE(slot->size, esperados.at(i).caja);
        QCOMPARE(slot->label_imagen->size(), esperados.at(i).caja);
        QVERIFY(slot->isVisibleTo(ventana));
    }

    if (osdxmb) {
        QCOMPARE(visor->frame_cov, slotDe(visor, "COV"));
        QCOMPARE(visor->frame_ico, slotDe(visor, "ICO"));
        QCOMPARE(visor->frame_lgo, slotDe(visor, "LGO"));
        QCOMPARE(visor->frame_scr, slotDe(visor, "SCR"));
        QVERIFY(visor->preview_canvas);
        QCOMPARE(visor->preview_canvas->size(), QSize(640, 480));
        QCOMPARE(visor->preview_canvas->scene()->sceneRect(), QRectF(0, 0, 640, 480));
        QCOMPARE(visor->preview_canvas->scene()->backgroundBrush().color(), QColor(Qt::black));
        QVERIFY(visor->preview_canvas->scene()->items().isEmpty());
    } else {
        QVERIFY(!visor->frame_cov && !visor->frame_ico && !visor->frame_lgo && !visor->frame_scr);
        QVERIFY(!visor->preview_canvas);
    }

    QCOMPARE(visor->frame_masivo->title(), QStringLiteral("Toda La Lista"));
    QCOMPARE(visor->btn_descarga_masiva->text(), QStringLiteral("Descargar"));
    QCOMPARE(visor->btn_descarga_masiva->parentWidget(), visor->frame_masivo.data());
    QVERIFY(!visor->btn_descarga_masiva->isEnabled());
    QVERIFY(textosDeEtiquetas(ventana).contains(QStringLiteral("Descargar Selección")));
    QVERIFY(findButton(ventana, "Descargar Imágenes Seleccionadas"));

    const QString posicion = QStringLiteral("%1 / %2").arg(indice + 1).arg(juegos);
    QCOMPARE(findButton(ventana, "< Anterior") != nullptr, juegos > 1);
    QCOMPARE(findButton(ventana, "Siguiente >") != nullptr, juegos > 1);
    QCOMPARE(textosDeEtiquetas(ventana).contains(posicion), juegos > 1);
    for (ArtFrame* slot : visor->art_frames) {
        QVERIFY(esperarCarga(slot));
        QVERIFY(esDeColor(slot->label_imagen->pixmap(), Qt::darkCyan));
    }
}

void TestVisorDeArtes::ticks_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QStringList>("vacias"); // categories without pictures
    // "+X"/"-X": the user ticks or unticks X's box; "1X"/"0X": the program writes X's flag.
    QTest::addColumn<QStringList>("acciones");
    QTest::addColumn<QStringList>("marcadas"); // at the end, in art_frames order

    const auto caso = [](const char* nombre, const QString& modo, const QStringList& vacias,
                         const QString& acciones, const QStringList& marcadas) {
        QTest::newRow(nombre) << modo << vacias << acciones.split(' ') << marcadas;
    };
    caso("ICO clears COV", MODO_OSDXMB, {}, "+COV +ICO", {"ICO"});
    caso("COV clears ICO", MODO_OSDXMB, {}, "+ICO +COV", {"COV"});
    caso("SCR clears LGO", MODO_OSDXMB, {}, "+LGO +SCR", {"SCR"});
    caso("LGO clears SCR", MODO_OSDXMB, {}, "+SCR +LGO", {"LGO"});
    caso("background on its own", MODO_OSDXMB, {}, "+BG +COV +LGO +ICO +SCR", {"ICO", "BG", "SCR"});
    caso("unticking never ticks the partner", MODO_OSDXMB, {}, "+COV +ICO -ICO", {});
    caso("program writes", MODO_OSDXMB, {}, "+COV 1ICO 1BG 0BG", {"ICO"});
    caso("last flag unticked", MODO_OSDXMB, {}, "+BG +LGO -BG -LGO", {});
    caso("partner without pictures", MODO_OSDXMB, {"ICO"}, "+COV", {"COV"});
    caso("OPL: no exclusivity", MODO_OPL, {}, "+COV +ICO +LGO +SCR", {"COV", "ICO", "LGO", "SCR"});
    caso("OPL: untick", MODO_OPL, {}, "+COV2 +LAB -COV2", {"LAB"});
}

// The exclusivity rule and the whole-list button, which follows every write of every flag.
void TestVisorDeArtes::ticks()
{
    QFETCH(QString, modo);
    QFETCH(QStringList, vacias);
    QFETCH(QStringList, acciones);
    QFETCH(QStringList, marcadas);
    Sandbox unidad;
    TestHttpServer server;
    ShellFixture f;
    f.start();
    ArtesClasificadas artes = unaPorCategoria(server);
    for (const QString& c : vacias)
        artes[c].clear();
    VisorDeArtes* visor = abrirVisor(f, modo, artes, {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    QList<bool> escriturasIco;
    if (visor->frame_ico)
        visor->frame_ico->seleccionado_para_descarga.watch(
            [&] { escriturasIco.append(visor->frame_ico->seleccionado_para_descarga.get()); });

    const auto marcadasAhora = [&] {
        QStringList r;
        for (ArtFrame* slot : visor->art_frames) {
            if (slot->seleccionado_para_descarga.get())
                r.append(slot->categoria);
        }
        return r;
    };
    for (const QString& accion : acciones) {
        ArtFrame* slot = slotDe(visor, accion.mid(1));
        QVERIFY(slot);
        const QChar tipo = accion.at(0);
        if (tipo == '+' || tipo == '-') {
            QCOMPARE(slot->chk_seleccionar->isChecked(), tipo == '-');
            slot->chk_seleccionar->click();
        } else {
            slot->seleccionado_para_descarga.set(tipo == '1');
        }
        // After every step the boxes show the flags and the button follows them.
        for (ArtFrame* s : visor->art_frames) {
            if (s->chk_seleccionar)
                QCOMPARE(s->chk_seleccionar->isChecked(), s->seleccionado_para_descarga.get());
        }
        QCOMPARE(visor->btn_descarga_masiva->isEnabled(), !marcadasAhora().isEmpty());
    }
    QCOMPARE(marcadasAhora(), marcadas);
    // A partner without pictures is still told, and stays unticked.
    if (vacias.contains("ICO"))
        QCOMPARE(escriturasIco, QList<bool>{false});
}

void TestVisorDeArtes::moves_data()
{
    QTest::addColumn<int>("desde");
    QTest::addColumn<QString>("boton");
    QTest::addColumn<int>("hasta");
    QTest::addColumn<bool>("hayArtes");
    QTest::newRow("next from the last opens the first") << 2 << "Siguiente >" << 0 << true;
    QTest::newRow("previous from the first opens the last") << 0 << "< Anterior" << 2 << true;
    // A game without code is not skipped: the catalogue is asked for the placeholder.
    QTest::newRow("onto a game without code, with art") << 2 << "< Anterior" << 1 << true;
    QTest::newRow("onto a game without code, no art") << 0 << "Siguiente >" << 1 << false;
}

void TestVisorDeArtes::moves()
{
    QFETCH(int, desde);
    QFETCH(QString, boton);
    QFETCH(int, hasta);
    QFETCH(bool, hayArtes);
    Sandbox unidad;
    TestHttpServer server;
    const QString url = servir(server, "SLUS_200.62_COV.png", bytesImagen({16, 16}, Qt::red));
    server.setRoute("/api.php",
                    Route::ok(hayArtes ? "{\"error\": false, \"artes\": [\"" + url.toUtf8() + "\"]}"
                                       : SIN_ARTES));
    ShellFixture f;
    f.settings.api_base = server.base();
    App& app = f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OPL, artesCon({{"COV", {url}}}), TRES_JUEGOS, desde, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    const QPointer<QWidget> anterior = visor->ventana.data();

    VigiaVentanas vigia(anterior);
    findButton(anterior, boton)->click();
    // The viewer's window closes before the search for the next game shows its own.
    QVERIFY(!anterior->isVisible());
    QCOMPARE(vigia.apariciones.size(), 1);
    QCOMPARE(vigia.apariciones.first().titulo, TITULO_BUSQUEDA);
    QVERIFY(!vigia.apariciones.first().otraVisible);
    QTRY_VERIFY(!anterior);

    const Juego& juego = TRES_JUEGOS.at(hasta);
    const QString tituloVisor = PREFIJO + "Artes para: " + juego.nombre;
    if (hayArtes) {
        QTRY_COMPARE_WITH_TIMEOUT(shownWindows(tituloVisor).size(), 1, 10000);
        VisorDeArtes* nuevo = app.visor_activo();
        QVERIFY(nuevo);
        QCOMPARE(nuevo->indice_actual_juego, hasta);
        QCOMPARE(nuevo->codigo_juego, juego.codigo);
        QCOMPARE(nuevo->lista_completa_juegos, TRES_JUEGOS);
        QVERIFY(
            textosDeEtiquetas(nuevo->ventana).contains(QStringLiteral("%1 / 3").arg(hasta + 1)));
        QVERIFY(f.prompts.calls().isEmpty());
        QVERIFY(esperarMiniaturas(nuevo));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f.prompts.calls().size(), 1, 10000);
        QCOMPARE(f.prompts.calls().first().texto,
                 QStringLiteral("No se encontraron artes en la web para el código '%1'.")
                     .arg(juego.codigo));
        QVERIFY(!app.active_visor_artes || !app.active_visor_artes->isVisible());
        QVERIFY(shownWindows(tituloVisor).isEmpty());
    }
    QVERIFY(shownWindows(TITULO_BUSQUEDA).isEmpty());
    QList<QByteArray> catalogo;
    for (const QByteArray& t : server.targets()) {
        if (t.startsWith("/api.php"))
            catalogo.append(t);
    }
    QCOMPARE(catalogo,
             QList<QByteArray>{"/api.php?juego=" + codificar_campo_formulario(juego.codigo)});
}

void TestVisorDeArtes::selection_download_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QStringList>("marcadas");
    QTest::addColumn<QString>("fallida");      // category whose picture cannot be downloaded
    QTest::addColumn<QStringList>("archivos"); // "path=picture" under the drive
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("texto");

    QTest::newRow("nothing selected")
        << MODO_OSDXMB << QStringList{} << "" << QStringList{} << "Sin Selección"
        << "No has seleccionado ninguna imagen para descargar.";
    // The cover slot shows its second picture: that is the one saved.
    QTest::newRow("OSDXMB, one failing")
        << MODO_OSDXMB << QStringList{"COV", "BG", "LGO"} << "LGO"
        << QStringList{"OSDXMB/ART/SLUS_200.62/ICON0.png=SLUS_200.62_COV_01.png",
                       "OSDXMB/ART/SLUS_200.62/PIC1.png=SLUS_200.62_BG_00.jpg"}
        << "Descarga Completa"
        << "Se descargaron 2 de 3 imágenes.";
    QTest::newRow("OPL, cover and disc together")
        << MODO_OPL << QStringList{"COV", "ICO"} << ""
        << QStringList{"ART/SLUS_200.62_COV.png=SLUS_200.62_COV_01.png",
                       "ART/SLUS_200.62_ICO.png=SLUS_200.62_ICO.png"}
        << "Descarga Completa"
        << "Se descargaron 2 de 2 imágenes.";
}

void TestVisorDeArtes::selection_download()
{
    QFETCH(QString, modo);
    QFETCH(QStringList, marcadas);
    QFETCH(QString, fallida);
    QFETCH(QStringList, archivos);
    QFETCH(QString, titulo);
    QFETCH(QString, texto);
    Sandbox unidad;
    TestHttpServer server;
    QHash<QString, QByteArray> bytes;
    const auto imagen = [&](const QString& nombre, QColor color) {
        bytes[nombre] = bytesImagen({20, 20}, color, nombre.endsWith(".jpg") ? "JPEG" : "PNG");
        return servir(server, nombre, bytes[nombre]);
    };
    const ArtesClasificadas artes = artesCon(
        {{"COV",
          {imagen("SLUS_200.62_COV_00.png", Qt::red), imagen("SLUS_200.62_COV_01.png", Qt::green)}},
         {"ICO", {imagen("SLUS_200.62_ICO.png", Qt::blue)}},
         {"BG", {imagen("SLUS_200.62_BG_00.jpg", Qt::yellow)}},
         {"LGO", {imagen("SLUS_200.62_LGO.png", Qt::cyan)}}});
    if (!fallida.isEmpty())
        server.setRoute(QUrl(artes.value(fallida).first()).path().toUtf8(), Route::withStatus(404));
    ShellFixture f;
    f.start();
    VisorDeArtes* visor = abrirVisor(f, modo, artes, {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    slotDe(visor, "COV")->mostrar_siguiente();
    for (const QString& c : marcadas)
        slotDe(visor, c)->chk_seleccionar->click();
    QCOMPARE(slotDe(visor, "COV")->label_contador->text(), QStringLiteral("2/2"));

    findButton(visor->ventana, "Descargar Imágenes Seleccionadas")->click();

    QVERIFY(!f.prompts.calls().isEmpty());
    const ScriptedPrompts::Call ultima = f.prompts.calls().last();
    QCOMPARE(ultima.titulo, titulo);
    QCOMPARE(ultima.texto, texto);
    QCOMPARE(ultima.owner.data(), visor->ventana.data());
    QCOMPARE(ultima.kind, marcadas.isEmpty() ? ScriptedPrompts::Kind::Advertencia
                                             : ScriptedPrompts::Kind::Informacion);
    // One error box per failed save, before the summary.
    QCOMPARE(f.prompts.calls().size(), fallida.isEmpty() ? 1 : 2);
    QStringList enDisco;
    QStringList esperados;
    for (const QString& a : archivos) {
        const QString ruta = a.section('=', 0, 0);
        esperados.append(ruta);
        // Saved as the PNG the front-ends load: a JPEG converted, a PNG as it came.
        QCOMPARE(leer(unidad.path(ruta)),
                 preparar_para_frontend(bytes.value(a.section('=', 1))).png);
    }
    QDirIterator it(unidad.root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        enDisco.append(QDir(unidad.root()).relativeFilePath(it.next()));
    enDisco.sort();
    esperados.sort();
    QCOMPARE(enDisco, esperados);
}

// Thumbnails and a preview still loading when the window goes: their results change nothing.
void TestVisorDeArtes::closing_with_loads_in_flight()
{
    Sandbox unidad;
    TestHttpServer server;
    QMap<QString, QStringList> urls;
    for (const char* c : {"COV", "ICO", "LGO", "BG", "SCR"})
        urls[c] = {servir(server, QStringLiteral("SLUS_200.62_%1.png").arg(c),
                          bytesImagen({50, 50}, Qt::red), 600)};
    ShellFixture f;
    App& app = f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artesCon(urls), {TRES_JUEGOS.first()}, 0, unidad.root());
    clicEnImagen(visor->frame_cov);
    clicEnImagen(slotDe(visor, "BG"));
    const QPointer<QWidget> ventana = visor->ventana.data();
    QTRY_COMPARE_WITH_TIMEOUT(server.targets().size(), 7, 10000);

    ventana->close();
    QTRY_VERIFY(!ventana);
    QVERIFY(!app.visor_activo());
    // The thumbnails' workers end by filling the cache; the previews' end a little later.
    QTRY_COMPARE_WITH_TIMEOUT(app.cache_imagenes->size(), 5, 10000);
    QTest::qWait(800);
    QVERIFY(shownWindows(PREFIJO + "Artes para: Alpha").isEmpty());
}

void TestVisorDeArtes::closing_during_a_save_data()
{
    QTest::addColumn<QString>("boton");
    QTest::newRow("selection download") << "Descargar Imágenes Seleccionadas";
    QTest::newRow("slot's own button") << "Descargar";
}

// The window goes while a save waits for the server: the saves still finish, nothing touches
// the destroyed viewer.
void TestVisorDeArtes::closing_during_a_save()
{
    QFETCH(QString, boton);
    Sandbox unidad;
    TestHttpServer server;
    const QString cov = servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red));
    const QString bg = servir(server, "SLUS_200.62_BG.png", bytesImagen({20, 20}, Qt::blue));
    ShellFixture f;
    f.start();
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {cov}}, {"BG", {bg}}}),
                                     {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarCarga(visor->frame_cov));
    QVERIFY(esperarCarga(slotDe(visor, "BG")));
    visor->frame_cov->chk_seleccionar->click();
    slotDe(visor, "BG")->chk_seleccionar->click();
    servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red), 700);
    const QPointer<QWidget> ventana = visor->ventana.data();
    QTimer::singleShot(200, ventana, [ventana] { ventana->close(); });

    findButton(boton == "Descargar" ? visor->frame_cov : ventana.data(), boton)->click();
    // Gone while the save waited: the click's own handler outlived its window.
    QVERIFY(!ventana);
    QVERIFY(QFile::exists(unidad.path("OSDXMB/ART/SLUS_200.62/ICON0.png")));
    if (boton != "Descargar") {
        QVERIFY(QFile::exists(unidad.path("OSDXMB/ART/SLUS_200.62/PIC1.png")));
        QCOMPARE(f.prompts.texts(ScriptedPrompts::Kind::Informacion),
                 QStringList{"Se descargaron 2 de 2 imágenes."});
    }
    QTest::qWait(100);
}

QTEST_MAIN(TestVisorDeArtes)
#include "test_visor_de_artes.moc"
