#include "picture/deflate_huffman.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

using namespace velmora;

namespace {

// qUncompress reads a zlib stream behind the length of what it holds.
QByteArray descomprimir(const QByteArray& zlib, qsizetype largo)
{
    QByteArray conLargo(4, '\0');
    qToBigEndian(static_cast<quint32>(largo), conLargo.data());
    return qUncompress(conLargo + zlib);
}

} // namespace

class TestDeflateHuffman : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
};

void TestDeflateHuffman::roundTrip_data()
{
    QTest::addColumn<QByteArray>("datos");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("one value only") << QByteArray(100'000, '\0');
    QTest::newRow("two values") << QByteArray(1000, 'a') + QByteArray(3, 'b');
    QByteArray ruido(200'000, Qt::Uninitialized);
    QRandomGenerator generador(7);
    generador.fillRange(reinterpret_cast<quint32*>(ruido.data()), ruido.size() / 4);
    QTest::newRow("noise, every value") << ruido;
    // Fibonacci counts make the deepest optimal tree: codes far over 15 bits must be cut to
    // the limit and the code kept complete.
    QByteArray sesgado;
    quint64 a = 1, b = 1;
    for (int valor = 0; valor < 26; ++valor) {
        sesgado += QByteArray(static_cast<qsizetype>(a), static_cast<char>(valor));
        const quint64 c = a + b;
        a = b;
        b = c;
    }
    QTest::newRow("Fibonacci counts") << sesgado;
    QByteArray filas;
    for (int i = 0; i < 300'000; ++i)
        filas.append(static_cast<char>((i % 7 == 0) ? 4 : (i * 31 / 97) % 5 - 2));
    QTest::newRow("small differences, like filtered rows") << filas;
}

void TestDeflateHuffman::roundTrip()
{
    QFETCH(QByteArray, datos);
    const QByteArray zlib = comprimir_solo_huffman(datos);
    QCOMPARE(descomprimir(zlib, datos.size()), datos);
    // A header that zlib takes: deflate, and a multiple of 31.
    QCOMPARE(static_cast<uchar>(zlib[0]) & 0x0F, 8);
    QCOMPARE(((static_cast<uchar>(zlib[0]) << 8) | static_cast<uchar>(zlib[1])) % 31, 0);
}

QTEST_GUILESS_MAIN(TestDeflateHuffman)
#include "test_deflate_huffman.moc"
