#include "picture/frontend_picture.h"
#include "picture/lanczos.h"
#include "picture/picture_check.h"
#include "picture/picture_scaling.h"
#include "picture/png_chunks.h"
#include "tests/picture/orientation_colour_fixtures.h"
#include "tests/support/picture_fixtures.h"

#include <QImage>
#include <QTest>
#include <QTransform>

using namespace velmora;
using namespace velmora::test;

Q_DECLARE_METATYPE(velmora::MotivoNoCarga)
Q_DECLARE_METATYPE(velmora::FormatoTextura)

namespace {

QImage decodificar(const QByteArray& bytes)
{
    return QImage::fromData(bytes);
}

// A picture whose alpha varies, with every pixel at least partly visible.
QImage dibujoTransparente(QSize tamano)
{
    QImage imagen = dibujo(tamano, QImage::Format_ARGB32);
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x) {
            const QRgb p = imagen.pixel(x, y);
            imagen.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), 40 + (x + y) % 200));
        }
    }
    return imagen;
}

bool cabeEnElCargador(QSize tamano)
{
    return tamano.width() <= LADO_MAXIMO_FRONTEND && tamano.height() <= LADO_MAXIMO_FRONTEND &&
           bytes_textura(tamano, FormatoTextura::Color32) <= PRESUPUESTO_TEXTURA_FRONTEND;
}

} // namespace

class TestFrontendPicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loaderVerdict_data();
    void loaderVerdict();
    void keyColourBecomesTransparent();
    void scanOverThePixelLimitIsConvertedReduced();
    void textureBytes_data();
    void textureBytes();
    void fittedSizeIsTheLargestThatLoads_data();
    void fittedSizeIsTheLargestThatLoads();
    void pngThatLoadsIsKeptByteForByte_data();
    void pngThatLoadsIsKeptByteForByte();
    void conversionShowsTheSamePicture_data();
    void conversionShowsTheSamePicture();
    void undecodableBytesAreAnError();
    void conversionTurnsPicturesUpright_data();
    void conversionTurnsPicturesUpright();
    void conversionGivesSrgbColours_data();
    void conversionGivesSrgbColours();
};

