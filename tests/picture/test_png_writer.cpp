#include "picture/picture_check.h"
#include "picture/png_writer.h"
#include "bench/png_art.h"

#include <QImage>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <cstring>

#include <zlib.h>

using namespace velmora;

namespace {

struct Fragmento
{
    QByteArray tipo;
    QByteArray datos;
};

// The chunks of a PNG, in order; empty when they do not add up to the file.
QList<Fragmento> fragmentos(const QByteArray& png)
{
    QList<Fragmento> lista;
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const quint32 largo = qFromBigEndian<quint32>(png.constData() + pos);
        if (pos + 12 + qsizetype(largo) > png.size())
            return {};
        lista.append({png.mid(pos + 4, 4), png.mid(pos + 8, largo)});
        pos += 12 + largo;
    }
    return pos == png.size() ? lista : QList<Fragmento>();
}

// The IDAT's bytes inflated: each row's filter type and its filtered bytes.
QByteArray inflar(const QByteArray& zlib, qsizetype esperado)
{
    QByteArray salida(esperado + 1, '\0');
    uLongf largo = uLongf(salida.size());
    if (uncompress(reinterpret_cast<Bytef*>(salida.data()), &largo,
                   reinterpret_cast<const Bytef*>(zlib.constData()), uLong(zlib.size())) != Z_OK)
        return {};
    salida.resize(qsizetype(largo));
    return salida;
}

// A picture half drawn (flat bands) and half photograph, row by row, so that one PNG has rows
// of both kinds.
QImage mitad_y_mitad()
{
    QImage imagen = bench::foto(QSize(200, 120), 7);
    for (int y = 0; y < imagen.height(); y += 2)
        for (int x = 0; x < imagen.width(); ++x)
            imagen.setPixel(x, y, qRgb(40, 90 + y, 200));
    return imagen;
}

// Alpha of every value over a photograph, straight (not premultiplied) when written.
QImage foto_translucida()
{
    QImage imagen = bench::foto(QSize(257, 64), 5).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < imagen.height(); ++y)
        for (int x = 0; x < imagen.width(); ++x) {
            const QRgb p = imagen.pixel(x, y);
            imagen.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), x % 256));
        }
    return imagen;
}

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBackPixelForPixel_data();
    void readsBackPixelForPixel();
    void everyRowFilterIsUsedAcrossTheArt();
    void nullPictureGivesNothing();
};

// Drawn art (most of its pixels repeat their left neighbour) with one row made for each filter
// to win: a row of noise, the same row again (Up), a ramp over it (Sub), and a row that is the
// average of its left and upper neighbours (Average).
QImage arte_de_filtros()
{
    QImage imagen(300, 40, QImage::Format_RGB888);
    imagen.fill(QColor(30, 60, 90));
    auto* ruido = imagen.scanLine(25);
    for (int i = 0; i < 300 * 3; ++i)
        ruido[i] = static_cast<uchar>((i * 2654435761u) >> 24);
    std::memcpy(imagen.scanLine(26), ruido, 300 * 3);
    auto* rampa = imagen.scanLine(27);
    for (int x = 0; x < 300; ++x) {
        rampa[3 * x] = static_cast<uchar>(x * 5);
        rampa[3 * x + 1] = static_cast<uchar>(x * 7);
        rampa[3 * x + 2] = static_cast<uchar>(x * 11);
    }
    auto* media = imagen.scanLine(28);
    media[0] = 200;
    media[1] = 10;
    media[2] = 99;
    for (int i = 3; i < 300 * 3; ++i)
        media[i] = static_cast<uchar>((media[i - 3] + rampa[i]) >> 1);
    return imagen;
}

