#include "picture/lanczos.h"
#include "picture/picture_scaling.h"
#include "tests/support/picture_fixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <climits>

using namespace velmora;
using test::Diferencia;
using test::diferencia_por_canal;
using test::imagen_de_prueba;

namespace {

const QString CARPETA_REFERENCIAS = QStringLiteral(VELMORA_PICTURE_FIXTURES);

// Pixels written as "rrggbb" hex triplets, row after row.
QImage imagen_de_hex(QSize tamano, const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() != qsizetype{tamano.width()} * tamano.height() * 3)
        qFatal("the hex picture does not have %dx%d pixels", tamano.width(), tamano.height());
    QImage imagen(tamano, QImage::Format_RGB32);
    for (int i = 0; i < tamano.width() * tamano.height(); ++i) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 3 * i;
        imagen.setPixel(i % tamano.width(), i / tamano.width(), qRgb(p[0], p[1], p[2]));
    }
    return imagen;
}

QImage cargar_fixture(const QString& nombre)
{
    QImage imagen(QDir(CARPETA_REFERENCIAS).filePath(nombre));
    if (imagen.isNull())
        qFatal("missing fixture %s", qPrintable(nombre));
    return imagen;
}

} // namespace

// The Lanczos resize against Pillow's pixels (the reference pictures made by
// tools/make_lanczos_fixtures.py), and its plain, SSE2 and AVX2 paths against each other.
class TestLanczos final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lanczos_matches_pillow_data();
    void lanczos_matches_pillow();
    void lanczos_gives_the_same_pixels_for_every_input_format_data();
    void lanczos_gives_the_same_pixels_for_every_input_format();
    void lanczos_keeps_a_flat_colour_flat_data();
    void lanczos_keeps_a_flat_colour_flat();
    void lanczos_refuses_empty_requests();
    void lanczos_area_matches_pillow_data();
    void lanczos_area_matches_pillow();
    void every_lanczos_path_gives_the_same_pixels_data();
    void every_lanczos_path_gives_the_same_pixels();
};

void TestLanczos::lanczos_matches_pillow_data()
{
    QTest::addColumn<QString>("origen");
    QTest::addColumn<QString>("referencia");
    QTest::addColumn<QSize>("tamano");
    const QRegularExpression nombre(QStringLiteral("^lanczos_(rgba?)_(\\d+)x(\\d+)\\.png$"));
    const QStringList fixtures =
        QDir(CARPETA_REFERENCIAS)
            .entryList({QStringLiteral("lanczos_*.png")}, QDir::Files, QDir::Name);
    QVERIFY2(!fixtures.isEmpty(), qPrintable("no reference pictures in " + CARPETA_REFERENCIAS));
    for (const QString& fixture : fixtures) {
        const auto m = nombre.match(fixture);
        QVERIFY2(m.hasMatch(), qPrintable(fixture));
        QTest::newRow(qPrintable(fixture))
            << QStringLiteral("origen_%1.png").arg(m.captured(1)) << fixture
            << QSize(m.captured(2).toInt(), m.captured(3).toInt());
    }
}