void TestFrontendPicture::loaderVerdict_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MotivoNoCarga>("motivo");
    QTest::addColumn<qint64>("textura");
    QTest::addColumn<QString>("texto");

    const QImage cuadro = dibujo({64, 48});
    using M = MotivoNoCarga;
    QTest::newRow("JPEG baseline")
        << codificar(cuadro, "JPEG") << M::NoEsPng << qint64{0} << "es JPEG, no PNG";
    QTest::newRow("JPEG progressive")
        << codificar(cuadro, "JPEG", 80, true) << M::NoEsPng << qint64{0} << "es JPEG, no PNG";
    QTest::newRow("JPEG 1200x1700")
        << codificar(dibujo({1200, 1700}), "JPEG") << M::NoEsPng << qint64{0} << "es JPEG, no PNG";
    QTest::newRow("GIF") << gif() << M::NoEsPng << qint64{0} << "es GIF, no PNG";
    QTest::newRow("BMP") << codificar(cuadro, "BMP") << M::NoEsPng << qint64{0} << "es BMP, no PNG";
    QTest::newRow("text") << QByteArray("<html>") << M::NoEsPng << qint64{0}
                          << "no es una imagen PNG";

    QTest::newRow("grey 8") << pngCrudo(64, 48, 8, 0) << M::Gris << qint64{0}
                            << "es un PNG en escala de grises";
    QTest::newRow("grey 16") << pngCrudo(64, 48, 16, 0) << M::Gris << qint64{0}
                             << "es un PNG en escala de grises";
    QTest::newRow("grey 1 (expanded, still grey)")
        << pngCrudo(64, 48, 1, 0) << M::Gris << qint64{0} << "es un PNG en escala de grises";
    QTest::newRow("grey+alpha 8") << pngCrudo(64, 48, 8, 4) << M::Gris << qint64{0}
                                  << "es un PNG en escala de grises";
    QTest::newRow("grey+alpha 16")
        << pngCrudo(64, 48, 16, 4) << M::Gris << qint64{0} << "es un PNG en escala de grises";

    // 64×48 as 24/32-bit: 8×6 blocks, rounded to 8×8.
    QTest::newRow("palette 1 (expanded)")
        << pngCrudo(64, 48, 1, 3) << M::Ninguno << qint64{8 * 8 * 256} << "";
    QTest::newRow("palette 2 (expanded)")
        << pngCrudo(64, 48, 2, 3) << M::Ninguno << qint64{8 * 8 * 256} << "";
    // 4-bit: 2×3 blocks of 32×16, rounded to 2×4; 8-bit: 4×3 blocks of 16×16, rounded to 4×4.
    QTest::newRow("palette 4") << pngCrudo(64, 48, 4, 3) << M::Ninguno << qint64{2 * 4 * 256} << "";
    QTest::newRow("palette 8") << pngCrudo(64, 48, 8, 3) << M::Ninguno << qint64{4 * 4 * 256} << "";
    QTest::newRow("RGB 8") << pngCrudo(64, 48, 8, 2) << M::Ninguno << qint64{8 * 8 * 256} << "";
    QTest::newRow("RGB 16") << pngCrudo(64, 48, 16, 2) << M::Ninguno << qint64{8 * 8 * 256} << "";
    QTest::newRow("RGBA 8") << pngCrudo(64, 48, 8, 6) << M::Ninguno << qint64{8 * 8 * 256} << "";
    QTest::newRow("RGBA 16") << pngCrudo(64, 48, 16, 6) << M::Ninguno << qint64{8 * 8 * 256} << "";
    QTest::newRow("interlaced RGB")
        << pngCrudo(64, 48, 8, 2, true) << M::Ninguno << qint64{8 * 8 * 256} << "";

    QTest::newRow("exactly 720x480")
        << pngCrudo(720, 480, 8, 2) << M::Ninguno << qint64{1'474'560} << "";
    QTest::newRow("700x512") << pngCrudo(700, 512, 8, 6) << M::Ninguno << qint64{1'441'792} << "";
    QTest::newRow("512x704") << pngCrudo(512, 704, 8, 2) << M::Ninguno << qint64{1'441'792} << "";
    QTest::newRow("512x736") << pngCrudo(512, 736, 8, 2) << M::TexturaExcesiva << qint64{1'507'328}
                             << "su textura (512×736) ocupa 1.507.328 bytes, más de 1.474.560";
    // Blocks across are rounded up to a multiple of 8: 768 takes what 720 takes, 769 more.
    QTest::newRow("768x480") << pngCrudo(768, 480, 8, 2) << M::Ninguno << qint64{1'474'560} << "";
    QTest::newRow("769x480") << pngCrudo(769, 480, 8, 2) << M::TexturaExcesiva << qint64{1'597'440}
                             << "su textura (769×480) ocupa 1.597.440 bytes, más de 1.474.560";
    QTest::newRow("1025x10 too wide") << pngCrudo(1025, 10, 8, 2) << M::LadoExcesivo << qint64{0}
                                      << "mide 1025×10 píxeles, más de 1024 de lado";
    QTest::newRow("10x1025 too tall") << pngCrudo(10, 1025, 4, 3) << M::LadoExcesivo << qint64{0}
                                      << "mide 10×1025 píxeles, más de 1024 de lado";
    // 32×64 blocks of 32×16: the last row of the table rounds to (4, 8), nothing changes.
    QTest::newRow("palette 4, 1024x1024")
        << pngCrudo(1024, 1024, 4, 3) << M::Ninguno << qint64{524'288} << "";
    QTest::newRow("palette 8, 1024x1024")
        << pngCrudo(1024, 1024, 8, 3) << M::Ninguno << qint64{1'048'576} << "";
    QTest::newRow("RGB 1024x1024")
        << pngCrudo(1024, 1024, 8, 2) << M::TexturaExcesiva << qint64{4'194'304}
        << "su textura (1024×1024) ocupa 4.194.304 bytes, más de "
           "1.474.560";

    // The loader expands tRNS only for palette and grey pictures: on an RGB one the key colour
    // shows as a box.
    const auto conClave = [](const QByteArray& png, const QByteArray& clave) {
        return png.left(33) + fragmento("tRNS", clave) + png.mid(33);
    };
    const QString clave = QStringLiteral(
        "es un PNG RGB con color clave (tRNS), que el front-end no hace transparente");
    QTest::newRow("RGB 8 with a key colour")
        << conClave(pngCrudo(64, 48, 8, 2), QByteArray("\0\xFF\0\0\0\xFF", 6)) << M::ColorClave
        << qint64{0} << clave;
    QTest::newRow("RGB 16 with a key colour")
        << conClave(pngCrudo(64, 48, 16, 2), QByteArray("\x12\x34\0\0\xAB\xCD", 6)) << M::ColorClave
        << qint64{0} << clave;
    QTest::newRow("palette 8 with tRNS")
        << conClave(pngCrudo(64, 48, 8, 3), "\0\x80") << M::Ninguno << qint64{4 * 4 * 256} << "";

    const QByteArray bueno = pngCrudo(8, 8, 8, 2);
    QTest::newRow("cut in the header") << bueno.left(20) << M::CabeceraInvalida << qint64{0}
                                       << "la cabecera PNG (IHDR) no es válida";
    QTest::newRow("RGB of 4 bits")
        << pngCrudo(8, 8, 8, 2).replace(24, 1, "\x04") << M::CabeceraInvalida << qint64{0}
        << "la cabecera PNG (IHDR) no es válida";
    QTest::newRow("zero width") << pngDeclarando(0, 8) << M::CabeceraInvalida << qint64{0}
                                << "la cabecera PNG (IHDR) no es válida";
}

