#include "picture/picture_check.h"
#include "picture/picture_scaling.h"
#include "tests/support/picture_fixtures.h"

#include <QTest>

using namespace velmora;
using namespace velmora::test;

class TestPictureCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeOrNot_data();
    void wholeOrNot();
    void everyPictureQtWritesIsWhole_data();
    void everyPictureQtWritesIsWhole();
    void cutPicturesQtStillDecodes_data();
    void cutPicturesQtStillDecodes();
};

void TestPictureCheck::wholeOrNot_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QString>("motivo"); // a part of the error; empty when the picture is whole
    QTest::addColumn<QSize>("tamano");   // the declared size, where the check reaches it

    const QByteArray png = codificar(dibujo({300, 200}), "PNG");
    const QByteArray jpeg = codificar(dibujo({300, 200}), "JPEG");
    QVERIFY(!png.isEmpty() && !jpeg.isEmpty());
    const QSize tam(300, 200);
    const QSize ninguno;

    QTest::newRow("PNG") << png << "" << tam;
    QTest::newRow("PNG with bytes after IEND") << png + "<html>"
                                               << "" << tam;
    QTest::newRow("PNG cut halfway") << png.left(png.size() / 2) << "IEND" << tam;
    QTest::newRow("PNG without IEND") << png.chopped(12) << "IEND" << tam;
    QTest::newRow("PNG cut inside IEND") << png.chopped(3) << "IEND" << tam;
    QTest::newRow("PNG signature alone") << FIRMA_PNG << "IEND" << ninguno;
    {
        QByteArray danado = png;
        const qsizetype idat = posicionFragmento(png, "IDAT");
        danado[idat + 8 + 10] = static_cast<char>(danado[idat + 8 + 10] ^ 0x01);
        QTest::newRow("PNG with one bit of IDAT flipped")
            << danado << "IDAT de la imagen PNG tiene un CRC" << tam;
        QByteArray crcMalo = png;
        crcMalo[crcMalo.size() - 1] = static_cast<char>(crcMalo[crcMalo.size() - 1] ^ 0x80);
        QTest::newRow("PNG with a wrong CRC on IEND")
            << crcMalo << "IEND de la imagen PNG tiene un CRC" << tam;
    }
    QTest::newRow("PNG whose first chunk is not IHDR")
        << FIRMA_PNG + fragmento("tEXt", "a b") + png.mid(8) << "IHDR" << ninguno;
    QTest::newRow("PNG without pixel data") << pngDeclarando(4, 4, false) << "IDAT" << QSize(4, 4);
    QTest::newRow("PNG claiming a chunk of 3 GB")
        << FIRMA_PNG + be32(0xC0000000u) + "IHDR" + QByteArray(20, 'x') << "longitud" << ninguno;
    QTest::newRow("PNG chunk named with digits")
        << FIRMA_PNG + fragmento("I1DR", QByteArray(13, 'x')) << "fragmento" << ninguno;
    QTest::newRow("PNG claiming 60000×60000")
        << pngDeclarando(60000, 60000) << "demasiado grande" << QSize(60000, 60000);
    QTest::newRow("PNG at the pixel limit") << pngDeclarando(8192, 4096) << "" << QSize(8192, 4096);
    QTest::newRow("PNG one row past the limit")
        << pngDeclarando(8192, 4097) << "demasiado grande" << QSize(8192, 4097);
    QTest::newRow("PNG of width 0") << pngDeclarando(0, 10) << "tamaño" << QSize(0, 10);
    {
        const qsizetype idat = posicionFragmento(png, "IDAT");
        const auto con = [&](const QByteArray& tipo, QByteArray datos, bool crc_bueno) {
            QByteArray trozo = fragmento(tipo, datos);
            if (!crc_bueno)
                trozo[trozo.size() - 1] = static_cast<char>(trozo[trozo.size() - 1] ^ 0x01);
            return png.left(idat) + trozo + png.mid(idat);
        };
        // Decoders pass over an ancillary chunk they do not know, and refuse a critical one.
        QTest::newRow("PNG with an unknown ancillary chunk") << con("abCd", "x", true) << "" << tam;
        QTest::newRow("PNG with an unknown critical chunk")
            << con("ABCD", "x", true) << "crítico desconocido (ABCD)" << tam;
        // Only a warning to a decoder, but a damaged file is not saved.
        QTest::newRow("PNG with a wrong CRC on an ancillary chunk")
            << con("tEXt", "Title", false) << "tEXt de la imagen PNG tiene un CRC" << tam;
    }

    QTest::newRow("JPEG") << jpeg << "" << tam;
    QTest::newRow("JPEG with bytes after EOI") << jpeg + QByteArray(100, '\0') << "" << tam;
    QTest::newRow("JPEG without EOI") << jpeg.chopped(2) << "EOI" << tam;
    QTest::newRow("JPEG cut halfway") << jpeg.left(jpeg.size() / 2) << "EOI" << tam;
    QTest::newRow("JPEG without a frame header") << sinSegmento(jpeg, 0xC0) << "SOF" << ninguno;
    QTest::newRow("JPEG with a frame header and no scan")
        << jpeg.left(posicionSegmento(jpeg, 0xDA)) + "\xFF\xD9"
        << "SOS" << tam;
    // Past the limit even at an eighth of its size.
    QTest::newRow("JPEG claiming 65535×65535")
        << conTamanoJpeg(jpeg, 65535, 65535) << "demasiado grande" << QSize(65535, 65535);
    // A high-resolution scan: whole, and decoded at a quarter of its size.
    QTest::newRow("JPEG of 12000×9000, over the limit but reducible")
        << conTamanoJpeg(jpeg, 12000, 9000) << "" << QSize(12000, 9000);
    QTest::newRow("JPEG of height 0") << conTamanoJpeg(jpeg, 300, 0) << "tamaño" << QSize(300, 0);
    QTest::newRow("JPEG with a second SOI") << jpeg.left(2) + jpeg << "marcador" << ninguno;
    {
        // Fill bytes may stand before any marker, restart markers inside a scan included.
        const QByteArray relleno = jpegConReinicio(3);
        const qsizetype reinicio = relleno.indexOf("\xFF\xFF\xFF\xFF\xD0");
        QTest::newRow("JPEG with a restart marker") << jpegConReinicio(0) << "" << QSize(16, 8);
        QTest::newRow("JPEG with fill bytes before a restart marker")
            << relleno << "" << QSize(16, 8);
        QTest::newRow("JPEG cut after the fill bytes before a restart marker")
            << relleno.left(reinicio + 4) << "EOI" << QSize(16, 8);
    }
    {
        // An Exif thumbnail carries its own end marker inside APP1: it must not end the picture.
        const QByteArray conExif = conMiniaturaExif(jpeg, codificar(dibujo({8, 8}), "JPEG"));
        // The start-of-image marker and the APP1 segment: all but the main picture's own bytes.
        const qsizetype finMiniatura = conExif.size() - (jpeg.size() - 2);
        QTest::newRow("JPEG with an Exif thumbnail") << conExif << "" << tam;
        QTest::newRow("JPEG cut right after its Exif thumbnail")
            << conExif.left(finMiniatura) << "EOI" << ninguno;
    }

    const QByteArray animado = gif();
    QTest::newRow("GIF") << animado << "" << QSize(3, 2);
    QTest::newRow("GIF87a") << "GIF87a" + animado.mid(6) << "" << QSize(3, 2);
    QTest::newRow("GIF with bytes after the trailer") << animado + "junk"
                                                      << "" << QSize(3, 2);
    QTest::newRow("GIF without its trailer") << animado.chopped(1) << "0x3B" << QSize(3, 2);
    QTest::newRow("GIF cut inside a sub-block") << animado.chopped(5) << "0x3B" << QSize(3, 2);
    QTest::newRow("GIF cut in its screen descriptor") << animado.left(10) << "0x3B" << ninguno;
    QTest::newRow("GIF with no image") << animado.left(19) + ";"
                                       << "ninguna imagen" << QSize(3, 2);
    QTest::newRow("GIF with an unknown block")
        << animado.left(19) + "\x99" + animado.mid(19) << "0x99" << QSize(3, 2);
    QTest::newRow("GIF claiming 65535×65535")
        << gif(65535, 65535) << "demasiado grande" << QSize(65535, 65535);
    QTest::newRow("GIF of width 0") << gif(0, 2) << "tamaño" << QSize(0, 2);

    QTest::newRow("empty") << QByteArray() << "0 bytes" << ninguno;
    QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html><html><body>Busy</body></html>")
                               << "PNG, JPEG ni GIF" << ninguno;
    QTest::newRow("BMP") << codificar(dibujo({30, 20}), "BMP") << "PNG, JPEG ni GIF" << ninguno;
}