void TestLanczos::lanczos_matches_pillow()
{
    QFETCH(QString, origen);
    QFETCH(QString, referencia);
    QFETCH(QSize, tamano);
    const QImage fuente = cargar_fixture(origen);
    const QImage antes = fuente.copy();
    const QImage esperado = cargar_fixture(referencia);
    QCOMPARE(esperado.size(), tamano);

    const QImage resultado = redimensionar_lanczos(fuente, tamano);
    QCOMPARE(resultado.size(), tamano);
    QCOMPARE(resultado.format(),
             fuente.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const Diferencia d = diferencia_por_canal(resultado, esperado);
    QVERIFY2(d.maxima <= 2, qPrintable(QStringLiteral("channel off by %1 at (%2, %3)")
                                           .arg(d.maxima)
                                           .arg(d.donde.x())
                                           .arg(d.donde.y())));
    // The alpha path works on a premultiplied copy; the caller's picture must stay as it was.
    QCOMPARE(fuente, antes);
}

void TestLanczos::lanczos_gives_the_same_pixels_for_every_input_format_data()
{
    QTest::addColumn<QString>("origen");
    QTest::addColumn<QImage::Format>("formato");
    QTest::newRow("rgb as RGB888") << "origen_rgb.png" << QImage::Format_RGB888;
    QTest::newRow("rgb as RGBX8888") << "origen_rgb.png" << QImage::Format_RGBX8888;
    QTest::newRow("rgb as ARGB32") << "origen_rgb.png" << QImage::Format_ARGB32;
    QTest::newRow("rgba as RGBA8888") << "origen_rgba.png" << QImage::Format_RGBA8888;
    QTest::newRow("rgba as RGBA64") << "origen_rgba.png" << QImage::Format_RGBA64;
}

// Byte order differs between these formats (and between machines for ARGB32); the channels must
// not be mixed up, and the alpha byte must be found wherever it lives.
void TestLanczos::lanczos_gives_the_same_pixels_for_every_input_format()
{
    QFETCH(QString, origen);
    QFETCH(QImage::Format, formato);
    const QImage fuente = cargar_fixture(origen);
    const QSize tamano(17, 41);
    const QImage directo = redimensionar_lanczos(fuente, tamano);
    const QImage convertido = redimensionar_lanczos(fuente.convertToFormat(formato), tamano);
    QCOMPARE(convertido.size(), tamano);
    QCOMPARE(diferencia_por_canal(convertido, directo).maxima, 0);
}

void TestLanczos::lanczos_keeps_a_flat_colour_flat_data()
{
    QTest::addColumn<QSize>("desde");
    QTest::addColumn<QSize>("hasta");
    QTest::addColumn<QRgb>("color");
    QTest::newRow("HD background to preview")
        << QSize(1920, 1080) << QSize(640, 480) << qRgb(200, 3, 97);
    QTest::newRow("small background to preview")
        << QSize(100, 50) << QSize(640, 480) << qRgb(255, 255, 255);
    QTest::newRow("portrait background") << QSize(480, 640) << QSize(640, 480) << qRgb(0, 0, 0);
    QTest::newRow("1x1 to preview") << QSize(1, 1) << QSize(640, 480) << qRgb(1, 254, 128);
    QTest::newRow("tall cover to thumbnail")
        << QSize(1200, 1700) << QSize(92, 130) << qRgb(17, 34, 51);
    QTest::newRow("translucent") << QSize(333, 77) << QSize(50, 500) << qRgba(90, 180, 45, 128);
    QTest::newRow("to one pixel") << QSize(999, 3) << QSize(1, 1) << qRgb(255, 0, 255);
}

// Weights that do not sum to one, or a border handled wrongly, show up at once as a flat colour
// that comes out uneven or shifted.
void TestLanczos::lanczos_keeps_a_flat_colour_flat()
{
    QFETCH(QSize, desde);
    QFETCH(QSize, hasta);
    QFETCH(QRgb, color);
    QImage fuente(desde, qAlpha(color) == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    fuente.fill(color);
    const QImage resultado = redimensionar_lanczos(fuente, hasta);
    QCOMPARE(resultado.size(), hasta);
    QImage esperado(hasta, fuente.format());
    esperado.fill(color);
    const Diferencia d = diferencia_por_canal(resultado, esperado);
    // Translucent colours go through premultiplication and back, which may cost one unit.
    QVERIFY2(d.maxima <= (qAlpha(color) == 255 ? 0 : 1),
             qPrintable(QStringLiteral("off by %1 at (%2, %3)")
                            .arg(d.maxima)
                            .arg(d.donde.x())
                            .arg(d.donde.y())));
}

void TestLanczos::lanczos_refuses_empty_requests()
{
    QVERIFY(redimensionar_lanczos(QImage(), QSize(10, 10)).isNull());
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(10, 10)), QSize(0, 10)).isNull());
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(10, 10)), QSize(10, -1)).isNull());
    QVERIFY(reducir_para_caber(QImage(), QSize(10, 10)).isNull());
    // A size no memory can hold is a failed resize, not a crash.
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(4, 4)), QSize(INT_MAX, INT_MAX)).isNull());
}