void TestFrontendPicture::loaderVerdict()
{
    QFETCH(QByteArray, bytes);
    QFETCH(MotivoNoCarga, motivo);
    QFETCH(qint64, textura);
    QFETCH(QString, texto);

    QVERIFY(!bytes.isEmpty());
    const CargaFrontend carga = revisar_carga_frontend(bytes);
    QCOMPARE(carga.motivo, motivo);
    QCOMPARE(carga.carga(), motivo == MotivoNoCarga::Ninguno);
    QCOMPARE(carga.bytes_textura, textura);
    QCOMPARE(carga.descripcion(), texto);
    // The header alone decides (a key colour aside, which stands after it): the same answer
    // from the first 33 bytes.
    if (motivo != MotivoNoCarga::ColorClave)
        QCOMPARE(revisar_carga_frontend(bytes.left(33)).motivo, motivo);
}

void TestFrontendPicture::keyColourBecomesTransparent()
{
    // An optimiser's form of a logo: RGB, with magenta as its one fully transparent colour.
    QImage logo(16, 8, QImage::Format_RGB888);
    logo.fill(QColor(255, 0, 255));
    for (int y = 0; y < 8; ++y) {
        for (int x = 8; x < 16; ++x)
            logo.setPixelColor(x, y, QColor(20, 40, 200));
    }
    QByteArray png = codificar(logo, "PNG");
    QCOMPARE(png[25], char(2)); // RGB
    png = png.left(33) + fragmento("tRNS", QByteArray("\0\xFF\0\0\0\xFF", 6)) + png.mid(33);

    const ImagenFrontend r = preparar_para_frontend(png);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.convertida);
    QVERIFY(r.con_alfa);
    QCOMPARE(r.entrada.motivo, MotivoNoCarga::ColorClave);
    QVERIFY(revisar_carga_frontend(r.png).carga());
    const QImage salida = QImage::fromData(r.png).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(salida.size(), logo.size());
    QCOMPARE(qAlpha(salida.pixel(2, 3)), 0);
    QCOMPARE(salida.pixel(12, 3), qRgba(20, 40, 200, 255));
}

