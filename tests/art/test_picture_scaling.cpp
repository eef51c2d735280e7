#include "art/lanczos.h"
#include "art/picture_scaling.h"
#include "tests/art/picture_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <climits>

using namespace velmora;

namespace {

const QString kFixtures = QStringLiteral(VELMORA_ART_FIXTURES);

// A picture with smooth areas, hard edges and fine detail, so that an encoder has real work and
// a resampler has something to get wrong.
QImage imagen_de_prueba(QSize tamano, bool con_alfa = false)
{
    QImage imagen(tamano, con_alfa ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < tamano.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < tamano.width(); ++x) {
            const bool bloque = ((x / 37) + (y / 23)) % 2 == 0;
            const int r = (x * 255) / std::max(1, tamano.width() - 1);
            const int g = bloque ? 240 : 15;
            const int b = ((x ^ y) * 7) & 0xFF;
            fila[x] = qRgba(r, g, b, con_alfa ? (y * 255) / std::max(1, tamano.height() - 1) : 255);
        }
    }
    return imagen;
}

// Like a scanned cover: smooth gradients with flat, hard-edged blocks on them (titles, logos).
QImage portada_de_prueba(QSize tamano)
{
    QImage imagen(tamano, QImage::Format_RGB32);
    const int w = tamano.width();
    const int h = tamano.height();
    for (int y = 0; y < h; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool bloque = (x * 5 / w) % 2 == 1 && (y * 7 / h) % 2 == 1;
            fila[x] = bloque ? qRgb(250, 240, 20)
                             : qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h));
        }
    }
    return imagen;
}

QByteArray codificar(const QImage& imagen, const char* formato, bool progresivo = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, formato);
    escritor.setQuality(90);
    escritor.setProgressiveScanWrite(progresivo);
    if (!escritor.write(imagen))
        qFatal("could not encode the test picture as %s", formato);
    return bytes;
}

quint32 crc32(const QByteArray& datos)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : datos) {
        crc ^= static_cast<uchar>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header has been rewritten to claim another size (with a valid checksum, so
// that only the size is wrong).
QByteArray png_que_declara(quint32 ancho, quint32 alto)
{
    QByteArray png = codificar(imagen_de_prueba(QSize(8, 8)), "png");
    // Signature (8), then the IHDR chunk: length (4), type (4), width (4), height (4), ...
    qToBigEndian(ancho, png.data() + 16);
    qToBigEndian(alto, png.data() + 20);
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

// An APP1 segment holding a complete little JPEG (as an Exif thumbnail does), placed right after
// the start-of-image marker: its end-of-image marker is not the end of the main picture.
QByteArray con_miniatura_exif(const QByteArray& jpeg)
{
    const QByteArray miniatura = codificar(imagen_de_prueba(QSize(16, 16)), "jpeg");
    QByteArray segmento = QByteArray("Exif\0\0", 6) + miniatura;
    QByteArray cabecera("\xFF\xE1\0\0", 4);
    qToBigEndian(static_cast<quint16>(segmento.size() + 2), cabecera.data() + 2);
    return jpeg.left(2) + cabecera + segmento + jpeg.mid(2);
}

// A real JPEG whose frame header has been rewritten to claim another size.
QByteArray jpeg_que_declara(quint16 ancho, quint16 alto)
{
    QByteArray jpeg = codificar(imagen_de_prueba(QSize(16, 16)), "jpeg");
    // Start of frame: FF C0, length (2), precision (1), height (2), width (2).
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        qFatal("the test JPEG has no baseline frame header");
    qToBigEndian(alto, jpeg.data() + sof + 5);
    qToBigEndian(ancho, jpeg.data() + sof + 7);
    return jpeg;
}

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

struct Diferencia
{
    int maxima = 0;
    QPoint donde;
};

Diferencia diferencia_por_canal(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    Diferencia d;
    for (int j = 0; j < x.height(); ++j) {
        const auto* fx = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        const auto* fy = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i) {
            const int m = std::max(
                {std::abs(qRed(fx[i]) - qRed(fy[i])), std::abs(qGreen(fx[i]) - qGreen(fy[i])),
                 std::abs(qBlue(fx[i]) - qBlue(fy[i])), std::abs(qAlpha(fx[i]) - qAlpha(fy[i]))});
            if (m > d.maxima)
                d = {m, QPoint(i, j)};
        }
    }
    return d;
}

// The mean over all pixels of the absolute difference of the colour channels.
double diferencia_media(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 suma = 0;
    for (int j = 0; j < x.height(); ++j) {
        const auto* fx = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        const auto* fy = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i) {
            suma += std::abs(qRed(fx[i]) - qRed(fy[i])) + std::abs(qGreen(fx[i]) - qGreen(fy[i])) +
                    std::abs(qBlue(fx[i]) - qBlue(fy[i]));
        }
    }
    return double(suma) / (3.0 * x.width() * x.height());
}

QImage cargar_fixture(const QString& nombre)
{
    QImage imagen(QDir(kFixtures).filePath(nombre));
    if (imagen.isNull())
        qFatal("missing fixture %s", qPrintable(nombre));
    return imagen;
}

} // namespace

