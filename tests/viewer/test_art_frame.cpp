// One art slot: its empty form, paging with wrap-around, thumbnails loaded on workers through the
// shared cache, failures, late results, the selection box and the "Descargar" button, with real
// pictures served on 127.0.0.1.
#include "tests/picture/orientation_colour_fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"
#include "tests/viewer/viewer_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpServer>

#include <algorithm>

using namespace velmora;
using namespace velmora::test;

namespace {

const QList<QColor> COLORES = {Qt::red, Qt::green, Qt::blue};

// A slot of its own (no viewer), as wide and high as the viewer's OSDXMB slots.
ArtFrame* slotSuelto(QWidget* padre, App& app, const QStringList& urls, QSize caja = {130, 130})
{
    return new ArtFrame(padre, QStringLiteral("Portada (COV)"), QStringLiteral("COV"), urls, caja,
                        app.contexto_visor());
}

QString nombreAccesible(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i ? i->text(QAccessible::Name) : QString();
}

void pulsar(ArtFrame* slot, QChar tecla)
{
    QAbstractButton* boton = findButton(slot, tecla == '>' ? ">" : "<");
    QVERIFY(boton);
    boton->click();
}

// The rows of a rendered widget that hold text (pixels much darker than its corner), as bands
// of consecutive rows, and the leftmost and rightmost columns that any text reaches.
struct TextoPintado
{
    int lineas = 0;
    int izquierda = -1;
    int derecha = -1;
};

TextoPintado textoPintado(const QImage& imagen)
{
    const int fondo = qGray(imagen.pixel(0, 0));
    TextoPintado r;
    bool en_linea = false;
    for (int y = 0; y < imagen.height(); ++y) {
        bool fila_con_texto = false;
        for (int x = 0; x < imagen.width(); ++x) {
            if (fondo - qGray(imagen.pixel(x, y)) > 80) {
                fila_con_texto = true;
                r.izquierda = r.izquierda < 0 ? x : std::min(r.izquierda, x);
                r.derecha = std::max(r.derecha, x);
            }
        }
        if (fila_con_texto && !en_linea)
            ++r.lineas;
        en_linea = fila_con_texto;
    }
    return r;
}

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestArtFrame final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void empty_slot_data();
    void empty_slot();
    void paging_wraps_and_shows_the_picture_in_view_data();
    void paging_wraps_and_shows_the_picture_in_view();
    void thumbnail_shrinks_to_the_box_data();
    void thumbnail_shrinks_to_the_box();
    void failed_load_data();
    void failed_load();
    void picture_box_state_reaches_screen_readers();
    void error_text_wraps_inside_the_box();
    void late_results_never_show_data();
    void late_results_never_show();
    void selection_box_and_flag_follow_each_other();
    void download_button_data();
    void download_button();
};

void TestArtFrame::empty_slot_data()
{
    QTest::addColumn<QSize>("caja");
    QTest::addColumn<QSize>("esperada");
    QTest::newRow("OSDXMB slot") << QSize(130, 130) << QSize(130, 130);
    QTest::newRow("OPL square slot") << QSize(180, 180) << QSize(180, 180);
    // A wide slot keeps a sensible height: half the sum of width and height.
    QTest::newRow("OPL background slot") << QSize(380, 180) << QSize(380, 280);
    QTest::newRow("odd sum rounds down") << QSize(131, 130) << QSize(131, 130);
}