void TestFrontendPicture::scanOverThePixelLimitIsConvertedReduced()
{
    // A 6400×6400 cover scan (41 MP, over the decoder's 32 MP) of one colour: a few KB of
    // JPEG. It is decoded at half its size, not called incomplete, and made the largest
    // picture of its shape that loads.
    QImage escaneo(6400, 6400, QImage::Format_Grayscale8);
    escaneo.fill(90);
    const QByteArray jpeg = codificar(escaneo, "JPEG", 50);
    escaneo = QImage();
    QVERIFY(!jpeg.isEmpty());

    const ImagenFrontend r = preparar_para_frontend(jpeg);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.convertida);
    QCOMPARE(r.tamano_final, tamano_para_frontend(QSize(6400, 6400)));
    const QImage salida = QImage::fromData(r.png);
    QCOMPARE(salida.size(), r.tamano_final);
    const QColor centro = salida.pixelColor(salida.width() / 2, salida.height() / 2);
    QVERIFY2(qAbs(centro.red() - 90) <= 3 && centro.red() == centro.green() &&
                 centro.green() == centro.blue(),
             qPrintable(centro.name()));

    // The same size as a PNG cannot be decoded reduced: refused as too large, not as broken.
    const ImagenDecodificada png = decodificar_imagen(pngDeclarando(6400, 6400));
    QVERIFY(!png.ok());
    QVERIFY2(png.error.contains(QStringLiteral("demasiado grande")), qPrintable(png.error));
}

void TestFrontendPicture::textureBytes_data()
{
    QTest::addColumn<QSize>("tamano");
    QTest::addColumn<FormatoTextura>("formato");
    QTest::addColumn<qint64>("bytes");

    using F = FormatoTextura;
    // Each row of the rounding table, for each block size.
    QTest::newRow("32-bit 1x1") << QSize(1, 1) << F::Color32 << qint64{256};
    QTest::newRow("32-bit 16x8: 2x1 blocks") << QSize(16, 8) << F::Color32 << qint64{2 * 256};
    QTest::newRow("32-bit 17x8: 3x1 -> 4x2") << QSize(17, 8) << F::Color32 << qint64{8 * 256};
    QTest::newRow("32-bit 40x24: 5x3 -> 8x4") << QSize(40, 24) << F::Color32 << qint64{32 * 256};
    QTest::newRow("32-bit 72x8: 9x1 -> 16x4") << QSize(72, 8) << F::Color32 << qint64{64 * 256};
    QTest::newRow("32-bit 640x480") << QSize(640, 480) << F::Color32 << qint64{1'228'800};
    QTest::newRow("8-bit 16x16") << QSize(16, 16) << F::Paleta8 << qint64{256};
    QTest::newRow("8-bit 48x16: 3x1 -> 4x2") << QSize(48, 16) << F::Paleta8 << qint64{8 * 256};
    QTest::newRow("4-bit 32x32: 1x2") << QSize(32, 32) << F::Paleta4 << qint64{2 * 256};
    QTest::newRow("4-bit 33x1: 2x1 -> 2x2") << QSize(33, 1) << F::Paleta4 << qint64{4 * 256};
    QTest::newRow("4-bit 160x16: 5x1 -> 8x8") << QSize(160, 16) << F::Paleta4 << qint64{64 * 256};
}

void TestFrontendPicture::textureBytes()
{
    QFETCH(QSize, tamano);
    QFETCH(FormatoTextura, formato);
    QFETCH(qint64, bytes);
    QCOMPARE(bytes_textura(tamano, formato), bytes);
}

