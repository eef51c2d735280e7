// Rules of the viewer that need no widget: where the whole-list confirmation window goes and
// where a preview picture is placed, and how each layer of the preview scales its picture.
#include "tests/support/picture_fixtures.h"
#include "viewer/observable_flag.h"
#include "viewer/preview_layers.h"
#include "viewer/viewer_rules.h"

#include <QTest>

using namespace velmora;
using test::imagen_de_prueba;

class TestViewerRules final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmation_position_data();
    void confirmation_position();
    void centred_corner_data();
    void centred_corner();
    void every_write_calls_the_watchers();
    void preview_layers_scale_as_their_table_says_data();
    void preview_layers_scale_as_their_table_says();
    void a_missing_picture_gives_no_preview_layer();
};

void TestViewerRules::confirmation_position_data()
{
    QTest::addColumn<QPoint>("esquina");
    QTest::addColumn<int>("ancho");
    QTest::addColumn<QSize>("ventana");
    QTest::addColumn<QPoint>("esperada");
    QTest::newRow("narrower window")
        << QPoint(587, 600) << 640 << QSize(330, 90) << QPoint(742, 500);
    QTest::newRow("odd difference rounds down")
        << QPoint(100, 400) << 201 << QSize(100, 50) << QPoint(150, 340);
    // Wider than the frame: -51 / 2 is -26 rounded towards minus infinity, not -25.
    QTest::newRow("wider window, negative difference")
        << QPoint(100, 400) << 250 << QSize(301, 80) << QPoint(74, 310);
    QTest::newRow("frame at the screen's top")
        << QPoint(0, 20) << 300 << QSize(300, 80) << QPoint(0, -70);
}

void TestViewerRules::confirmation_position()
{
    QFETCH(QPoint, esquina);
    QFETCH(int, ancho);
    QFETCH(QSize, ventana);
    QFETCH(QPoint, esperada);
    QCOMPARE(posicion_confirmacion(esquina, ancho, ventana), esperada);
}

void TestViewerRules::centred_corner_data()
{
    QTest::addColumn<QPoint>("centro");
    QTest::addColumn<QSize>("tamano");
    QTest::addColumn<QPoint>("esperada");
    QTest::newRow("icon 100x50") << QPoint(224, 240) << QSize(100, 50) << QPoint(174, 215);
    QTest::newRow("icon 300x150") << QPoint(224, 240) << QSize(300, 150) << QPoint(74, 165);
    QTest::newRow("second picture 250x175")
        << QPoint(416, 240) << QSize(250, 175) << QPoint(291, 153);
    QTest::newRow("background") << QPoint(320, 240) << QSize(640, 480) << QPoint(0, 0);
}

void TestViewerRules::centred_corner()
{
    QFETCH(QPoint, centro);
    QFETCH(QSize, tamano);
    QFETCH(QPoint, esperada);
    QCOMPARE(esquina_centrada(centro, tamano), esperada);
}

void TestViewerRules::every_write_calls_the_watchers()
{
    BanderaObservable bandera;
    QList<bool> vistos;
    bandera.watch([&] { vistos.append(bandera.get()); });
    bandera.set(true);
    bandera.set(true); // no change, still a write
    bandera.set(false);
    bandera.set(false);
    QCOMPARE(vistos, (QList<bool>{true, true, false, false}));
}

void TestViewerRules::preview_layers_scale_as_their_table_says_data()
{
    QTest::addColumn<QString>("categoria");
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QSize>("esperado");
    QTest::newRow("BG wide stretched") << "BG" << QSize(1920, 1080) << QSize(640, 480);
    QTest::newRow("BG small enlarged") << "BG" << QSize(100, 50) << QSize(640, 480);
    QTest::newRow("BG portrait stretched") << "BG" << QSize(300, 500) << QSize(640, 480);
    QTest::newRow("COV small kept") << "COV" << QSize(100, 50) << QSize(100, 50);
    QTest::newRow("COV shrunk") << "COV" << QSize(600, 300) << QSize(300, 150);
    QTest::newRow("ICO tall") << "ICO" << QSize(512, 1024) << QSize(75, 150);
    QTest::newRow("SCR shrunk") << "SCR" << QSize(1000, 700) << QSize(250, 175);
    QTest::newRow("SCR small kept") << "SCR" << QSize(200, 300) << QSize(200, 300);
    QTest::newRow("LGO tall") << "LGO" << QSize(400, 800) << QSize(175, 350);
    QTest::newRow("COV2 has no layer") << "COV2" << QSize(10, 10) << QSize();
    QTest::newRow("LAB has no layer") << "LAB" << QSize(10, 10) << QSize();
    QTest::newRow("lower case is another code") << "bg" << QSize(10, 10) << QSize();
}

void TestViewerRules::preview_layers_scale_as_their_table_says()
{
    QFETCH(QString, categoria);
    QFETCH(QSize, original);
    QFETCH(QSize, esperado);
    const std::optional<CapaPreview> capa = capa_preview_de_categoria(categoria);
    QCOMPARE(capa.has_value(), esperado.isValid());
    if (!capa)
        return;
    const QImage resultado = escalar_para_capa_preview(imagen_de_prueba(original), *capa);
    QCOMPARE(resultado.size(), esperado);
}

void TestViewerRules::a_missing_picture_gives_no_preview_layer()
{
    QVERIFY(redimensionar_fondo_preview(QImage()).isNull());
    QVERIFY(escalar_para_capa_preview(QImage(), CapaPreview::Logo).isNull());
}

QTEST_GUILESS_MAIN(TestViewerRules)
#include "test_viewer_rules.moc"