void TestArtFrame::empty_slot()
{
    QFETCH(QSize, caja);
    QFETCH(QSize, esperada);
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, {}, caja);
    padre.show();

    const QList<QLabel*> etiquetas = slot->findChildren<QLabel*>();
    QCOMPARE(etiquetas.size(), 1);
    QCOMPARE(etiquetas.first()->text(), QStringLiteral("No disponible"));
    QCOMPARE(etiquetas.first()->minimumSize(), esperada);
    QCOMPARE(etiquetas.first()->maximumSize(), esperada);
    QVERIFY(slot->findChildren<QAbstractButton*>().isEmpty());
    QVERIFY(!slot->label_imagen && !slot->label_contador && !slot->btn_descargar &&
            !slot->chk_seleccionar);
    QCOMPARE(slot->title(), QStringLiteral("Portada (COV)"));
    QVERIFY(!slot->get_seleccion());
    slot->seleccionado_para_descarga.set(true);
    QVERIFY(!slot->get_seleccion());
    // Nothing to page through.
    slot->mostrar_siguiente();
    slot->mostrar_anterior();
    QCOMPARE(slot->indice_actual, 0);
}

void TestArtFrame::paging_wraps_and_shows_the_picture_in_view_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("pulsaciones");
    QTest::addColumn<QList<int>>("posiciones"); // 1-based, after each press
    QTest::newRow("forward past the last") << 3 << ">>>" << QList<int>{2, 3, 1};
    QTest::newRow("back from the first") << 3 << "<<>" << QList<int>{3, 2, 3};
    QTest::newRow("a single picture") << 1 << "><" << QList<int>{1, 1};
}

// Each press shows "Cargando..." at once, cached or not, then the picture of the counter's
// position; a second view of a picture fetches nothing.
void TestArtFrame::paging_wraps_and_shows_the_picture_in_view()
{
    QFETCH(int, total);
    QFETCH(QString, pulsaciones);
    QFETCH(QList<int>, posiciones);
    TestHttpServer server;
    QStringList urls;
    for (int i = 0; i < total; ++i)
        urls << servir(server, QStringLiteral("SLUS_200.62_COV_%1.png").arg(i),
                       bytesImagen({40, 40}, COLORES.at(i)));
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, urls);
    padre.show();

    const auto comprobarVista = [&](int posicion) {
        QCOMPARE(slot->indice_actual, posicion - 1);
        QCOMPARE(slot->label_contador->text(), QStringLiteral("%1/%2").arg(posicion).arg(total));
        QVERIFY(esperarCarga(slot));
        QCOMPARE(nombreAccesible(slot->label_imagen),
                 QStringLiteral("Portada (COV): imagen %1 de %2").arg(posicion).arg(total));
        QVERIFY(esDeColor(slot->label_imagen->pixmap(), COLORES.at(posicion - 1)));
        QVERIFY(esDeColor(slot->photo_img, COLORES.at(posicion - 1)));
        QCOMPARE(slot->label_imagen->size(), QSize(130, 130));
    };

    QCOMPARE(slot->label_imagen->text(), QStringLiteral("Cargando..."));
    comprobarVista(1);
    for (qsizetype i = 0; i < pulsaciones.size(); ++i) {
        pulsar(slot, pulsaciones.at(i));
        QCOMPARE(slot->label_imagen->text(), QStringLiteral("Cargando..."));
        QVERIFY(slot->label_imagen->pixmap().isNull());
        comprobarVista(posiciones.at(i));
        if (QTest::currentTestFailed())
            return;
    }
    // Every picture was viewed, each fetched once and kept in the shared cache.
    for (const QString& url : urls) {
        QCOMPARE(pedidosDe(server, url), 1);
        QVERIFY(app.cache_imagenes->buscar(url));
    }
}