void TestFrontendPicture::fittedSizeIsTheLargestThatLoads_data()
{
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QSize>("esperado");

    QTest::newRow("fits: 720x480") << QSize(720, 480) << QSize(720, 480);
    QTest::newRow("fits: 1x1024") << QSize(1, 1024) << QSize(1, 1024);
    QTest::newRow("cover 1200x1700") << QSize(1200, 1700) << QSize(497, 704);
    QTest::newRow("cover 512x736") << QSize(512, 736) << QSize(490, 704);
    QTest::newRow("background 1280x720") << QSize(1280, 720) << QSize(768, 432);
    QTest::newRow("background 1920x1080") << QSize(1920, 1080) << QSize(768, 432);
    QTest::newRow("square 2000x2000") << QSize(2000, 2000) << QSize(576, 576);
    QTest::newRow("1025x10 only too wide") << QSize(1025, 10) << QSize(1024, 10);
    QTest::newRow("strip 3000x100") << QSize(3000, 100) << QSize(1024, 34);
    QTest::newRow("strip 100x3000") << QSize(100, 3000) << QSize(34, 1024);
    QTest::newRow("needle 20000x1") << QSize(20000, 1) << QSize(1024, 1);
}

void TestFrontendPicture::fittedSizeIsTheLargestThatLoads()
{
    QFETCH(QSize, original);
    QFETCH(QSize, esperado);

    const QSize final = tamano_para_frontend(original);
    QCOMPARE(final, esperado);
    QVERIFY(cabeEnElCargador(final));
    if (final == original)
        return;
    // One pixel more on the longer side, the other following the shape, would not load.
    const bool apaisada = original.width() >= original.height();
    const int largo = (apaisada ? final.width() : final.height()) + 1;
    const double proporcion = apaisada ? double(original.height()) / original.width()
                                       : double(original.width()) / original.height();
    const int otro = std::max(1, qRound(largo * proporcion));
    QVERIFY(!cabeEnElCargador(apaisada ? QSize(largo, otro) : QSize(otro, largo)));
}

void TestFrontendPicture::pngThatLoadsIsKeptByteForByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("RGB from Qt") << codificar(dibujo({300, 200}), "PNG");
    QTest::newRow("RGBA 16") << pngCrudo(40, 30, 16, 6);
    QTest::newRow("palette 4, interlaced") << pngCrudo(40, 30, 4, 3, true);
    QTest::newRow("exactly 720x480") << pngCrudo(720, 480, 8, 2);
    // Nothing for the console to do differently: sRGB said in any of the ways a PNG says it, an
    // orientation that leaves the picture as stored, and a profile Qt cannot apply either.
    const QByteArray rejilla = codificar(rejilla_de_colores({}), "PNG");
    QTest::newRow("sRGB profile from Qt")
        << codificar(rejilla_de_colores(QColorSpace(QColorSpace::SRgb)), "PNG");
    QTest::newRow("sRGB chunk") << png_con_fragmento(rejilla, "sRGB", QByteArray(1, '\0'));
    QTest::newRow("gAMA 1/2.2") << png_con_fragmento(rejilla, "gAMA", be32(45455));
    QTest::newRow("eXIf orientation 1") << png_con_orientacion(rejilla, 1, false);
    QTest::newRow("CMYK profile") << png_con_perfil(rejilla, perfil_cmyk());
}

void TestFrontendPicture::pngThatLoadsIsKeptByteForByte()
{
    QFETCH(QByteArray, bytes);
    const ImagenFrontend r = preparar_para_frontend(bytes);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(!r.convertida);
    QCOMPARE(r.png, bytes);
    QCOMPARE(r.descripcion(), QString());
}

