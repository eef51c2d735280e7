#include "picture/picture_scaling.h"
#include "tests/picture/orientation_colour_fixtures.h"
#include "tests/support/picture_fixtures.h"

#include <QColorSpace>
#include <QTest>

#include <climits>

using namespace velmora;
using test::codificar;
using test::Diferencia;
using test::diferencia_por_canal;
using test::imagen_de_prueba;
using test::portada_de_prueba;
// The orientation and colour pictures.
using namespace velmora::test;

namespace {

// A real PNG whose header has been rewritten to claim another size (with a valid checksum, so
// that only the size is wrong).
QByteArray png_que_declara(quint32 ancho, quint32 alto)
{
    return test::conTamanoPng(codificar(imagen_de_prueba(QSize(8, 8)), "png", 90), ancho, alto);
}

// An Exif thumbnail before the picture: a complete little JPEG whose end-of-image marker is not
// the end of the main picture.
QByteArray con_miniatura_exif(const QByteArray& jpeg)
{
    return test::conMiniaturaExif(jpeg, codificar(imagen_de_prueba(QSize(16, 16)), "jpeg", 90));
}

// A real JPEG whose frame header has been rewritten to claim another size.
QByteArray jpeg_que_declara(quint16 ancho, quint16 alto)
{
    const QByteArray jpeg =
        test::conTamanoJpeg(codificar(imagen_de_prueba(QSize(16, 16)), "jpeg", 90), ancho, alto);
    if (jpeg.isEmpty())
        qFatal("the test JPEG has no baseline frame header");
    return jpeg;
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

} // namespace

// Fitting sizes into boxes, decoding downloaded bytes, and thumbnails made straight from them.
class TestPictureScaling final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shrink_size_rule_data();
    void shrink_size_rule();
    void shrink_size_rule_holds_everywhere();
    void decodes_pictures_data();
    void decodes_pictures();
    void rejects_bad_bytes_with_an_error_data();
    void rejects_bad_bytes_with_an_error();
    void thumbnail_from_bytes_data();
    void thumbnail_from_bytes();
    void thumbnail_from_bytes_fails_as_decoding_does_data();
    void thumbnail_from_bytes_fails_as_decoding_does();
    void thumbnail_needs_a_box();
    void pictures_come_upright_data();
    void pictures_come_upright();
    void colours_come_in_srgb_data();
    void colours_come_in_srgb();
    void colours_stay_as_stored_data();
    void colours_stay_as_stored();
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

void TestPictureScaling::decodes_pictures_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QSize>("tamano");
    const QImage cubierta = imagen_de_prueba(QSize(120, 170));
    const QByteArray jpeg = codificar(cubierta, "jpeg", 90);
    QTest::newRow("jpeg") << jpeg << QSize(120, 170);
    QTest::newRow("progressive jpeg") << codificar(cubierta, "jpeg", 90, true) << QSize(120, 170);
    QTest::newRow("jpeg with exif thumbnail") << con_miniatura_exif(jpeg) << QSize(120, 170);
    QTest::newRow("jpeg with bytes after its end")
        << jpeg + QByteArray(100, '\0') << QSize(120, 170);
    // The standard allows 0xFF fill bytes before a restart marker inside a scan.
    QTest::newRow("jpeg with fill bytes before a restart marker")
        << test::jpegConReinicio(2) << QSize(16, 8);
    QTest::newRow("png") << codificar(cubierta, "png", 90) << QSize(120, 170);
    QTest::newRow("png with alpha")
        << codificar(imagen_de_prueba(QSize(30, 20), true), "png", 90) << QSize(30, 20);
    QTest::newRow("bmp") << codificar(cubierta, "bmp", 90) << QSize(120, 170);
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
    const QByteArray jpeg = codificar(cubierta, "jpeg", 90);
    const QByteArray progresivo = codificar(cubierta, "jpeg", 90, true);
    const QByteArray png = codificar(cubierta, "png", 90);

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
    const QByteArray grande = codificar(imagen_de_prueba(QSize(1200, 1700)), "jpeg", 90);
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
        return codificar(portada_de_prueba(tamano), "jpeg", 90);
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
    QTest::newRow("progressive, 1/2")
        << codificar(portada_de_prueba(QSize(601, 851)), "jpeg", 90, true) << QSize(130, 130)
        << QSize(601, 851) << reducido;
    QTest::newRow("grey, 1/4")
        << codificar(portada_de_prueba(QSize(800, 600)).convertToFormat(QImage::Format_Grayscale8),
                     "jpeg", 90)
        << QSize(180, 180) << QSize(800, 600) << reducido;
    // Too small for a reduced decoding to leave twice the box: decoded whole.
    QTest::newRow("just under twice the box")
        << jpeg(QSize(259, 300)) << QSize(130, 130) << QSize(259, 300) << 0.0;
    QTest::newRow("small jpeg that fits")
        << jpeg(QSize(120, 170)) << QSize(180, 180) << QSize(120, 170) << 0.0;
    QTest::newRow("png") << codificar(imagen_de_prueba(QSize(600, 850)), "png", 90)
                         << QSize(130, 130) << QSize(600, 850) << 0.0;
    QTest::newRow("png with alpha") << codificar(imagen_de_prueba(QSize(640, 360), true), "png", 90)
                                    << QSize(180, 180) << QSize(640, 360) << 0.0;
    QTest::newRow("small png that fits") << codificar(imagen_de_prueba(QSize(30, 20)), "png", 90)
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
    const QByteArray jpeg = codificar(imagen_de_prueba(QSize(40, 30)), "jpeg", 90);
    for (const QSize caja : {QSize(0, 130), QSize(130, -1), QSize()}) {
        const ImagenDecodificada miniatura = miniatura_desde_bytes(jpeg, caja);
        QVERIFY(!miniatura.ok());
        QVERIFY(!miniatura.error.isEmpty());
    }
}