void TestArtFrame::thumbnail_shrinks_to_the_box_data()
{
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QSize>("caja");
    QTest::addColumn<QSize>("miniatura");
    QTest::addColumn<int>("orientacion"); // Exif orientation of a JPEG
    QTest::newRow("cover JPEG, OSDXMB slot")
        << QSize(1200, 1700) << "SLUS_200.62_COV.jpg" << QSize(130, 130) << QSize(92, 130) << 1;
    QTest::newRow("cover JPEG, OPL background slot")
        << QSize(1200, 1700) << "SLUS_200.62_BG.jpg" << QSize(380, 180) << QSize(127, 180) << 1;
    // A photo stored sideways shows upright, as every viewer shows it.
    QTest::newRow("cover JPEG stored sideways")
        << QSize(1700, 1200) << "SLUS_200.62_COV.jpg" << QSize(130, 130) << QSize(92, 130) << 6;
    QTest::newRow("wide PNG") << QSize(500, 100) << "SLUS_200.62_LGO.png" << QSize(130, 130)
                              << QSize(130, 26) << 1;
    QTest::newRow("small PNG, never enlarged")
        << QSize(60, 40) << "SLUS_200.62_ICO.png" << QSize(180, 180) << QSize(60, 40) << 1;
}

void TestArtFrame::thumbnail_shrinks_to_the_box()
{
    QFETCH(QSize, original);
    QFETCH(QString, nombre);
    QFETCH(QSize, caja);
    QFETCH(QSize, miniatura);
    QFETCH(int, orientacion);
    TestHttpServer server;
    QByteArray bytes = bytesImagen(original, Qt::blue, nombre.endsWith(".jpg") ? "JPEG" : "PNG");
    if (orientacion != 1)
        bytes = jpeg_con_orientacion(bytes, orientacion, false);
    const QString url = servir(server, nombre, bytes);
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, {url}, caja);
    padre.show();

    QVERIFY(esperarCarga(slot));
    QCOMPARE(slot->label_imagen->pixmap().size(), miniatura);
    QVERIFY(esDeColor(slot->label_imagen->pixmap(), Qt::blue));
    // The box keeps its size whatever it shows.
    QCOMPARE(slot->label_imagen->size(), caja);
    QCOMPARE(slot->label_imagen->minimumSize(), caja);
    QCOMPARE(slot->label_imagen->maximumSize(), caja);
    const std::optional<QImage> guardada = app.cache_imagenes->buscar(url);
    QVERIFY(guardada);
    QCOMPARE(guardada->size(), miniatura);
}

void TestArtFrame::failed_load_data()
{
    QTest::addColumn<QString>("fallo");
    QTest::newRow("not found") << "404";
    QTest::newRow("server error") << "500";
    QTest::newRow("no connection") << "sin conexion";
    QTest::newRow("bytes that are no picture") << "no imagen";
}

// A failure shows the file name, says why on stdout, and is not cached: a later view asks again.
void TestArtFrame::failed_load()
{
    QFETCH(QString, fallo);
    TestHttpServer server;
    const QString buena =
        servir(server, "SLUS_200.62_COV_01.png", bytesImagen({20, 20}, Qt::green));
    QString mala = server.base() + "/img/SLUS_200.62_COV.png";
    if (fallo == "404" || fallo == "500") {
        server.setRoute("/img/SLUS_200.62_COV.png", Route::withStatus(fallo.toInt(), "fallo"));
    } else if (fallo == "no imagen") {
        server.setRoute("/img/SLUS_200.62_COV.png",
                        Route::ok("esto no es una imagen", "image/png"));
    } else {
        if (velmora::test::running_under_wine())
            QSKIP("under wine a connection to a closed loopback port is not reported refused "
                  "within the wait");
        QTcpServer cerrado;
        QVERIFY(cerrado.listen(QHostAddress::LocalHost, 0));
        mala =
            QStringLiteral("http://127.0.0.1:%1/img/SLUS_200.62_COV.png").arg(cerrado.serverPort());
    }
    StdoutCapture salida;
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, {mala, buena});
    padre.show();

    const QString prefijo = QStringLiteral("Error al cargar imagen de %1: ").arg(mala);
    const auto lineasDeFallo = [&] {
        QStringList r;
        for (const QString& linea : salida.text().split('\n')) {
            if (linea.startsWith(prefijo) && linea.size() > prefijo.size())
                r.append(linea);
        }
        return r;
    };
    QVERIFY(esperarCarga(slot));
    QCOMPARE(slot->label_imagen->text(), QStringLiteral("Error al cargar:\nSLUS_200.62_COV.png"));
    QVERIFY(slot->label_imagen->pixmap().isNull());
    QVERIFY(slot->photo_img.isNull());
    QCOMPARE(lineasDeFallo().size(), 1);
    QVERIFY(!app.cache_imagenes->buscar(mala));

    pulsar(slot, '>');
    QVERIFY(esperarCarga(slot));
    QVERIFY(esDeColor(slot->label_imagen->pixmap(), Qt::green));
    pulsar(slot, '<');
    QVERIFY(esperarCarga(slot));
    QCOMPARE(slot->label_imagen->text(), QStringLiteral("Error al cargar:\nSLUS_200.62_COV.png"));
    QCOMPARE(lineasDeFallo().size(), 2);
    if (fallo != "sin conexion")
        QCOMPARE(pedidosDe(server, mala), 2);
}

