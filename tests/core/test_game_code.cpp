#include "core/game_code.h"
#include "core/message_queue.h"
#include "core/text_order.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <thread>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

using namespace velmora;

class TestGameCode final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizes_typed_codes_data();
    void normalizes_typed_codes();
    void finds_code_in_name_data();
    void finds_code_in_name();
    void finds_code_in_image_data();
    void finds_code_in_image();
    void image_search_agrees_with_the_pattern();
    void reads_only_the_first_two_mebibytes();
    void unreadable_image_prints_one_line_data();
    void unreadable_image_prints_one_line();
    void orders_by_code_points();
    void queue_keeps_each_producers_order();
};

void TestGameCode::normalizes_typed_codes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const QList<std::pair<const char*, const char*>> rows = {
        {"SLUS_200.62", "SLUS_200.62"},
        {"slus20062", "SLUS_200.62"},
        {"slus-200.62", "SLUS_200.62"},
        {"Slus 200 62", "SLUS_200.62"},
        {"SCES.500.51", "SCES_500.51"},
        {"SLPM-65.5.30", "SLPM_655.30"},
        {"SLUS_2006", "SLUS_20.06"},
        {"SLUS_200.623", "SLUS_2006.23"},
        {"SLUS123", "SLUS_1.23"},
        {"SLUS12", "SLUS_12"},
        {"SLUS1", "SLUS_1"},
        {"SL US 2", "SLUS_2"},
        {"12345678901", "1234_56789.01"},
        {"AB-CD-EF-GH", "ABCD_EF.GH"},
        {"SLUS", "SLUS"},
        {"sl_us", "SL_US"},
        {"a.b", "A.B"},
        {"   ", "   "},
        {"", ""},
        {"slus\t20062", "SLUS_\t200.62"},
        {"No encontrado", "NOEN_CONTRA.DO"},
    };
    for (const auto& [in, out] : rows)
        QTest::newRow(in[0] ? in : "(empty)") << QString::fromUtf8(in) << QString::fromUtf8(out);
    // Characters outside the BMP count as one character each and are never split.
    QTest::newRow("astral") << QStringLiteral("SLUS2006\U0001F3AE")
                            << QStringLiteral("SLUS_200.6\U0001F3AE");
    QTest::newRow("astral-short") << QStringLiteral("a\U0001F3AEb")
                                  << QStringLiteral("A\U0001F3AEB");
}

void TestGameCode::normalizes_typed_codes()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(formatear_codigo_juego(input), expected);
    // A code in normal form is a fixed point, so normalizing twice changes nothing more.
    if (expected.size() == 11)
        QCOMPARE(formatear_codigo_juego(expected), expected);
}

void TestGameCode::finds_code_in_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: no value
    QTest::newRow("plain") << "SLUS_200.62"
                           << "SLUS_200.62";
    QTest::newRow("lower-case") << "Game (slus_200.62)"
                                << "SLUS_200.62";
    QTest::newRow("touches letters and digits") << "XSLUS_200.625"
                                                << "SLUS_200.62";
    QTest::newRow("four digits") << "SLUS_2000.62"
                                 << "";
    QTest::newRow("leftmost of two") << "SCES_500.51 SLUS_200.62"
                                     << "SCES_500.51";
    QTest::newRow("overlapping candidates") << "SLUSS_200.62"
                                            << "LUSS_200.62";
    QTest::newRow("hyphen") << "SLUS-200.62"
                            << "";
    QTest::newRow("blank") << "SLUS 200.62"
                           << "";
    QTest::newRow("no separators") << "SLUS20062"
                                   << "";
    QTest::newRow("code with dotted name") << "SLUS_200.62.Game"
                                           << "SLUS_200.62";
    QTest::newRow("non-ASCII letter") << QStringLiteral("SLÜS_200.62") << "";
    QTest::newRow("non-ASCII digit") << QStringLiteral("SLUS_2٠0.62") << "";
    QTest::newRow("too short") << "SLUS_200.6"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestGameCode::finds_code_in_name()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const std::optional<QString> found = obtener_codigo_region_de_nombre(name);
    QCOMPARE(found.value_or(QString()), expected);
    QCOMPARE(found.has_value(), !expected.isEmpty());
}

void TestGameCode::finds_code_in_image_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lower-case bytes") << QByteArray("\0\0slus_200.62\0", 15) << "SLUS_200.62";
    QTest::newRow("high bytes around") << QByteArray("\xff\xe9SCES_500.51\xff") << "SCES_500.51";
    QTest::newRow("in the last bytes of a small image") << QByteArray(1000, '\x01') + "SLUS_200.62"
                                                        << "SLUS_200.62";
    QTest::newRow("leftmost of two") << QByteArray("__SLES_123.45__SLUS_200.62") << "SLES_123.45";
    QTest::newRow("underscore-heavy noise")
        << QByteArray("____A_B_CD_123.4_SLUS_200.62") << "SLUS_200.62";
    QTest::newRow("Latin-1 letter is no letter") << QByteArray("SL\xc9S_200.62") << "";
    QTest::newRow("cut short") << QByteArray("SLUS_200.6") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestGameCode::finds_code_in_image()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    test::Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("game.iso"), bytes));
    const std::optional<QString> found =
        obtener_codigo_region(box.path(QStringLiteral("game.iso")));
    QCOMPARE(found.value_or(QString()), expected);
    QCOMPARE(found.has_value(), !expected.isEmpty());
}