void TestFrontendPicture::conversionShowsTheSamePicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("final");
    QTest::addColumn<bool>("alfa");
    QTest::addColumn<QString>("descripcion");

    QTest::newRow("progressive JPEG cover 1200x1700")
        << codificar(dibujo({1200, 1700}), "JPEG", 85, true) << QSize(497, 704) << false
        << "JPEG 1200×1700 (es JPEG, no PNG) convertida en PNG RGB 497×704";
    QTest::newRow("JPEG background 1280x720")
        << codificar(dibujo({1280, 720}), "JPEG") << QSize(768, 432) << false
        << "JPEG 1280×720 (es JPEG, no PNG) convertida en PNG RGB 768×432";
    QTest::newRow("small JPEG keeps its size")
        << codificar(dibujo({300, 200}), "JPEG") << QSize(300, 200) << false
        << "JPEG 300×200 (es JPEG, no PNG) convertida en PNG RGB 300×200";
    QTest::newRow("PNG 512x736 with transparency")
        << codificar(dibujoTransparente({512, 736}), "PNG") << QSize(490, 704) << true
        << "PNG 512×736 (su textura (512×736) ocupa 1.507.328 bytes, más de 1.474.560) "
           "convertida en PNG RGBA 490×704";
    QTest::newRow("opaque RGBA PNG too wide becomes RGB")
        << codificar(dibujo({1100, 40}, QImage::Format_ARGB32)
                         .convertToFormat(QImage::Format_RGB32)
                         .convertToFormat(QImage::Format_ARGB32),
                     "PNG")
        << QSize(1024, 37) << false
        << "PNG 1100×40 (mide 1100×40 píxeles, más de 1024 de lado) convertida en PNG RGB "
           "1024×37";
    QTest::newRow("grey PNG") << pngCrudo(64, 48, 8, 0) << QSize(64, 48) << false
                              << "PNG 64×48 (es un PNG en escala de grises) convertida en PNG "
                                 "RGB 64×48";
    QTest::newRow("grey+alpha PNG 16") << pngCrudo(64, 48, 16, 4) << QSize(64, 48) << true
                                       << "PNG 64×48 (es un PNG en escala de grises) convertida "
                                          "en PNG RGBA 64×48";
    QTest::newRow("GIF") << gif() << QSize(3, 2) << false
                         << "GIF 3×2 (es GIF, no PNG) convertida en PNG RGB 3×2";
    QTest::newRow("BMP") << codificar(dibujo({50, 20}), "BMP") << QSize(50, 20) << false
                         << "BMP 50×20 (es BMP, no PNG) convertida en PNG RGB 50×20";
}

void TestFrontendPicture::conversionShowsTheSamePicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, final);
    QFETCH(bool, alfa);
    QFETCH(QString, descripcion);

    const ImagenFrontend r = preparar_para_frontend(bytes);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.convertida);
    QCOMPARE(r.descripcion(), descripcion);

    // A whole PNG that the loader takes as it is, RGB or RGBA of 8 bits, not interlaced.
    QVERIFY2(revisar_imagen_completa(r.png).ok(), qPrintable(revisar_imagen_completa(r.png).error));
    const CargaFrontend carga = revisar_carga_frontend(r.png);
    QVERIFY2(carga.carga(), qPrintable(carga.descripcion()));
    QCOMPARE(carga.tamano, final);
    QCOMPARE(int(r.png[24]), 8);
    QCOMPARE(int(r.png[25]), alfa ? 6 : 2);
    QCOMPARE(int(r.png[28]), 0);

    // The same pixels as the decoded original shrunk with the project's scaler.
    const QImage escrita = decodificar(r.png);
    QCOMPARE(escrita.size(), final);
    QImage esperada = decodificar_imagen(bytes).imagen.convertToFormat(alfa ? QImage::Format_ARGB32
                                                                            : QImage::Format_RGB32);
    if (esperada.size() != final)
        esperada = redimensionar_lanczos(esperada, final);
    QCOMPARE(escrita.convertToFormat(esperada.format()), esperada);
}