class TestPictureScaling final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shrink_size_rule_data();
    void shrink_size_rule();
    void shrink_size_rule_holds_everywhere();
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
    void preview_layers_scale_as_their_table_says_data();
    void preview_layers_scale_as_their_table_says();
    void decodes_pictures_data();
    void decodes_pictures();
    void rejects_bad_bytes_with_an_error_data();
    void rejects_bad_bytes_with_an_error();
    void thumbnail_from_bytes_data();
    void thumbnail_from_bytes();
    void thumbnail_from_bytes_fails_as_decoding_does_data();
    void thumbnail_from_bytes_fails_as_decoding_does();
    void thumbnail_needs_a_box();
};

void TestPictureScaling::shrink_size_rule_data()
{
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QSize>("caja");
    QTest::addColumn<QSize>("esperado");
    // The preview's own examples.
    QTest::newRow("cover 600x300 in 300x150")
        << QSize(600, 300) << QSize(300, 150) << QSize(300, 150);
    QTest::newRow("screen 1000x700 in 250x350")
        << QSize(1000, 700) << QSize(250, 350) << QSize(250, 175);
    QTest::newRow("small cover kept") << QSize(100, 50) << QSize(300, 150) << QSize(100, 50);
    QTest::newRow("small screen kept") << QSize(200, 300) << QSize(250, 350) << QSize(200, 300);
    // Thumbnails of the art slots.
    QTest::newRow("exact fit") << QSize(130, 130) << QSize(130, 130) << QSize(130, 130);
    QTest::newRow("tall cover") << QSize(1200, 1700) << QSize(130, 130) << QSize(92, 130);
    QTest::newRow("wide cover") << QSize(1700, 1200) << QSize(180, 180) << QSize(180, 127);
    QTest::newRow("wide box, square picture")
        << QSize(500, 500) << QSize(380, 180) << QSize(180, 180);
    QTest::newRow("only the width too big") << QSize(400, 100) << QSize(380, 180) << QSize(380, 95);
    QTest::newRow("only the height too big")
        << QSize(100, 400) << QSize(380, 180) << QSize(45, 180);
    QTest::newRow("one side fits exactly") << QSize(130, 100) << QSize(130, 130) << QSize(130, 100);
    QTest::newRow("1x1 never enlarged") << QSize(1, 1) << QSize(380, 180) << QSize(1, 1);
    QTest::newRow("tiny never enlarged") << QSize(12, 7) << QSize(130, 130) << QSize(12, 7);
    // Rounding of the side that does not bind: to the nearest pixel, halves up, at least 1.
    QTest::newRow("half rounds up") << QSize(400, 101) << QSize(200, 200) << QSize(200, 51);
    QTest::newRow("below half rounds down")
        << QSize(1000, 333) << QSize(100, 100) << QSize(100, 33);
    QTest::newRow("above half rounds up") << QSize(1000, 336) << QSize(100, 100) << QSize(100, 34);
    QTest::newRow("thin line keeps 1 pixel") << QSize(5000, 10) << QSize(100, 100) << QSize(100, 1);
    QTest::newRow("thin column keeps 1 pixel")
        << QSize(3, 9000) << QSize(130, 130) << QSize(1, 130);
    QTest::newRow("1 pixel high line") << QSize(10000, 1) << QSize(130, 130) << QSize(130, 1);
    QTest::newRow("largest sizes do not overflow")
        << QSize(INT_MAX, INT_MAX - 1) << QSize(1000, 1000) << QSize(1000, 1000);
    QTest::newRow("largest width, small height")
        << QSize(INT_MAX, 3) << QSize(INT_MAX, 2) << QSize(INT_MAX / 3 * 2 + 1, 2);
    // Nothing to fit, or nothing to fit into.
    QTest::newRow("empty picture") << QSize(0, 10) << QSize(130, 130) << QSize();
    QTest::newRow("empty box") << QSize(10, 10) << QSize(0, 0) << QSize();
    QTest::newRow("negative box") << QSize(10, 10) << QSize(-5, 20) << QSize();
}