// The picture box's accessible name follows its three states, so that a screen reader hears
// that a picture loads or failed, not only which picture it is.
void TestArtFrame::picture_box_state_reaches_screen_readers()
{
    TestHttpServer server;
    server.setRoute("/img/SCUS_973.30_LGO_00.png", Route::withStatus(404, "fallo"));
    const QString mala = server.base() + "/img/SCUS_973.30_LGO_00.png";
    const QString buena =
        servir(server, "SCUS_973.30_LGO_01.png", bytesImagen({40, 40}, Qt::green), 300);
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    auto* slot = new ArtFrame(&padre, QStringLiteral("Logo (LGO)"), QStringLiteral("LGO"),
                              {mala, buena}, {130, 130}, app.contexto_visor());
    padre.show();

    QCOMPARE(nombreAccesible(slot->label_imagen),
             QStringLiteral("Logo (LGO): imagen 1 de 2, cargando"));
    QVERIFY(esperarCarga(slot));
    QCOMPARE(nombreAccesible(slot->label_imagen),
             QStringLiteral("Logo (LGO): imagen 1 de 2, error al cargar SCUS_973.30_LGO_00.png"));

    pulsar(slot, '>');
    QCOMPARE(nombreAccesible(slot->label_imagen),
             QStringLiteral("Logo (LGO): imagen 2 de 2, cargando"));
    QVERIFY(esperarCarga(slot));
    QCOMPARE(nombreAccesible(slot->label_imagen), QStringLiteral("Logo (LGO): imagen 2 de 2"));

    // Back to the failing one: loading again, then the failure again.
    pulsar(slot, '<');
    QCOMPARE(nombreAccesible(slot->label_imagen),
             QStringLiteral("Logo (LGO): imagen 1 de 2, cargando"));
    QVERIFY(esperarCarga(slot));
    QCOMPARE(nombreAccesible(slot->label_imagen),
             QStringLiteral("Logo (LGO): imagen 1 de 2, error al cargar SCUS_973.30_LGO_00.png"));
}

// A file name wider than the 130 px box wraps onto a further line inside it instead of being cut
// at both ends; the text itself stays as it is.
void TestArtFrame::error_text_wraps_inside_the_box()
{
    TestHttpServer server;
    server.setRoute("/img/SCUS_973.30_LGO_00.png", Route::withStatus(404, "fallo"));
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, {server.base() + "/img/SCUS_973.30_LGO_00.png"});
    padre.show();
    QVERIFY(esperarCarga(slot));
    QCOMPARE(slot->label_imagen->text(),
             QStringLiteral("Error al cargar:\nSCUS_973.30_LGO_00.png"));
    QCOMPARE(slot->label_imagen->size(), QSize(130, 130));
    if (slot->label_imagen->fontMetrics().horizontalAdvance("SCUS_973.30_LGO_00.png") <= 130)
        QSKIP("the file name fits the box in this font");

    const TextoPintado texto = textoPintado(slot->label_imagen->grab().toImage());
    QVERIFY2(texto.lineas >= 3, qPrintable(QString::number(texto.lineas)));
    // Nothing runs into the box's edges, as a cut text does.
    QVERIFY2(texto.izquierda > 0 && texto.derecha < slot->label_imagen->width() - 1,
             qPrintable(QStringLiteral("%1..%2").arg(texto.izquierda).arg(texto.derecha)));
}