void TestPictureScaling::pictures_come_upright_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QSize>("derecha");        // the size shown upright
    QTest::addColumn<QList<QRgb>>("esquinas"); // top left, top right, bottom left, bottom right
    QTest::addColumn<bool>("girada");

    // Odd sides: the JPEG decoded at half scale for the thumbnail ends in a column and a row
    // that stand for half a pixel, which turn to other sides with the picture.
    const QImage guardada = cuadrantes({401, 301});
    const QByteArray jpeg = codificar(guardada, "jpeg", 95);
    const QByteArray png = codificar(guardada, "png");
    const QSize apaisada(401, 301);
    const QSize vertical(301, 401);
    const QList<QRgb> tal_cual{ROJO, VERDE, AZUL, AMARILLO};
    const QList<QRgb> media_vuelta{AMARILLO, AZUL, VERDE, ROJO};
    const QList<QRgb> horario{AZUL, ROJO, AMARILLO, VERDE};
    const QList<QRgb> antihorario{VERDE, AMARILLO, ROJO, AZUL};
    const QList<QRgb> traspuesta{ROJO, AZUL, VERDE, AMARILLO};

    QTest::newRow("JPEG 1, big-endian")
        << jpeg_con_orientacion(jpeg, 1, false) << apaisada << tal_cual << false;
    QTest::newRow("JPEG 3, little-endian")
        << jpeg_con_orientacion(jpeg, 3, true) << apaisada << media_vuelta << true;
    QTest::newRow("JPEG 6, big-endian")
        << jpeg_con_orientacion(jpeg, 6, false) << vertical << horario << true;
    QTest::newRow("JPEG 6, little-endian")
        << jpeg_con_orientacion(jpeg, 6, true) << vertical << horario << true;
    QTest::newRow("JPEG 8, little-endian")
        << jpeg_con_orientacion(jpeg, 8, true) << vertical << antihorario << true;
    QTest::newRow("JPEG 5 (mirrored), big-endian")
        << jpeg_con_orientacion(jpeg, 5, false) << vertical << traspuesta << true;
    QTest::newRow("PNG eXIf 1, little-endian")
        << png_con_orientacion(png, 1, true) << apaisada << tal_cual << false;
    QTest::newRow("PNG eXIf 3, big-endian")
        << png_con_orientacion(png, 3, false) << apaisada << media_vuelta << true;
    QTest::newRow("PNG eXIf 6, little-endian")
        << png_con_orientacion(png, 6, true) << vertical << horario << true;
    QTest::newRow("PNG eXIf 8, big-endian")
        << png_con_orientacion(png, 8, false) << vertical << antihorario << true;
    QTest::newRow("PNG eXIf 5 (mirrored), little-endian")
        << png_con_orientacion(png, 5, true) << vertical << traspuesta << true;
    QTest::newRow("PNG eXIf with an orientation out of range")
        << png_con_orientacion(png, 9, true) << apaisada << tal_cual << false;
}