void TestLanczos::lanczos_area_matches_pillow_data()
{
    QTest::addColumn<QRect>("recorte"); // the part of origen_rgb.png resized
    QTest::addColumn<QRectF>("zona");
    QTest::addColumn<QSize>("tamano");
    // Pillow 9.4's resize(tamano, LANCZOS, box=zona) of that part.
    QTest::addColumn<QByteArray>("esperado");
    QTest::newRow("fractional area on both axes")
        << QRect(0, 0, 40, 30) << QRectF(2.5, 1.25, 35.25, 27.25) << QSize(7, 5)
        << QByteArray("1c1d1f4a293f652a4f821e5ea022718e6a7d6682771d51377a7f7d8185828256779e4f829f"
                      "787e73888a1d7e4b7d7b7c827b7e817e879c7d9a9e8b8d7989891daf625ca27e6f9e8884b0"
                      "a09fa7af83879e8179831ae1763be38c5de3a181e1b69de0c68084a586787b");
    // The sizes do not change, yet the area's offsets make both passes needed (the part is a
    // black and white checkerboard, so a pass skipped shows).
    QTest::newRow("same size, shifted area")
        << QRect(8, 6, 6, 6) << QRectF(0.5, 0.5, 5.5, 5.5) << QSize(6, 6)
        << QByteArray("ffffffaeaeae000000222222ffffffffffffa7a7a78c8c8c585858676767a7a7a7a7a7a7"
                      "0000004a4a4affffffebebeb000000000000313131676767cececeb0b0b0313131323232"
                      "ffffffacacac000000272727fffffffffffffdfdfda6a6a6020202323232fdfdfdfbfbfb");
    // The whole width at the same size: only the vertical pass runs.
    QTest::newRow("whole width, partial height")
        << QRect(8, 6, 6, 6) << QRectF(0, 0.5, 6, 5.25) << QSize(6, 5)
        << QByteArray("ffffffffffff000000000000ffffffffffff6e6e6e6e6e6e9191919191916e6e6e6e6e6e"
                      "000000000000ffffffffffff000000000000b4b4b4b4b4b44b4b4b4b4b4bb4b4b4b4b4b4"
                      "ffffffffffff000000000000ffffffffffff");
}

void TestLanczos::lanczos_area_matches_pillow()
{
    QFETCH(QRect, recorte);
    QFETCH(QRectF, zona);
    QFETCH(QSize, tamano);
    QFETCH(QByteArray, esperado);
    const QImage fuente = cargar_fixture(QStringLiteral("origen_rgb.png"))
                              .copy(recorte)
                              .convertToFormat(QImage::Format_RGB32);
    const QImage resultado = redimensionar_lanczos(fuente, tamano, zona);
    QCOMPARE(resultado.size(), tamano);
    const Diferencia d = diferencia_por_canal(resultado, imagen_de_hex(tamano, esperado));
    QVERIFY2(d.maxima <= 2, qPrintable(QStringLiteral("channel off by %1 at (%2, %3)")
                                           .arg(d.maxima)
                                           .arg(d.donde.x())
                                           .arg(d.donde.y())));
    // The area must lie inside the picture and hold something.
    const QSizeF lado = fuente.size();
    QVERIFY(redimensionar_lanczos(fuente, tamano, QRectF(-0.5, 0, 2, 2)).isNull());
    QVERIFY(redimensionar_lanczos(fuente, tamano, QRectF(0, 0, lado.width() + 0.5, 2)).isNull());
    QVERIFY(redimensionar_lanczos(fuente, tamano, QRectF(0, 0.25, 2, lado.height())).isNull());
    QVERIFY(redimensionar_lanczos(fuente, tamano, QRectF(1, 1, 0, 2)).isNull());
}

