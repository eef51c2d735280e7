// The viewer's layout preview: each selected picture placed on its layer, layers stacked and
// replaced, the last click winning, a failure changing nothing, and a click on a picture where
// the mode has no preview.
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

// The preview's items of one layer.
QList<QGraphicsPixmapItem*> itemsDe(VisorDeArtes* visor, const QString& tag)
{
    QList<QGraphicsPixmapItem*> r;
    for (QGraphicsItem* item : visor->preview_canvas->scene()->items()) {
        if (item->data(0).toString() == tag)
            r.append(static_cast<QGraphicsPixmapItem*>(item));
    }
    return r;
}

// The preview as it is drawn, layers stacked as the canvas stacks them.
QImage pintarPreview(VisorDeArtes* visor)
{
    QImage imagen(640, 480, QImage::Format_RGB32);
    imagen.fill(Qt::white);
    QPainter pintor(&imagen);
    visor->preview_canvas->scene()->render(&pintor, QRectF(0, 0, 640, 480), QRectF(0, 0, 640, 480));
    return imagen;
}

bool pixelDeColor(const QImage& imagen, QPoint punto, QColor color)
{
    return colorCercano(imagen.pixelColor(punto), color);
}

} // namespace

class TestLayoutPreview final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preview_places_each_layer_data();
    void preview_places_each_layer();
    void preview_layers_stack_and_replace();
    void preview_last_click_wins();
    void preview_failure_changes_nothing_data();
    void preview_failure_changes_nothing();
    void picture_click_without_preview_data();
    void picture_click_without_preview();
};

void TestLayoutPreview::preview_places_each_layer_data()
{
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QRect>("lugar");
    QTest::newRow("background, shrunk and stretched")
        << "BG" << QSize(800, 700) << "bg" << QRect(0, 0, 640, 480);
    QTest::newRow("background, enlarged")
        << "BG" << QSize(320, 200) << "bg" << QRect(0, 0, 640, 480);
    QTest::newRow("cover that fits")
        << "COV" << QSize(100, 50) << "logo" << QRect(174, 215, 100, 50);
    QTest::newRow("cover shrunk") << "COV" << QSize(600, 300) << "logo" << QRect(74, 165, 300, 150);
    QTest::newRow("disc shrunk") << "ICO" << QSize(600, 300) << "logo" << QRect(74, 165, 300, 150);
    QTest::newRow("logo shrunk") << "LGO" << QSize(1000, 700) << "top_layer"
                                 << QRect(291, 153, 250, 175);
    QTest::newRow("screenshot that fits")
        << "SCR" << QSize(200, 300) << "top_layer" << QRect(316, 90, 200, 300);
}

// A click on a slot's picture fetches it anew at full size, never through the thumbnails' cache,
// and places it on its layer.
void TestLayoutPreview::preview_places_each_layer()
{
    QFETCH(QString, categoria);
    QFETCH(QSize, original);
    QFETCH(QString, tag);
    QFETCH(QRect, lugar);
    Sandbox unidad;
    TestHttpServer server;
    const QString url =
        servir(server, "SLUS_200.62_" + categoria + ".jpg", bytesImagen(original, Qt::red, "JPEG"));
    ShellFixture f;
    App& app = f.start();
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB, artesCon({{categoria, {url}}}),
                                     {TRES_JUEGOS.first()}, 0, unidad.root());
    ArtFrame* slot = slotDe(visor, categoria);
    QVERIFY(esperarCarga(slot));
    app.cache_imagenes->clear();

    clicEnImagen(slot);
    QTRY_COMPARE_WITH_TIMEOUT(itemsDe(visor, tag).size(), 1, 10000);
    QGraphicsPixmapItem* item = itemsDe(visor, tag).first();
    QCOMPARE(QRect(item->pos().toPoint(), item->pixmap().size()), lugar);
    QVERIFY(esDeColor(item->pixmap(), Qt::red));
    QCOMPARE(visor->preview_canvas->scene()->items().size(), 1);
    const QPixmap guardada = tag == "bg"     ? visor->bg_photoimg
                             : tag == "logo" ? visor->logo_photoimg
                                             : visor->top_layer_photoimg;
    QCOMPARE(guardada.size(), lugar.size());
    QCOMPARE(pedidosDe(server, url), 2);
    QVERIFY(app.cache_imagenes->empty());
}