void TestPictureCheck::wholeOrNot()
{
    QFETCH(QByteArray, datos);
    QFETCH(QString, motivo);
    QFETCH(QSize, tamano);

    const RevisionImagen r = revisar_imagen_completa(datos);
    if (motivo.isEmpty()) {
        QVERIFY2(r.ok(), qPrintable(r.error));
    } else {
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains(motivo), qPrintable(r.error));
    }
    QCOMPARE(r.tamano, tamano);
    QCOMPARE(r.demasiado_grande,
             tamano.isValid() && qint64{tamano.width()} * tamano.height() > MAX_PIXELES_IMAGEN);
}

// What Qt's own encoders write, in the variants they offer, passes; and everything that passes
// here the decoder reads.
void TestPictureCheck::everyPictureQtWritesIsWhole_data()
{
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QByteArray>("formato");

    for (const QSize tamano : {QSize(1, 1), QSize(17, 9), QSize(640, 480)}) {
        const QImage color = dibujo(tamano);
        const QByteArray nombre =
            QByteArray::number(tamano.width()) + "x" + QByteArray::number(tamano.height());
        QTest::newRow(("PNG " + nombre).constData())
            << codificar(color, "PNG") << QByteArray("png");
        QTest::newRow(("PNG with alpha " + nombre).constData())
            << codificar(dibujo(tamano, QImage::Format_ARGB32), "PNG") << QByteArray("png");
        QTest::newRow(("PNG grey " + nombre).constData())
            << codificar(color.convertToFormat(QImage::Format_Grayscale8), "PNG")
            << QByteArray("png");
        QTest::newRow(("PNG indexed " + nombre).constData())
            << codificar(color.convertToFormat(QImage::Format_Indexed8), "PNG")
            << QByteArray("png");
        for (const int calidad : {5, 75, 100}) {
            QTest::newRow(("JPEG " + nombre + " q" + QByteArray::number(calidad)).constData())
                << codificar(color, "JPEG", calidad) << QByteArray("jpeg");
        }
        QTest::newRow(("JPEG progressive " + nombre).constData())
            << codificar(color, "JPEG", 75, true) << QByteArray("jpeg");
        QTest::newRow(("JPEG grey " + nombre).constData())
            << codificar(color.convertToFormat(QImage::Format_Grayscale8), "JPEG")
            << QByteArray("jpeg");
    }
    QTest::newRow("GIF made by hand") << gif() << QByteArray("gif");
}

