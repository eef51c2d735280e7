// Rules of the viewer that need no widget: where the whole-list confirmation window goes and
// where a preview picture is placed.
#include "viewer/observable_flag.h"
#include "viewer/viewer_rules.h"

#include <QTest>

using namespace velmora;

class TestViewerRules final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmation_position_data();
    void confirmation_position();
    void centred_corner_data();
    void centred_corner();
    void every_write_calls_the_watchers();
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

QTEST_GUILESS_MAIN(TestViewerRules)
#include "test_viewer_rules.moc"