void TestArtFrame::late_results_never_show_data()
{
    QTest::addColumn<QList<int>>("retrasos"); // per picture, ms
    QTest::addColumn<QString>("pulsaciones");
    QTest::addColumn<int>("posicion"); // 1-based, at the end
    // Results arrive in the reverse order of the presses.
    QTest::newRow("paged on while both earlier load") << QList<int>{900, 400, 0} << ">>" << 3;
    // The same picture asked twice while its first load is still out.
    QTest::newRow("paged away and back") << QList<int>{600, 0} << "><" << 1;
}

// The picture box always matches the counter, whatever order the loads complete in.
void TestArtFrame::late_results_never_show()
{
    QFETCH(QList<int>, retrasos);
    QFETCH(QString, pulsaciones);
    QFETCH(int, posicion);
    TestHttpServer server;
    QStringList urls;
    for (int i = 0; i < retrasos.size(); ++i)
        urls << servir(server, QStringLiteral("SLUS_200.62_COV_%1.png").arg(i),
                       bytesImagen({30, 30}, COLORES.at(i)), retrasos.at(i));
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, urls);
    padre.show();

    for (QChar p : pulsaciones)
        pulsar(slot, p);
    QCOMPARE(slot->label_contador->text(),
             QStringLiteral("%1/%2").arg(posicion).arg(retrasos.size()));
    // Watched all along: no other picture ever shows, not even for a moment. Every load has
    // finished once every picture is cached; their results are queued by then.
    const QColor buscado = COLORES.at(posicion - 1);
    bool otraMostrada = false;
    const auto soloLaBuscada = [&] {
        const QPixmap foto = slot->label_imagen->pixmap();
        otraMostrada = otraMostrada || (!foto.isNull() && !esDeColor(foto, buscado));
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            soloLaBuscada();
            return app.cache_imagenes->size() == retrasos.size();
        },
        10000));
    for (QDeadlineTimer resto(150); !resto.hasExpired();) {
        QTest::qWait(10);
        soloLaBuscada();
    }
    QVERIFY(!otraMostrada);
    QVERIFY(esperarCarga(slot));
    QVERIFY(esDeColor(slot->label_imagen->pixmap(), COLORES.at(posicion - 1)));
    QVERIFY(esDeColor(slot->photo_img, COLORES.at(posicion - 1)));
    QCOMPARE(slot->indice_actual, posicion - 1);
}

void TestArtFrame::selection_box_and_flag_follow_each_other()
{
    TestHttpServer server;
    const QString url = servir(server, "SLUS_200.62_COV.png", bytesImagen({20, 20}, Qt::red));
    ShellFixture f;
    App& app = f.start();
    QWidget padre;
    ArtFrame* slot = slotSuelto(&padre, app, {url});
    padre.show();
    QList<bool> escrituras;
    slot->seleccionado_para_descarga.watch(
        [&] { escrituras.append(slot->seleccionado_para_descarga.get()); });

    QCOMPARE(slot->chk_seleccionar->text(), QStringLiteral("Seleccionar"));
    QVERIFY(!slot->chk_seleccionar->isChecked());
    QVERIFY(!slot->get_seleccion());
    slot->chk_seleccionar->click();
    QVERIFY(slot->seleccionado_para_descarga.get());
    QCOMPARE(slot->get_seleccion(), std::optional<QString>(url));
    slot->seleccionado_para_descarga.set(false);
    QVERIFY(!slot->chk_seleccionar->isChecked());
    slot->seleccionado_para_descarga.set(true);
    QVERIFY(slot->chk_seleccionar->isChecked());
    slot->chk_seleccionar->click();
    QVERIFY(!slot->seleccionado_para_descarga.get());
    // The box writes once per tick; the program's writes do not echo back through the box.
    QCOMPARE(escrituras, (QList<bool>{true, false, true, false}));
    QVERIFY(esperarCarga(slot));
}