void TestPictureScaling::shrink_size_rule()
{
    QFETCH(QSize, original);
    QFETCH(QSize, caja);
    QFETCH(QSize, esperado);
    QCOMPARE(tamano_para_caber(original, caja), esperado);
}

// The rule over a whole grid of sizes: fits, never enlarges, one side fills the box, and the
// aspect ratio is kept to within the rounding of one pixel.
void TestPictureScaling::shrink_size_rule_holds_everywhere()
{
    const QList<QSize> cajas = {QSize(130, 130), QSize(180, 180), QSize(380, 180), QSize(300, 150),
                                QSize(250, 350), QSize(1, 1),     QSize(7, 3)};
    for (const QSize& caja : cajas) {
        for (int w = 1; w <= 800; w += 7) {
            for (int h = 1; h <= 800; h += 11) {
                const QSize r = tamano_para_caber(QSize(w, h), caja);
                const QByteArray caso = QStringLiteral("%1x%2 in %3x%4 gave %5x%6")
                                            .arg(w)
                                            .arg(h)
                                            .arg(caja.width())
                                            .arg(caja.height())
                                            .arg(r.width())
                                            .arg(r.height())
                                            .toUtf8();
                QVERIFY2(r.width() >= 1 && r.height() >= 1, caso);
                QVERIFY2(r.width() <= w && r.height() <= h, caso);
                if (w <= caja.width() && h <= caja.height()) {
                    QVERIFY2(r == QSize(w, h), caso);
                    continue;
                }
                QVERIFY2(r.width() <= caja.width() && r.height() <= caja.height(), caso);
                QVERIFY2(r.width() == caja.width() || r.height() == caja.height(), caso);
                // The free side is the exact proportional length rounded: within half a pixel,
                // unless it was raised to the 1-pixel minimum. When both sides fill the box,
                // either may be the free one.
                const bool alto_libre =
                    r.width() == caja.width() &&
                    (r.height() == 1 || std::abs(double(h) * r.width() / w - r.height()) <= 0.5);
                const bool ancho_libre =
                    r.height() == caja.height() &&
                    (r.width() == 1 || std::abs(double(w) * r.height() / h - r.width()) <= 0.5);
                QVERIFY2(alto_libre || ancho_libre, caso);
            }
        }
    }
}

void TestPictureScaling::lanczos_matches_pillow_data()
{
    QTest::addColumn<QString>("origen");
    QTest::addColumn<QString>("referencia");
    QTest::addColumn<QSize>("tamano");
    const QRegularExpression nombre(QStringLiteral("^lanczos_(rgba?)_(\\d+)x(\\d+)\\.png$"));
    const QStringList fixtures =
        QDir(kFixtures).entryList({QStringLiteral("lanczos_*.png")}, QDir::Files, QDir::Name);
    QVERIFY2(!fixtures.isEmpty(), qPrintable("no reference pictures in " + kFixtures));
    for (const QString& fixture : fixtures) {
        const auto m = nombre.match(fixture);
        QVERIFY2(m.hasMatch(), qPrintable(fixture));
        QTest::newRow(qPrintable(fixture))
            << QStringLiteral("origen_%1.png").arg(m.captured(1)) << fixture
            << QSize(m.captured(2).toInt(), m.captured(3).toInt());
    }
}

void TestPictureScaling::lanczos_matches_pillow()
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

void TestPictureScaling::lanczos_gives_the_same_pixels_for_every_input_format_data()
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
void TestPictureScaling::lanczos_gives_the_same_pixels_for_every_input_format()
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