void TestLanczos::every_lanczos_path_gives_the_same_pixels_data()
{
    QTest::addColumn<QSize>("desde");
    QTest::addColumn<QSize>("hasta");
    QTest::addColumn<bool>("con_alfa");
    QTest::addColumn<QRectF>("zona"); // null: the whole picture
    // Widths chosen so that rows end in every kind of remainder of the vector loops (32-byte
    // blocks, a 16-byte block, single bytes), with odd and even tap counts, and row counts that
    // are and are not multiples of the rows handled together.
    const QRectF todo;
    QTest::newRow("preview background") << QSize(1920, 1080) << QSize(640, 480) << false << todo;
    QTest::newRow("thumbnail") << QSize(1200, 1700) << QSize(92, 130) << false << todo;
    QTest::newRow("odd widths") << QSize(301, 203) << QSize(37, 29) << false << todo;
    QTest::newRow("tail of one pixel") << QSize(95, 70) << QSize(13, 11) << false << todo;
    QTest::newRow("enlarge") << QSize(33, 17) << QSize(131, 67) << false << todo;
    QTest::newRow("width only") << QSize(400, 90) << QSize(123, 90) << false << todo;
    QTest::newRow("height only") << QSize(77, 400) << QSize(77, 123) << false << todo;
    QTest::newRow("to 1x1") << QSize(64, 64) << QSize(1, 1) << false << todo;
    QTest::newRow("from 1x1") << QSize(1, 1) << QSize(9, 5) << false << todo;
    QTest::newRow("alpha") << QSize(640, 360) << QSize(250, 175) << true << todo;
    // A cover decoded at 1/4: its last column and row stand for a quarter of a pixel.
    QTest::newRow("area of a reduced decoding")
        << QSize(301, 426) << QSize(92, 130) << false << QRectF(0, 0, 300.25, 425.25);
    QTest::newRow("area inside, alpha")
        << QSize(200, 150) << QSize(61, 47) << true << QRectF(13.5, 7.25, 170.5, 120.75);
}

// The vector paths must agree with the plain loops to the bit, on this machine's processor.
void TestLanczos::every_lanczos_path_gives_the_same_pixels()
{
    using detalle::CaminoLanczos;
    QFETCH(QSize, desde);
    QFETCH(QSize, hasta);
    QFETCH(bool, con_alfa);
    QFETCH(QRectF, zona);
    QImage fuente = imagen_de_prueba(desde, con_alfa);
    // Noise in one corner so that sums land near every rounding boundary.
    quint32 semilla = 12345;
    for (int y = 0; y < desde.height() / 3; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(fuente.scanLine(y));
        for (int x = 0; x < desde.width() / 3; ++x) {
            semilla = semilla * 1664525u + 1013904223u;
            fila[x] = con_alfa ? semilla : (semilla | 0xFF000000u);
        }
    }
    const QImage referencia =
        detalle::redimensionar_lanczos_por(fuente, hasta, CaminoLanczos::Escalar, zona);
    QCOMPARE(referencia.size(), hasta);
    for (const CaminoLanczos camino : {CaminoLanczos::Sse2, CaminoLanczos::Avx2}) {
        if (!detalle::camino_lanczos_disponible(camino))
            continue;
        const QImage rapido = detalle::redimensionar_lanczos_por(fuente, hasta, camino, zona);
        const Diferencia d = diferencia_por_canal(rapido, referencia);
        QVERIFY2(d.maxima == 0, qPrintable(QStringLiteral("path %1 off by %2 at (%3, %4)")
                                               .arg(int(camino))
                                               .arg(d.maxima)
                                               .arg(d.donde.x())
                                               .arg(d.donde.y())));
    }
    QCOMPARE(zona.isNull() ? redimensionar_lanczos(fuente, hasta)
                           : redimensionar_lanczos(fuente, hasta, zona),
             referencia);
}

QTEST_APPLESS_MAIN(TestLanczos)
#include "test_lanczos.moc"