void TestArtFrame::download_button_data()
{
    QTest::addColumn<QString>("estado"); // what the thumbnail is doing at the click
    QTest::addColumn<bool>("guarda");
    QTest::newRow("second picture shown") << "mostrada" << true;
    QTest::newRow("thumbnail still loading") << "cargando" << true;
    QTest::newRow("thumbnail failed, picture still saved") << "fallida" << true;
    QTest::newRow("save fails") << "404" << false;
}

// "Descargar" saves the picture in view under the viewer's game code, whatever its thumbnail
// is doing; only a save that worked says so on the button, for a while.
void TestArtFrame::download_button()
{
    QFETCH(QString, estado);
    QFETCH(bool, guarda);
    Sandbox unidad;
    TestHttpServer server;
    const QString primera =
        servir(server, "SLUS_200.62_COV_00.png", bytesImagen({20, 20}, Qt::red));
    const QByteArray bytes = bytesImagen({24, 24}, Qt::blue);
    // The thumbnail of "fallida" gets no picture; the save, which downloads anew, gets one.
    const QString enVista = servir(server, "SLUS_200.62_COV_01.png",
                                   estado == "fallida" ? QByteArray("no es una imagen") : bytes,
                                   estado == "cargando" ? 1500 : 0);
    if (estado == "404")
        server.setRoute("/img/SLUS_200.62_COV_01.png", Route::withStatus(404));
    ShellFixture f;
    f.start();
    const ListaJuegos lista = {{"Mi Juego", "SLUS_200.62", std::nullopt}};
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {primera, enVista}}}), lista,
                                     0, unidad.root());
    ArtFrame* slot = visor->frame_cov;
    QVERIFY(esperarCarga(slot));
    pulsar(slot, '>');
    if (estado != "cargando")
        QVERIFY(esperarCarga(slot));
    else
        QCOMPARE(slot->label_imagen->text(), QStringLiteral("Cargando..."));
    if (estado == "fallida")
        servir(server, "SLUS_200.62_COV_01.png", bytes);

    QCOMPARE(slot->btn_descargar->text(), QStringLiteral("Descargar"));
    slot->btn_descargar->click();

    const QString archivo = unidad.path("OSDXMB/ART/SLUS_200.62/ICON0.png");
    if (!guarda) {
        QVERIFY(!QFile::exists(archivo));
        QCOMPARE(f.prompts.calls().size(), 1);
        QVERIFY(f.prompts.calls().first().texto.startsWith(
            QStringLiteral("No se pudo guardar la imagen.\n\nError: ")));
        QCOMPARE(slot->btn_descargar->text(), QStringLiteral("Descargar"));
        QTest::qWait(2300);
        QCOMPARE(slot->btn_descargar->text(), QStringLiteral("Descargar"));
        return;
    }
    QCOMPARE(leer(archivo), bytes);
    QCOMPARE(QDir(unidad.path("OSDXMB/ART/SLUS_200.62")).entryList(QDir::Files),
             QStringList{"ICON0.png"});
    QVERIFY(f.prompts.calls().isEmpty());
    QCOMPARE(slot->btn_descargar->text(), QStringLiteral("¡Guardado!"));
    QTRY_COMPARE_WITH_TIMEOUT(slot->btn_descargar->text(), QStringLiteral("Descargar"), 6000);
}

QTEST_MAIN(TestArtFrame)
#include "test_art_frame.moc"