void TestPictureScaling::pictures_come_upright()
{
    QFETCH(QByteArray, datos);
    QFETCH(QSize, derecha);
    QFETCH(QList<QRgb>, esquinas);
    QFETCH(bool, girada);

    const ImagenDecodificada d = decodificar_imagen(datos);
    QVERIFY2(d.ok(), qPrintable(d.error));
    QCOMPARE(d.imagen.size(), derecha);
    QCOMPARE(d.girada, girada);
    const QString esquinas_decodificada = compara_esquinas(d.imagen, esquinas, 4, 12);
    QVERIFY2(esquinas_decodificada.isEmpty(), qPrintable(esquinas_decodificada));

    // A thumbnail a quarter of the JPEG's size is decoded at half scale, then turned: the part
    // of the picture it covers must turn with it.
    const QSize caja(60, 60);
    const ImagenDecodificada m = miniatura_desde_bytes(datos, caja);
    QVERIFY2(m.ok(), qPrintable(m.error));
    QCOMPARE(m.imagen.size(), tamano_para_caber(derecha, caja));
    QCOMPARE(m.girada, girada);
    const QString esquinas_miniatura = compara_esquinas(m.imagen, esquinas, 1, 12);
    QVERIFY2(esquinas_miniatura.isEmpty(), qPrintable(esquinas_miniatura));
    QVERIFY2(diferencia_media(m.imagen, reducir_para_caber(d.imagen, caja)) < 1.5,
             qPrintable(
                 QString::number(diferencia_media(m.imagen, reducir_para_caber(d.imagen, caja)))));
}

void TestPictureScaling::colours_come_in_srgb_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QString>("espacio");       // what the pixels were converted from
    QTest::addColumn<QList<QRgb>>("esperados"); // the cells' colours in sRGB
    // Qt's transforms and LittleCMS's round differently; a JPEG adds its own small error.
    QTest::addColumn<int>("tolerancia");

    const QColorSpace adobe(QColorSpace::AdobeRgb);
    const QColorSpace prophoto(QColorSpace::ProPhotoRgb);
    QTest::newRow("Adobe RGB PNG") << codificar(rejilla_de_colores(adobe), "png") << "Adobe RGB"
                                   << colores_esperados("Adobe RGB") << 3;
    QTest::newRow("ProPhoto RGB PNG") << codificar(rejilla_de_colores(prophoto), "png")
                                      << "ProPhoto RGB" << colores_esperados("ProPhoto RGB") << 3;
    QTest::newRow("Adobe RGB JPEG") << codificar(rejilla_de_colores(adobe), "jpeg", 100)
                                    << "Adobe RGB" << colores_esperados("Adobe RGB") << 3;
    // ProPhoto's wide gamut and gamma of 1.8 magnify the JPEG's own error of a level or two
    // where a colour leaves sRGB's gamut.
    QTest::newRow("ProPhoto RGB JPEG") << codificar(rejilla_de_colores(prophoto), "jpeg", 100)
                                       << "ProPhoto RGB" << colores_esperados("ProPhoto RGB") << 5;
    // gAMA 55556 is a gamma of 1.8 with sRGB's primaries, as old Macintosh pictures have it.
    QTest::newRow("PNG with gAMA 1/1.8")
        << png_con_fragmento(codificar(rejilla_de_colores({}), "png"), "gAMA", test::be32(55556))
        << "RGB de gamma 1.80" << colores_de_gamma(1.8) << 3;
}