void TestPngWriter::readsBackPixelForPixel_data()
{
    QTest::addColumn<QImage>("imagen");
    QTest::addColumn<bool>("alfa");

    for (const bench::ArteDePrueba& a : bench::arte_de_prueba())
        QTest::newRow(a.nombre) << a.imagen << a.con_alfa;
    QTest::newRow("logo written without its alpha") << bench::logo_con_alfa() << false;
    QTest::newRow("photo rows between flat rows") << mitad_y_mitad() << false;
    QTest::newRow("translucent photo, every alpha") << foto_translucida() << true;
    QTest::newRow("1x1 RGB") << bench::foto(QSize(1, 1), 1) << false;
    QTest::newRow("1x1 RGBA") << bench::logo_con_alfa().copy(150, 150, 1, 1) << true;
    QTest::newRow("column 1x300") << bench::foto(QSize(1, 300), 4) << false;
    QTest::newRow("row 1024x1") << bench::foto(QSize(1024, 1), 4) << false;
    QImage un_color(64, 64, QImage::Format_RGB32);
    un_color.fill(QColor(12, 200, 77));
    QTest::newRow("flat, one colour") << un_color << false;
    QTest::newRow("one row for each filter") << arte_de_filtros() << false;
}

void TestPngWriter::readsBackPixelForPixel()
{
    QFETCH(QImage, imagen);
    QFETCH(bool, alfa);

    const QByteArray png = codificar_png(imagen, alfa);
    QVERIFY(!png.isEmpty());
    // Whole, every CRC right, and nothing but IHDR, IDAT and IEND.
    const RevisionImagen revision = revisar_imagen_completa(png);
    QVERIFY2(revision.ok(), qPrintable(revision.error));
    const QList<Fragmento> lista = fragmentos(png);
    QCOMPARE(lista.size(), 3);
    QCOMPARE(lista[0].tipo, QByteArray("IHDR"));
    QCOMPARE(lista[1].tipo, QByteArray("IDAT"));
    QCOMPARE(lista[2].tipo, QByteArray("IEND"));
    const QByteArray& ihdr = lista[0].datos;
    QCOMPARE(qFromBigEndian<quint32>(ihdr.constData()), quint32(imagen.width()));
    QCOMPARE(qFromBigEndian<quint32>(ihdr.constData() + 4), quint32(imagen.height()));
    QCOMPARE(int(ihdr[8]), 8);
    QCOMPARE(int(ihdr[9]), alfa ? 6 : 2);
    QCOMPARE(ihdr.mid(10), QByteArray(3, '\0'));

    const QImage leida = QImage::fromData(png, "PNG");
    QCOMPARE(leida.size(), imagen.size());
    const QImage::Format formato = alfa ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QCOMPARE(leida.convertToFormat(formato), imagen.convertToFormat(formato));
}

void TestPngWriter::everyRowFilterIsUsedAcrossTheArt()
{
    // Pixels read back right prove a filter only where it is chosen: across drawn and
    // photographic art each of the five is, so each is proven by the test above.
    QSet<int> usados;
    std::vector<bench::ArteDePrueba> arte = bench::arte_de_prueba();
    arte.push_back({"one row for each filter", arte_de_filtros(), false});
    for (const bench::ArteDePrueba& a : std::as_const(arte)) {
        const QByteArray png = codificar_png(a.imagen, a.con_alfa);
        const qsizetype bytes_fila = qsizetype(a.imagen.width()) * (a.con_alfa ? 4 : 3);
        const QByteArray filas = inflar(fragmentos(png).value(1).datos,
                                        (bytes_fila + 1) * a.imagen.height());
        QCOMPARE(filas.size(), (bytes_fila + 1) * a.imagen.height());
        for (qsizetype pos = 0; pos < filas.size(); pos += bytes_fila + 1)
            usados.insert(filas[pos]);
    }
    QCOMPARE(usados, (QSet<int>{0, 1, 2, 3, 4}));
}

void TestPngWriter::nullPictureGivesNothing()
{
    QVERIFY(codificar_png(QImage(), false).isEmpty());
    QVERIFY(codificar_png(QImage(), true).isEmpty());
}

QTEST_MAIN(TestPngWriter)
#include "test_png_writer.moc"