void TestFrontendPicture::undecodableBytesAreAnError()
{
    // Structurally plausible but not decodable: a JPEG whose scan stops short, a PNG cut inside
    // its data, bytes of no picture.
    const QByteArray jpeg = codificar(dibujo({200, 100}), "JPEG");
    const QByteArray gris = pngCrudo(200, 100, 8, 0);
    for (const QByteArray& bytes :
         {jpeg.left(jpeg.size() / 2), gris.left(gris.size() - 30), QByteArray("not a picture")}) {
        const ImagenFrontend r = preparar_para_frontend(bytes);
        QVERIFY(!r.ok());
        QVERIFY(r.png.isEmpty());
        QVERIFY(!r.convertida);
    }
}

void TestFrontendPicture::conversionTurnsPicturesUpright_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("final");
    QTest::addColumn<QList<QRgb>>("esquinas"); // top left, top right, bottom left, bottom right
    QTest::addColumn<QString>("descripcion");

    const QByteArray jpeg = codificar(cuadrantes(), "JPEG", 95);
    const QByteArray png = codificar(cuadrantes(), "PNG");
    const QList<QRgb> horario{AZUL, ROJO, AMARILLO, VERDE};
    const QList<QRgb> antihorario{VERDE, AMARILLO, ROJO, AZUL};
    QTest::newRow("JPEG stored sideways")
        << jpeg_con_orientacion(jpeg, 6, false) << QSize(300, 400) << horario
        << "JPEG 300×400 (es JPEG, no PNG) convertida en PNG RGB 300×400, girada según su "
           "orientación Exif";
    // Fitted by its upright size: as stored (1700×1200) it would come out 704×497.
    QTest::newRow("large JPEG fitted upright")
        << jpeg_con_orientacion(codificar(cuadrantes({1700, 1200}), "JPEG", 90), 8, true)
        << QSize(497, 704) << antihorario
        << "JPEG 1200×1700 (es JPEG, no PNG) convertida en PNG RGB 497×704, girada según su "
           "orientación Exif";
    QTest::newRow("PNG the loader takes, with eXIf")
        << png_con_orientacion(png, 6, true) << QSize(300, 400) << horario
        << "PNG 300×400 (el front-end no sigue su orientación Exif) convertida en PNG RGB "
           "300×400, girada según su orientación Exif";
}

void TestFrontendPicture::conversionTurnsPicturesUpright()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, final);
    QFETCH(QList<QRgb>, esquinas);
    QFETCH(QString, descripcion);

    const ImagenFrontend r = preparar_para_frontend(bytes);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.convertida);
    QVERIFY(r.girada);
    QCOMPARE(r.descripcion(), descripcion);
    QVERIFY(revisar_carga_frontend(r.png).carga());
    const QImage escrita = decodificar(r.png);
    QCOMPARE(escrita.size(), final);
    const QString diferencia = compara_esquinas(escrita, esquinas, 3, 12);
    QVERIFY2(diferencia.isEmpty(), qPrintable(diferencia));
}