void TestPictureScaling::lanczos_keeps_a_flat_colour_flat_data()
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
void TestPictureScaling::lanczos_keeps_a_flat_colour_flat()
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

void TestPictureScaling::lanczos_refuses_empty_requests()
{
    QVERIFY(redimensionar_lanczos(QImage(), QSize(10, 10)).isNull());
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(10, 10)), QSize(0, 10)).isNull());
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(10, 10)), QSize(10, -1)).isNull());
    QVERIFY(reducir_para_caber(QImage(), QSize(10, 10)).isNull());
    QVERIFY(redimensionar_fondo_preview(QImage()).isNull());
    // A size no memory can hold is a failed resize, not a crash.
    QVERIFY(redimensionar_lanczos(imagen_de_prueba(QSize(4, 4)), QSize(INT_MAX, INT_MAX)).isNull());
}

void TestPictureScaling::lanczos_area_matches_pillow_data()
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

void TestPictureScaling::lanczos_area_matches_pillow()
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

void TestPictureScaling::every_lanczos_path_gives_the_same_pixels_data()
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
void TestPictureScaling::every_lanczos_path_gives_the_same_pixels()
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

void TestPictureScaling::preview_layers_scale_as_their_table_says_data()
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

void TestPictureScaling::preview_layers_scale_as_their_table_says()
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

void TestPictureScaling::decodes_pictures_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QSize>("tamano");
    const QImage cubierta = imagen_de_prueba(QSize(120, 170));
    const QByteArray jpeg = codificar(cubierta, "jpeg");
    QTest::newRow("jpeg") << jpeg << QSize(120, 170);
    QTest::newRow("progressive jpeg") << codificar(cubierta, "jpeg", true) << QSize(120, 170);
    QTest::newRow("jpeg with exif thumbnail") << con_miniatura_exif(jpeg) << QSize(120, 170);
    QTest::newRow("jpeg with bytes after its end")
        << jpeg + QByteArray(100, '\0') << QSize(120, 170);
    // The standard allows 0xFF fill bytes before a restart marker inside a scan.
    QTest::newRow("jpeg with fill bytes before a restart marker")
        << test::jpegConReinicio(2) << QSize(16, 8);
    QTest::newRow("png") << codificar(cubierta, "png") << QSize(120, 170);
    QTest::newRow("png with alpha")
        << codificar(imagen_de_prueba(QSize(30, 20), true), "png") << QSize(30, 20);
    QTest::newRow("bmp") << codificar(cubierta, "bmp") << QSize(120, 170);
}

void TestPictureScaling::decodes_pictures()
{
    QFETCH(QByteArray, datos);
    QFETCH(QSize, tamano);
    const ImagenDecodificada d = decodificar_imagen(datos);
    QVERIFY2(d.ok(), qPrintable(d.error));
    QVERIFY(d.error.isEmpty());
    QCOMPARE(d.imagen.size(), tamano);
    // Once decoded, a thumbnail can be made from it: the road of every slot picture.
    QCOMPARE(reducir_para_caber(d.imagen, QSize(130, 130)).size(),
             tamano_para_caber(tamano, QSize(130, 130)));
}