void TestGameCode::image_search_agrees_with_the_pattern()
{
    // The fast scanner against the plain regular expression, on buffers crowded with near
    // misses (underscores and dots in the right places) at every alignment.
    static const QRegularExpression oracle(QStringLiteral("[A-Z]{4}_\\d{3}\\.\\d{2}"),
                                           QRegularExpression::CaseInsensitiveOption);
    QRandomGenerator rng(42);
    const QByteArray alphabet("aZ_.09_.x\xe9\0");
    const QList<QByteArray> pieces = {"SLUS_200.62", "slus_20.062", "SLU_200.62",  "SLUS_2a0.62",
                                      "S1US_200.62", "SCES_500.5",  "_SLES_123.45"};
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int len = int(rng.bounded(400));
        while (bytes.size() < len) {
            if (rng.bounded(8) == 0)
                bytes += pieces[rng.bounded(int(pieces.size()))];
            else
                bytes += alphabet[rng.bounded(int(alphabet.size()))];
        }
        const QRegularExpressionMatch m = oracle.match(QString::fromLatin1(bytes));
        const std::optional<QString> expected =
            m.hasMatch() ? std::optional<QString>(m.captured().toUpper()) : std::nullopt;
        QCOMPARE(buscar_codigo_en_bytes(bytes), expected);
    }
}

void TestGameCode::reads_only_the_first_two_mebibytes()
{
    test::Sandbox box;
    const qint64 huge = qint64(8) * 1024 * 1024 * 1024; // sparse: takes no room on disk
    const QByteArray code("SLUS_200.62");
    // Ends exactly on the last byte read: found.
    QVERIFY(box.writeSparseFile(QStringLiteral("last.iso"), huge, {{2097141, code}}));
    QCOMPARE(obtener_codigo_region(box.path(QStringLiteral("last.iso"))),
             std::optional<QString>(QStringLiteral("SLUS_200.62")));
    // One byte later its final digit lies beyond the search, and so do codes further on.
    QVERIFY(box.writeSparseFile(QStringLiteral("beyond.iso"), huge,
                                {{2097142, code}, {4 * 1024 * 1024, code}}));
    QCOMPARE(obtener_codigo_region(box.path(QStringLiteral("beyond.iso"))), std::nullopt);
    // The image is read in slices; a code across the border of two slices is still whole.
    for (qint64 offset : {262144 - 5, 262144 - 10, 262144 - 11, 2 * 262144 - 1}) {
        QVERIFY(box.writeSparseFile(QStringLiteral("straddle.iso"), 4 * 1024 * 1024,
                                    {{offset, "SCES_500.51"}}));
        QCOMPARE(obtener_codigo_region(box.path(QStringLiteral("straddle.iso"))),
                 std::optional<QString>(QStringLiteral("SCES_500.51")));
    }
}

void TestGameCode::unreadable_image_prints_one_line_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("shownName");
    QTest::newRow("missing") << "gone/Missing Game.iso"
                             << "Missing Game.iso";
    QTest::newRow("a folder") << "Folder.iso"
                              << "Folder.iso";
#ifdef Q_OS_LINUX
    // Opens fine, then every read fails with an I/O error.
    QTest::newRow("read fails") << "/proc/self/mem"
                                << "mem";
    // Opening a named pipe would wait for a writer that never comes.
    QTest::newRow("named pipe") << "Pipe.iso"
                                << "Pipe.iso";
    QTest::newRow("device") << "/dev/zero"
                            << "zero";
#endif
}

void TestGameCode::unreadable_image_prints_one_line()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, shownName);
    test::Sandbox box;
    QVERIFY(box.makeDir(QStringLiteral("Folder.iso")));
#ifdef Q_OS_LINUX
    QCOMPARE(mkfifo(QFile::encodeName(box.path(QStringLiteral("Pipe.iso"))).constData(), 0600), 0);
#endif
    std::optional<QString> found;
    QString printed;
    {
        test::StdoutCapture capture;
        found = obtener_codigo_region(
            relativePath.startsWith(QLatin1Char('/')) ? relativePath : box.path(relativePath));
        printed = capture.text();
    }
    QCOMPARE(found, std::nullopt);
    const QString prefix = QStringLiteral("Error en lectura directa para %1: ").arg(shownName);
    QVERIFY2(printed.startsWith(prefix), qPrintable(printed));
    QVERIFY2(printed.size() > prefix.size() + 1, "the system's description follows");
    QCOMPARE(printed.count(QLatin1Char('\n')), 1);
    QVERIFY(printed.endsWith(QLatin1Char('\n')));
}

void TestGameCode::orders_by_code_points()
{
    // UTF-16 order would put U+1F3AE (a surrogate pair) before U+FF21; code points do not.
    QVERIFY(comparar_puntos_de_codigo(QStringLiteral("\uFF21"), QStringLiteral("\U0001F3AE")) < 0);
    QVERIFY(comparar_puntos_de_codigo(QStringLiteral("B"), QStringLiteral("a")) < 0);
    QVERIFY(comparar_puntos_de_codigo(QStringLiteral("a"), QStringLiteral("ab")) < 0);
    QCOMPARE(comparar_puntos_de_codigo(QStringLiteral("é"), QStringLiteral("é")), 0);
}

void TestGameCode::queue_keeps_each_producers_order()
{
    MessageQueue<std::pair<int, int>> queue;
    constexpr int producers = 4, perProducer = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.put({p, i});
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<int> next(producers, 0);
    int received = 0;
    for (std::pair<int, int> m; queue.try_get(m);) {
        QCOMPARE(m.second, next[m.first]++);
        ++received;
    }
    QCOMPARE(received, producers * perProducer);
    QVERIFY(queue.empty());
    // Nothing left: the caller's object is not touched.
    std::pair<int, int> untouched{-1, -1};
    QVERIFY(!queue.try_get(untouched));
    QCOMPARE(untouched, std::make_pair(-1, -1));
}

QTEST_GUILESS_MAIN(TestGameCode)
#include "test_game_code.moc"