// Each layer holds one picture; a later one replaces it; the background stays beneath.
void TestLayoutPreview::preview_layers_stack_and_replace()
{
    Sandbox unidad;
    TestHttpServer server;
    const auto imagen = [&](const QString& nombre, QColor color) {
        return servir(server, nombre, bytesImagen({200, 100}, color));
    };
    const ArtesClasificadas artes = artesCon(
        {{"BG",
          {imagen("SLUS_200.62_BG_00.png", Qt::blue), imagen("SLUS_200.62_BG_01.png", Qt::yellow)}},
         {"COV", {imagen("SLUS_200.62_COV.png", Qt::green)}},
         {"LGO", {imagen("SLUS_200.62_LGO.png", Qt::red)}},
         {"SCR", {imagen("SLUS_200.62_SCR.png", Qt::magenta)}}});
    ShellFixture f;
    f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artes, {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    const QPoint centroLogo(224, 240), centroSuperior(416, 240), esquina(5, 5);
    const auto esperarPintado = [&](QPoint punto, QColor color) {
        return QTest::qWaitFor([&] { return pixelDeColor(pintarPreview(visor), punto, color); },
                               10000);
    };

    // The background last: it must still go beneath the two others.
    clicEnImagen(visor->frame_lgo);
    QVERIFY(esperarPintado(centroSuperior, Qt::red));
    clicEnImagen(visor->frame_cov);
    QVERIFY(esperarPintado(centroLogo, Qt::green));
    clicEnImagen(slotDe(visor, "BG"));
    QVERIFY(esperarPintado(esquina, Qt::blue));
    QImage pintada = pintarPreview(visor);
    QVERIFY(pixelDeColor(pintada, centroLogo, Qt::green));
    QVERIFY(pixelDeColor(pintada, centroSuperior, Qt::red));

    // Another background replaces the first; the screenshot replaces the logo.
    slotDe(visor, "BG")->mostrar_siguiente();
    clicEnImagen(slotDe(visor, "BG"));
    QVERIFY(esperarPintado(esquina, Qt::yellow));
    clicEnImagen(visor->frame_scr);
    QVERIFY(esperarPintado(centroSuperior, Qt::magenta));
    pintada = pintarPreview(visor);
    QVERIFY(pixelDeColor(pintada, centroLogo, Qt::green));
    for (const char* tag : {"bg", "logo", "top_layer"})
        QCOMPARE(itemsDe(visor, tag).size(), 1);
    QCOMPARE(visor->preview_canvas->scene()->items().size(), 3);
    QVERIFY(esDeColor(visor->bg_photoimg, Qt::yellow));
    QVERIFY(esDeColor(visor->logo_photoimg, Qt::green));
    QVERIFY(esDeColor(visor->top_layer_photoimg, Qt::magenta));
}

// Two fetches for one layer overlap: the later click wins even when the earlier fetch ends last.
void TestLayoutPreview::preview_last_click_wins()
{
    Sandbox unidad;
    TestHttpServer server;
    const QString lenta = servir(server, "SLUS_200.62_COV.png", bytesImagen({60, 60}, Qt::red), 0);
    const QString rapida = servir(server, "SLUS_200.62_ICO.png", bytesImagen({60, 60}, Qt::blue));
    ShellFixture f;
    f.start();
    VisorDeArtes* visor =
        abrirVisor(f, MODO_OSDXMB, artesCon({{"COV", {lenta}}, {"ICO", {rapida}}}),
                   {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarCarga(visor->frame_cov));
    QVERIFY(esperarCarga(visor->frame_ico));
    // From now on the cover comes late.
    servir(server, "SLUS_200.62_COV.png", bytesImagen({60, 60}, Qt::red), 1000);

    clicEnImagen(visor->frame_cov);
    QTRY_COMPARE_WITH_TIMEOUT(pedidosDe(server, lenta), 2, 10000);
    clicEnImagen(visor->frame_ico);
    QTRY_COMPARE_WITH_TIMEOUT(itemsDe(visor, "logo").size(), 1, 10000);
    QVERIFY(esDeColor(itemsDe(visor, "logo").first()->pixmap(), Qt::blue));
    // Well after the cover has come.
    QTest::qWait(1500);
    QCOMPARE(itemsDe(visor, "logo").size(), 1);
    QVERIFY(esDeColor(itemsDe(visor, "logo").first()->pixmap(), Qt::blue));
    QVERIFY(esDeColor(visor->logo_photoimg, Qt::blue));
}

void TestLayoutPreview::preview_failure_changes_nothing_data()
{
    QTest::addColumn<int>("estado"); // 200: bytes that are no picture
    QTest::newRow("not found") << 404;
    QTest::newRow("bytes that are no picture") << 200;
}

void TestLayoutPreview::preview_failure_changes_nothing()
{
    QFETCH(int, estado);
    Sandbox unidad;
    TestHttpServer server;
    const QString buena = servir(server, "SLUS_200.62_BG_00.png", bytesImagen({64, 48}, Qt::blue));
    const QString mala = servir(server, "SLUS_200.62_BG_01.png", "no es una imagen");
    if (estado != 200)
        server.setRoute("/img/SLUS_200.62_BG_01.png", Route::withStatus(estado));
    StdoutCapture salida;
    ShellFixture f;
    f.start();
    VisorDeArtes* visor = abrirVisor(f, MODO_OSDXMB, artesCon({{"BG", {buena, mala}}}),
                                     {TRES_JUEGOS.first()}, 0, unidad.root());
    QVERIFY(esperarMiniaturas(visor));
    ArtFrame* fondo = slotDe(visor, "BG");
    clicEnImagen(fondo);
    QTRY_COMPARE_WITH_TIMEOUT(itemsDe(visor, "bg").size(), 1, 10000);

    fondo->mostrar_siguiente();
    QVERIFY(esperarCarga(fondo));
    clicEnImagen(fondo);
    const QString prefijo = QStringLiteral("Error al actualizar la vista previa integrada: ");
    QTRY_VERIFY_WITH_TIMEOUT(salida.text().contains(prefijo), 10000);
    QTest::qWait(100);
    QCOMPARE(itemsDe(visor, "bg").size(), 1);
    QVERIFY(esDeColor(itemsDe(visor, "bg").first()->pixmap(), Qt::blue));
    QVERIFY(esDeColor(visor->bg_photoimg, Qt::blue));
    QCOMPARE(visor->preview_canvas->scene()->items().size(), 1);
    const QString linea = salida.text().section(prefijo, 1).section('\n', 0, 0);
    QVERIFY2(!linea.trimmed().isEmpty(), qPrintable(salida.text()));
}

void TestLayoutPreview::picture_click_without_preview_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<Qt::MouseButton>("boton");
    QTest::newRow("OPL, left click") << MODO_OPL << Qt::LeftButton;
    QTest::newRow("OSDXMB, right click") << MODO_OSDXMB << Qt::RightButton;
}

void TestLayoutPreview::picture_click_without_preview()
{
    QFETCH(QString, modo);
    QFETCH(Qt::MouseButton, boton);
    Sandbox unidad;
    TestHttpServer server;
    const QString url = servir(server, "SLUS_200.62_COV.png", bytesImagen({40, 40}, Qt::red));
    ShellFixture f;
    f.start();
    VisorDeArtes* visor =
        abrirVisor(f, modo, artesCon({{"COV", {url}}}), {TRES_JUEGOS.first()}, 0, unidad.root());
    ArtFrame* slot = slotDe(visor, "COV");
    QVERIFY(esperarCarga(slot));
    clicEnImagen(slot, boton);
    QTest::qWait(300);
    QCOMPARE(pedidosDe(server, url), 1);
    if (visor->preview_canvas)
        QVERIFY(visor->preview_canvas->scene()->items().isEmpty());
}

QTEST_MAIN(TestLayoutPreview)
#include "test_layout_preview.moc"