void TestPictureScaling::rejects_bad_bytes_with_an_error_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QString>("en_el_error"); // a piece the error must name, or empty
    const QImage cubierta = imagen_de_prueba(QSize(120, 170));
    const QByteArray jpeg = codificar(cubierta, "jpeg");
    const QByteArray progresivo = codificar(cubierta, "jpeg", true);
    const QByteArray png = codificar(cubierta, "png");

    QTest::newRow("zero-byte body") << QByteArray() << "0 bytes";
    QTest::newRow("html error page")
        << QByteArray("<!DOCTYPE html><html><body>404 Not Found</body></html>") << "";
    QTest::newRow("json") << QByteArray("{\"error\": true}") << "";
    QTest::newRow("one byte") << QByteArray("\xFF", 1) << "";
    QTest::newRow("jpeg signature only") << jpeg.left(4) << "";
    QTest::newRow("jpeg cut in its header") << jpeg.left(100) << "";
    QTest::newRow("jpeg cut in its scan") << jpeg.left(jpeg.size() * 2 / 3) << "JPEG";
    QTest::newRow("jpeg missing only its end marker") << jpeg.chopped(2) << "JPEG";
    QTest::newRow("progressive jpeg cut between scans")
        << progresivo.left(progresivo.size() / 2) << "JPEG";
    // The thumbnail's end marker must not pass for the end of the picture itself.
    const QByteArray con_miniatura = con_miniatura_exif(jpeg);
    QTest::newRow("jpeg with exif thumbnail, cut")
        << con_miniatura.left(con_miniatura.size() - jpeg.size() / 3) << "JPEG";
    QTest::newRow("png cut in its data") << png.left(png.size() / 2) << "";
    QTest::newRow("png header only") << png.left(33) << "";
    QTest::newRow("png with a flipped data byte") << [&] {
        QByteArray b = png;
        b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x55);
        return b;
    }() << "";
    QTest::newRow("png claiming 100000x100000")
        << png_que_declara(100000, 100000) << "100000×100000";
    QTest::newRow("png claiming 40000x1000") << png_que_declara(40000, 1000) << "40000×1000";
    QTest::newRow("jpeg claiming 60000x60000") << jpeg_que_declara(60000, 60000) << "60000×60000";
    // Large enough for a thumbnail to be decoded at a reduced scale.
    const QByteArray grande = codificar(imagen_de_prueba(QSize(1200, 1700)), "jpeg");
    QTest::newRow("large jpeg cut in its scan") << grande.left(grande.size() / 2) << "JPEG";
}

void TestPictureScaling::rejects_bad_bytes_with_an_error()
{
    QFETCH(QByteArray, datos);
    QFETCH(QString, en_el_error);
    const ImagenDecodificada d = decodificar_imagen(datos);
    QVERIFY2(!d.ok(), "bad bytes were accepted as a picture");
    QVERIFY(d.imagen.isNull());
    QVERIFY(!d.error.isEmpty());
    QVERIFY2(!d.error.contains(QLatin1Char('\n')), qPrintable(d.error));
    if (!en_el_error.isEmpty())
        QVERIFY2(d.error.contains(en_el_error), qPrintable(d.error));
}

void TestPictureScaling::thumbnail_from_bytes_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QSize>("caja");
    QTest::addColumn<QSize>("original");
    // Largest mean channel difference from decoding whole and shrinking; 0 asks for the very
    // same pixels.
    QTest::addColumn<double>("media_maxima");
    const auto jpeg = [](QSize tamano) {
        return codificar(portada_de_prueba(tamano), "jpeg");
    };
    // Decoded at 1/2, 1/4 or 1/8, a JPEG has each 8x8 block shrunk by the inverse DCT rather
    // than by the Lanczos filter. On gradients that changes nothing beyond rounding; at the
    // blocks' edges the two filters differ, which here moves a channel by at most about 0.35 on
    // average. A thumbnail that takes the reduced picture's partial last column or row for a
    // whole one is off by 0.7 or more; one shifted by a pixel by 3 or more; swapped channels by
    // over 40.
    const double reducido = 0.5;
    QTest::newRow("tall cover, 1/4, exact multiple")
        << jpeg(QSize(1200, 1700)) << QSize(130, 130) << QSize(1200, 1700) << reducido;
    QTest::newRow("wide cover, 1/4, remainders")
        << jpeg(QSize(1701, 1203)) << QSize(180, 180) << QSize(1701, 1203) << reducido;
    QTest::newRow("wide box, 1/4, sizes of original and reduced round apart")
        << jpeg(QSize(1203, 1697)) << QSize(380, 180) << QSize(1203, 1697) << reducido;
    QTest::newRow("1/8, remainders")
        << jpeg(QSize(1201, 1701)) << QSize(64, 64) << QSize(1201, 1701) << reducido;
    QTest::newRow("1/2, remainders")
        << jpeg(QSize(601, 851)) << QSize(130, 130) << QSize(601, 851) << reducido;
    QTest::newRow("1/2 leaves exactly twice the box")
        << jpeg(QSize(520, 520)) << QSize(130, 130) << QSize(520, 520) << reducido;
    QTest::newRow("progressive, 1/2") << codificar(portada_de_prueba(QSize(601, 851)), "jpeg", true)
                                      << QSize(130, 130) << QSize(601, 851) << reducido;
    QTest::newRow("grey, 1/4")
        << codificar(portada_de_prueba(QSize(800, 600)).convertToFormat(QImage::Format_Grayscale8),
                     "jpeg")
        << QSize(180, 180) << QSize(800, 600) << reducido;
    // Too small for a reduced decoding to leave twice the box: decoded whole.
    QTest::newRow("just under twice the box")
        << jpeg(QSize(259, 300)) << QSize(130, 130) << QSize(259, 300) << 0.0;
    QTest::newRow("small jpeg that fits")
        << jpeg(QSize(120, 170)) << QSize(180, 180) << QSize(120, 170) << 0.0;
    QTest::newRow("png") << codificar(imagen_de_prueba(QSize(600, 850)), "png") << QSize(130, 130)
                         << QSize(600, 850) << 0.0;
    QTest::newRow("png with alpha") << codificar(imagen_de_prueba(QSize(640, 360), true), "png")
                                    << QSize(180, 180) << QSize(640, 360) << 0.0;
    QTest::newRow("small png that fits") << codificar(imagen_de_prueba(QSize(30, 20)), "png")
                                         << QSize(130, 130) << QSize(30, 20) << 0.0;
}