void TestPictureScaling::colours_come_in_srgb()
{
    QFETCH(QByteArray, datos);
    QFETCH(QString, espacio);
    QFETCH(QList<QRgb>, esperados);
    QFETCH(int, tolerancia);

    const ImagenDecodificada d = decodificar_imagen(datos);
    QVERIFY2(d.ok(), qPrintable(d.error));
    QCOMPARE(d.espacio_origen, espacio);
    QVERIFY(!d.perfil_no_aplicado);
    QCOMPARE(d.imagen.colorSpace(), QColorSpace(QColorSpace::SRgb));
    const QString celdas = compara_celdas(d.imagen, esperados, tolerancia);
    QVERIFY2(celdas.isEmpty(), qPrintable(celdas));

    // Thumbnails are converted after the shrink, to the same colours.
    const ImagenDecodificada m = miniatura_desde_bytes(datos, QSize(48, 48));
    QVERIFY2(m.ok(), qPrintable(m.error));
    QCOMPARE(m.imagen.size(), QSize(48, 48));
    QCOMPARE(m.espacio_origen, espacio);
    const QString celdas_miniatura = compara_celdas(m.imagen, esperados, tolerancia);
    QVERIFY2(celdas_miniatura.isEmpty(), qPrintable(celdas_miniatura));
}

void TestPictureScaling::colours_stay_as_stored_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<bool>("perfil_no_aplicado");
    QTest::addColumn<int>("tolerancia");

    const QByteArray png = codificar(rejilla_de_colores({}), "png");
    const QByteArray jpeg = codificar(rejilla_de_colores({}), "jpeg", 100);
    const QColorSpace srgb(QColorSpace::SRgb);
    QTest::newRow("PNG without colour chunks") << png << false << 0;
    QTest::newRow("PNG with an sRGB profile")
        << codificar(rejilla_de_colores(srgb), "png") << false << 0;
    QTest::newRow("PNG with an sRGB chunk")
        << png_con_fragmento(png, "sRGB", QByteArray(1, '\0')) << false << 0;
    QTest::newRow("PNG with gAMA 1/2.2, as beside an sRGB chunk")
        << png_con_fragmento(png, "gAMA", test::be32(45455)) << false << 0;
    QTest::newRow("PNG with a CMYK profile") << png_con_perfil(png, perfil_cmyk()) << true << 0;
    QTest::newRow("JPEG with an sRGB profile")
        << codificar(rejilla_de_colores(srgb), "jpeg", 100) << false << 2;
    QTest::newRow("JPEG with a CMYK profile") << jpeg_con_perfil(jpeg, perfil_cmyk()) << true << 2;
}

void TestPictureScaling::colours_stay_as_stored()
{
    QFETCH(QByteArray, datos);
    QFETCH(bool, perfil_no_aplicado);
    QFETCH(int, tolerancia);

    for (const ImagenDecodificada& d :
         {decodificar_imagen(datos), miniatura_desde_bytes(datos, QSize(48, 48))}) {
        QVERIFY2(d.ok(), qPrintable(d.error));
        QCOMPARE(d.espacio_origen, QString());
        QCOMPARE(d.perfil_no_aplicado, perfil_no_aplicado);
        const QString celdas = compara_celdas(d.imagen, colores_guardados(), tolerancia);
        QVERIFY2(celdas.isEmpty(), qPrintable(celdas));
    }
}

QTEST_APPLESS_MAIN(TestPictureScaling)
#include "test_picture_scaling.moc"