void TestFrontendPicture::conversionGivesSrgbColours_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QRgb>>("esperados"); // the grid's cells as the PNG must hold them
    QTest::addColumn<int>("tolerancia");
    QTest::addColumn<QString>("descripcion");

    const QColorSpace adobe(QColorSpace::AdobeRgb);
    const QColorSpace prophoto(QColorSpace::ProPhotoRgb);
    // Against LittleCMS (see the fixture's script); a JPEG adds its own error, which ProPhoto's
    // wide gamut magnifies.
    QTest::newRow("Adobe RGB PNG the loader takes")
        << codificar(rejilla_de_colores(adobe), "PNG") << colores_esperados("Adobe RGB") << 3
        << "PNG 96×96 (el front-end no aplica su perfil de color) convertida en PNG RGB 96×96, "
           "colores pasados de Adobe RGB a sRGB";
    QTest::newRow("ProPhoto RGB PNG the loader takes")
        << codificar(rejilla_de_colores(prophoto), "PNG") << colores_esperados("ProPhoto RGB") << 3
        << "PNG 96×96 (el front-end no aplica su perfil de color) convertida en PNG RGB 96×96, "
           "colores pasados de ProPhoto RGB a sRGB";
    QTest::newRow("Adobe RGB JPEG")
        << codificar(rejilla_de_colores(adobe), "JPEG", 100) << colores_esperados("Adobe RGB") << 3
        << "JPEG 96×96 (es JPEG, no PNG) convertida en PNG RGB 96×96, colores pasados de Adobe "
           "RGB a sRGB";
    QTest::newRow("ProPhoto RGB JPEG")
        << codificar(rejilla_de_colores(prophoto), "JPEG", 100) << colores_esperados("ProPhoto RGB")
        << 5
        << "JPEG 96×96 (es JPEG, no PNG) convertida en PNG RGB 96×96, colores pasados de "
           "ProPhoto RGB a sRGB";
    // Turned a quarter by the JPEG reader, which hands the turned picture over without its
    // profile. The cells are expected turned the same way.
    const QList<QRgb> adobe_recta = colores_esperados("Adobe RGB");
    QImage celdas(CELDAS, CELDAS, QImage::Format_RGB32);
    for (int k = 0; k < adobe_recta.size(); ++k)
        celdas.setPixel(k % CELDAS, k / CELDAS, adobe_recta[k]);
    celdas = celdas.transformed(QTransform().rotate(90));
    QList<QRgb> adobe_girada;
    for (int k = 0; k < adobe_recta.size(); ++k)
        adobe_girada.append(celdas.pixel(k % CELDAS, k / CELDAS));
    QTest::newRow("Adobe RGB JPEG stored sideways")
        << jpeg_con_orientacion(codificar(rejilla_de_colores(adobe), "JPEG", 100), 6, false)
        << adobe_girada << 3
        << "JPEG 96×96 (es JPEG, no PNG) convertida en PNG RGB 96×96, girada según su "
           "orientación Exif, colores pasados de Adobe RGB a sRGB";
    QTest::newRow("PNG with gAMA 1/1.8")
        << png_con_fragmento(codificar(rejilla_de_colores({}), "PNG"), "gAMA", be32(55556))
        << colores_de_gamma(1.8) << 3
        << "PNG 96×96 (el front-end no aplica su perfil de color) convertida en PNG RGB 96×96, "
           "colores pasados de RGB de gamma 1.80 a sRGB";
    // Converted because it is a JPEG; its pixels as stored, and the line says so.
    QTest::newRow("JPEG with a CMYK profile")
        << jpeg_con_perfil(codificar(rejilla_de_colores({}), "JPEG", 100), perfil_cmyk())
        << colores_guardados() << 2
        << "JPEG 96×96 (es JPEG, no PNG) convertida en PNG RGB 96×96, sin aplicar su perfil de "
           "color (no es RGB o no se puede leer)";
}

void TestFrontendPicture::conversionGivesSrgbColours()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QRgb>, esperados);
    QFETCH(int, tolerancia);
    QFETCH(QString, descripcion);

    const ImagenFrontend r = preparar_para_frontend(bytes);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.convertida);
    QCOMPARE(r.descripcion(), descripcion);
    // The written PNG carries no colour chunks: the console would ignore them, and what reads
    // it on a computer must take it for the sRGB it is.
    const FragmentosPng fragmentos = leer_fragmentos_png(r.png);
    QVERIFY(!fragmentos.iccp && !fragmentos.gama && !fragmentos.chrm);
    QVERIFY(revisar_carga_frontend(r.png).carga());
    const QString celdas = compara_celdas(decodificar(r.png), esperados, tolerancia);
    QVERIFY2(celdas.isEmpty(), qPrintable(celdas));
}

QTEST_GUILESS_MAIN(TestFrontendPicture)
#include "test_frontend_picture.moc"