// The workers' road must give what decoding whole and shrinking gives: the same size, always
// computed from the original's, and the same picture but for what a reduced decoding changes.
void TestPictureScaling::thumbnail_from_bytes()
{
    QFETCH(QByteArray, datos);
    QFETCH(QSize, caja);
    QFETCH(QSize, original);
    QFETCH(double, media_maxima);
    const ImagenDecodificada miniatura = miniatura_desde_bytes(datos, caja);
    QVERIFY2(miniatura.ok(), qPrintable(miniatura.error));
    QVERIFY(miniatura.error.isEmpty());
    QCOMPARE(miniatura.imagen.size(), tamano_para_caber(original, caja));

    const ImagenDecodificada entera = decodificar_imagen(datos);
    QCOMPARE(entera.imagen.size(), original);
    const QImage esperada = reducir_para_caber(entera.imagen, caja);
    if (media_maxima == 0.0) {
        const Diferencia d = diferencia_por_canal(miniatura.imagen, esperada);
        QVERIFY2(d.maxima == 0, qPrintable(QStringLiteral("channel off by %1 at (%2, %3)")
                                               .arg(d.maxima)
                                               .arg(d.donde.x())
                                               .arg(d.donde.y())));
        QCOMPARE(miniatura.imagen.hasAlphaChannel(), esperada.hasAlphaChannel());
    } else {
        const double media = diferencia_media(miniatura.imagen, esperada);
        QVERIFY2(media <= media_maxima,
                 qPrintable(QStringLiteral("mean difference %1").arg(media)));
    }
}

void TestPictureScaling::thumbnail_from_bytes_fails_as_decoding_does_data()
{
    rejects_bad_bytes_with_an_error_data();
}

// Every picture that decoding refuses, the thumbnail refuses too, with the same words.
void TestPictureScaling::thumbnail_from_bytes_fails_as_decoding_does()
{
    QFETCH(QByteArray, datos);
    const ImagenDecodificada decodificada = decodificar_imagen(datos);
    QVERIFY(!decodificada.ok());
    for (const QSize caja : {QSize(130, 130), QSize(380, 180)}) {
        const ImagenDecodificada miniatura = miniatura_desde_bytes(datos, caja);
        QVERIFY2(!miniatura.ok(), "bad bytes were accepted as a picture");
        QCOMPARE(miniatura.error, decodificada.error);
    }
}

// Nor is there a thumbnail without a box, even of a good picture.
void TestPictureScaling::thumbnail_needs_a_box()
{
    const QByteArray jpeg = codificar(imagen_de_prueba(QSize(40, 30)), "jpeg");
    for (const QSize caja : {QSize(0, 130), QSize(130, -1), QSize()}) {
        const ImagenDecodificada miniatura = miniatura_desde_bytes(jpeg, caja);
        QVERIFY(!miniatura.ok());
        QVERIFY(!miniatura.error.isEmpty());
    }
}

QTEST_APPLESS_MAIN(TestPictureScaling)
#include "test_picture_scaling.moc"