void TestPictureCheck::everyPictureQtWritesIsWhole()
{
    QFETCH(QByteArray, datos);
    QFETCH(QByteArray, formato);

    QVERIFY(!datos.isEmpty());
    const RevisionImagen r = revisar_imagen_completa(datos);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.formato, formato);
    const ImagenDecodificada decodificada = decodificar_imagen(datos);
    QVERIFY2(decodificada.ok(), qPrintable(decodificada.error));
    QCOMPARE(r.tamano, decodificada.imagen.size());
}

// Why the check is ours: Qt's readers hand over a picture cut short as a picture (libjpeg fills
// the missing rows with grey and only warns), and a saved cover cut in half is worse than the
// old one. Each cut here must be refused; whether this Qt still decodes it is reported, and the
// day it decodes none the check could lean on Qt's readers instead.
void TestPictureCheck::cutPicturesQtStillDecodes_data()
{
    QTest::addColumn<QByteArray>("cortada");
    const QImage color = dibujo(QSize(320, 240));
    for (const char* formato : {"JPEG", "PNG"}) {
        const QByteArray entera = codificar(color, formato, 90);
        for (const int cuartos : {2, 3}) {
            const QByteArray nombre = QByteArray(formato) + " cut after " +
                                      QByteArray::number(cuartos) + "/4 of its bytes";
            QTest::newRow(nombre.constData()) << entera.left(entera.size() * cuartos / 4);
        }
    }
}

void TestPictureCheck::cutPicturesQtStillDecodes()
{
    QFETCH(QByteArray, cortada);
    QVERIFY(!revisar_imagen_completa(cortada).ok());
    const QImage deQt = QImage::fromData(cortada);
    qInfo("Qt %s: %s", QT_VERSION_STR,
          deQt.isNull() ? "refuses it as well" : "decodes it as a whole picture");
}

QTEST_GUILESS_MAIN(TestPictureCheck)
#include "test_picture_check.moc"
