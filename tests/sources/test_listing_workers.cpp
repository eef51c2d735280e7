/*
 * Tests the two game-listing workers: one that lists a PS2 hard disk by running the hdl tool's
 * hdl_toc command, and one that lists the image files in a folder. Each worker runs synchronously,
 * puts its messages on a ColaListado and returns, and the tests then drain that queue and check
 * the order of messages: progress messages first, then one final result or error. The hard-disk
 * tests use HdlStandIn, which gives canned output and records each call, or RealHdlTool, which
 * runs the real tool on a disk image and is skipped when it gives a skip reason. Folder tests
 * build files in a Sandbox. The hdl_toc line parser, the extension splitter and the wrapper that
 * turns an exception into a final error message are also tested here.
 */
#include "core/paths.h"
#include "sources/listing_workers.h"
#include "tests/support/hdl_output.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/real_hdl_tool.h"
#include "tests/support/sandbox.h"
#include "tests/support/stdout_capture.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace velmora;

namespace {

// Takes every message the queue holds by calling try_get until it reports none. Because the
// workers have returned before this runs, this yields the whole run and leaves the queue empty for
// reuse.
QList<MensajeListado> drain(ColaListado& queue)
{
    QList<MensajeListado> all;
    for (MensajeListado m; queue.try_get(m);)
        all.append(std::move(m));
    return all;
}

// The shape every run must have: progress messages, then exactly one final message.
bool wellFormed(const QList<MensajeListado>& all)
{
    // An empty list fails too, since every run must end with a final message.
    if (all.isEmpty() || !all.last().es_final())
        return false;
    // Every message except the last must be progress, so a second final message placed earlier
    // also fails the check.
    for (int i = 0; i + 1 < all.size(); ++i) {
        if (all[i].tipo != QLatin1String("progreso"))
            return false;
    }
    return true;
}

// Keeps list order, so comparing the result checks how the games were sorted.
QStringList names(const ListaJuegos& games)
{
    QStringList out;
    for (const Juego& j : games)
        out << j.nombre;
    return out;
}

} // namespace

class TestListingWorkers final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_hdl_toc_lines_data();
    void reads_hdl_toc_lines();
    void lists_a_hard_disk();
    void lists_every_game_of_a_real_disk();
    void real_disk_lists_a_game_named_with_tab_and_accent();
    void hard_disk_listings_run_side_by_side_on_workers();
    void hard_disk_failures_become_one_error_data();
    void hard_disk_failures_become_one_error();
    void hard_disk_with_no_game_lines();
    void names_without_extension_data();
    void names_without_extension();
    void lists_a_folder_in_order_with_progress();
    void takes_codes_from_names_then_images();
    void equal_names_keep_examination_order();
    void many_equal_names_keep_the_tools_order();
    void folder_without_images();
    void folder_errors_data();
    void folder_errors();
    void unexpected_failure_still_ends_the_run();
};

// An empty expected code means leer_linea_hdl_toc must return no game. The rows pin the rules:
// upper-case type and code, size digits joined directly to KB, an unsigned number, and a flags
// field of digits joined by single plus signs.
void TestListingWorkers::reads_hdl_toc_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("code"); // empty: the line is skipped
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "DVD 4194304KB 0 x SLUS_200.62 Game Name"
                           << "SLUS_200.62"
                           << "Game Name";
    // Runs of blanks separate the fields, CD is accepted as a type, and "+" is accepted in the
    // field before the code.
    QTest::newRow("CD, several blanks") << "CD   650000KB   2   +   SCES_500.51   Other Game"
                                        << "SCES_500.51"
                                        << "Other Game";
    // With a single blank the field before the code is missing, so the line is rejected. The next
    // row shows that two blanks give an empty field, which is accepted.
    QTest::newRow("one blank, nothing before code") << "DVD 4194304KB 0 SLUS_200.62 Game Name"
                                                    << ""
                                                    << "";
    QTest::newRow("two blanks, nothing before code") << "DVD 4194304KB 0  SLUS_200.62 Game Name"
                                                     << "SLUS_200.62"
                                                     << "Game Name";
    // When several code-shaped tokens are followed by text, the last of them is the code and only
    // the text after it becomes the name.
    QTest::newRow("last code-shaped token wins")
        << "DVD 4194304KB 0 x SLUS_200.62 Game SLES_123.45 Edition"
        << "SLES_123.45"
        << "Edition";
    // A code-shaped token with nothing after it is taken as the name, not as the code.
    QTest::newRow("code-shaped name") << "DVD 4194304KB 0 x SLUS_200.62 SLES_123.45"
                                      << "SLUS_200.62"
                                      << "SLES_123.45";
    QTest::newRow("no name") << "DVD 4194304KB 0 x SLUS_200.62"
                             << ""
                             << "";
    // The code must be followed by a blank. A name glued to it rejects the line.
    QTest::newRow("no blank after code") << "DVD 4194304KB 0 x SLUS_200.62Game"
                                         << ""
                                         << "";
    QTest::newRow("blank before KB") << "DVD 4194304 KB 0 x SLUS_200.62 Game"
                                     << ""
                                     << "";
    QTest::newRow("signed number") << "DVD 4194304KB +0 x SLUS_200.62 Game"
                                   << ""
                                   << "";
    // Flags such as 1+3 or 1+2+3+4+5+6+7 are accepted. A trailing plus or a doubled plus, in the
    // rows below, rejects the line.
    QTest::newRow("combined flags") << "DVD     546KB             1+3 *u4 SCUS_972.68  Ratchet"
                                    << "SCUS_972.68"
                                    << "Ratchet";
    QTest::newRow("every flag") << "DVD     546KB   1+2+3+4+5+6+7 *u4 SLUS_203.12  Final Fantasy X"
                                << "SLUS_203.12"
                                << "Final Fantasy X";
    QTest::newRow("flag with trailing plus") << "DVD 4194304KB 1+ x SLUS_200.62 Game"
                                             << ""
                                             << "";
    QTest::newRow("flags with doubled plus") << "DVD 4194304KB 1++3 x SLUS_200.62 Game"
                                             << ""
                                             << "";
    QTest::newRow("lower-case dvd") << "dvd 4194304KB 0 x SLUS_200.62 Game"
                                    << ""
                                    << "";
    QTest::newRow("lower-case code") << "DVD 4194304KB 0 x slus_200.62 Game"
                                     << ""
                                     << "";
    // Tabs separate the fields, but a tab inside the name is kept as part of the name.
    QTest::newRow("tabs, tab in name") << "DVD\t4194304KB\t0\tx\tSLUS_200.62\tGame\tName"
                                       << "SLUS_200.62"
                                       << "Game\tName";
    QTest::newRow("tool's column layout")
        << "DVD 4194304KB               0 *u4 SLUS_200.62  Game Name"
        << "SLUS_200.62"
        << "Game Name";
    // Blanks and tabs around the line and at the end of the name are dropped. The accented name
    // comes through unchanged.
    QTest::newRow("surrounding blanks and trailing blanks in name")
        << "  CD 700000KB 12 *u4  SLPM_655.30   Nombre con acentós  \t"
        << "SLPM_655.30" << QStringLiteral("Nombre con acentós");
    // Only ASCII digits count in a code, so Arabic-Indic digits reject the line.
    QTest::newRow("non-ASCII digits in the code")
        << QStringLiteral("DVD 1KB 0 x SLUS_٢٠٠.٦٢ Juego") << ""
        << "";
    // The heading and total lines that the tool prints are not game lines.
    QTest::newRow("heading") << "type size flags dma startup name"
                             << ""
                             << "";
    QTest::newRow("total line") << "total 8388608 MB, used 8192 MB, available 196 MB"
                                << ""
                                << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestListingWorkers::reads_hdl_toc_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, code);
    QFETCH(QString, name);
    const std::optional<Juego> juego = leer_linea_hdl_toc(line);
    // A game must come back exactly when a code is expected. Games read from the hard disk never
    // carry an image path.
    QCOMPARE(juego.has_value(), !code.isEmpty());
    if (juego) {
        QCOMPARE(juego->codigo, code);
        QCOMPARE(juego->nombre, name);
        QCOMPARE(juego->ruta_iso, std::nullopt);
    }
}

void TestListingWorkers::lists_a_hard_disk()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    // A game installed without a code is shown by the tool but has no place in the table.
    tool.respond(QStringLiteral("hdl_toc"), 0,
                 test::tocOutput({{"SLUS_200.62", "zeta"},
                                  {"SCES_500.51", "Alpha", "1+3", "CD", "*m2", 650000},
                                  {"SLES_123.45", "alpha", "2", "DVD", "", 2000000},
                                  {"", "Unknown Game"}}));
    ColaListado queue;
    // Runs on this thread and fills the queue before it returns.
    trabajo_listar_juegos_hdl(tool.settings(), QStringLiteral("hdd1:"), queue);
    const QList<MensajeListado> all = drain(queue);
    QVERIFY(wellFormed(all));
    QCOMPARE(all.size(), 1); // the hard-disk listing sends no progress
    QCOMPARE(all[0].tipo, QStringLiteral("resultado"));
    // Case-insensitive, stable: Alpha and alpha keep the tool's order.
    QCOMPARE(all[0].data, (ListaJuegos{{"Alpha", "SCES_500.51", std::nullopt},
                                       {"alpha", "SLES_123.45", std::nullopt},
                                       {"zeta", "SLUS_200.62", std::nullopt}}));
    // Exactly one hdl_toc call is made, naming the disk that was passed in.
    QCOMPARE(tool.calls(), (QList<QStringList>{{"hdl_toc", "hdd1:"}}));
}

// The six games of the shared disk image, as the real tool lists them: a game with several flags,
// a CD game, a name in UTF-8 and one typed on a Spanish Windows (one Windows-1252 byte).
const ListaJuegos SEIS_JUEGOS = {
    {QStringLiteral("Final Fantasy X"), "SLUS_203.12", std::nullopt},
    {QStringLiteral("Fútbol Manager 2004"), "SLES_503.30", std::nullopt},
    {QStringLiteral("Grand Theft Auto III"), "SLUS_200.62", std::nullopt},
    {QStringLiteral("Ratchet & Clank: Going Commando"), "SCUS_972.68", std::nullopt},
    {QStringLiteral("Ridge Racer V"), "SLUS_200.02", std::nullopt},
    {QStringLiteral("Ōkami"), "SLUS_215.15", std::nullopt},
};

void TestListingWorkers::lists_every_game_of_a_real_disk()
{
    // The tests below need the real tool and its disk image, and are skipped when these cannot be
    // used.
    test::RealHdlTool real;
    if (!real.skipReason().isEmpty())
        QSKIP(qPrintable(real.skipReason()));

    ColaListado queue;
    trabajo_listar_juegos_hdl(real.settings(), real.diskImage(), queue);
    const QList<MensajeListado> all = drain(queue);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].tipo, QStringLiteral("resultado"));
    QCOMPARE(all[0].data, SEIS_JUEGOS);

    // The same bytes with the Windows tool's CR LF line ends give the same list.
    bool ok = false;
    // Takes the real tool's raw standard output for the same disk. ok reports whether the run
    // succeeded.
    QByteArray toc = real.run({QStringLiteral("hdl_toc"), real.diskImage()}, &ok);
    QVERIFY(ok);
    // Each line now ends in CR LF, so the parser must drop the CR before reading the fields. The
    // drained queue is reused for the second run.
    toc.replace("\n", "\r\n");
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), 0, toc);
    trabajo_listar_juegos_hdl(tool.settings(), QStringLiteral("hdd1:"), queue);
    const QList<MensajeListado> again = drain(queue);
    QCOMPARE(again.size(), 1);
    QCOMPARE(again[0].data, SEIS_JUEGOS);
}

void TestListingWorkers::real_disk_lists_a_game_named_with_tab_and_accent()
{
    test::RealHdlTool real;
    if (!real.skipReason().isEmpty())
        QSKIP(qPrintable(real.skipReason()));
    const QString nombre = QStringLiteral("Pro Evolution\tSoccer Ñ");
    // An empty string from installGame means the install succeeded.
    QCOMPARE(real.installGame(nombre, QStringLiteral("SLES_508.02")), QString());

    ColaListado queue;
    trabajo_listar_juegos_hdl(real.settings(), real.diskImage(), queue);
    const QList<MensajeListado> all = drain(queue);
    QCOMPARE(all.size(), 1);
    ListaJuegos esperado = SEIS_JUEGOS;
    // Index 3 follows Final Fantasy X, Fútbol Manager 2004 and Grand Theft Auto III, and comes
    // before Ratchet, because "Pro Evolution" sorts between them case-insensitively. The tab and Ñ
    // survive the tool and the parser.
    esperado.insert(3, Juego{nombre, "SLES_508.02", std::nullopt});
    QCOMPARE(all[0].data, esperado);
}

void TestListingWorkers::hard_disk_listings_run_side_by_side_on_workers()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    // One tool and one Settings value are shared by four threads. Each thread gets its own queue,
    // so any mixing of results would show up as a wrong count.
    tool.respond(QStringLiteral("hdl_toc"), 0, test::tocOutput({{"SLUS_200.62", "Game"}}), {}, 100);
    const Settings settings = tool.settings();
    constexpr int workers = 4;
    std::vector<ColaListado> queues(workers);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // The lambda takes settings and queues by reference, which holds because every thread is
        // joined before they go out of scope. It takes i by value, so each thread names a
        // different disk, hdd0: to hdd3:.
        threads.emplace_back([&settings, &queues, i] {
            trabajo_listar_juegos_hdl(settings, QStringLiteral("hdd%1:").arg(i), queues[i]);
        });
    }
    for (auto& t : threads)
        t.join();
    // Each queue holds only its own single result with one game.
    for (ColaListado& queue : queues) {
        const QList<MensajeListado> all = drain(queue);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].tipo, QStringLiteral("resultado"));
        QCOMPARE(all[0].data.size(), 1);
    }
    // The tool records one call per worker, so no listing was skipped or merged with another.
    QCOMPARE(tool.calls().size(), workers);
}

void TestListingWorkers::hard_disk_failures_become_one_error_data()
{
    QTest::addColumn<bool>("removeTool");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("detail");
    // A game line is on standard output in every row. A non-zero status still gives an error, and
    // with nothing on standard error the detail stays empty.
    QTest::newRow("exit 1, silent") << false << 1 << QByteArray() << "";
    // The trailing CR LF on standard error is trimmed from the detail.
    QTest::newRow("exit 2, message")
        << false << 2 << QByteArray("hdd7: not found\r\n") << "hdd7: not found";
    // When the tool is missing, the detail names the searched tool and the hdl_tools folder.
    QTest::newRow("no tool") << true << 0 << QByteArray()
                             << test::HERRAMIENTA_BUSCADA +
                                    QStringLiteral(" no encontrado en la carpeta 'hdl_tools'.");
}

void TestListingWorkers::hard_disk_failures_become_one_error()
{
    QFETCH(bool, removeTool);
    QFETCH(int, exitStatus);
    QFETCH(QByteArray, err);
    QFETCH(QString, detail);
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), exitStatus, test::tocLine({"SLUS_200.62", "Game"}),
                 err);
    if (removeTool)
        tool.removeTool();
    ColaListado queue;
    trabajo_listar_juegos_hdl(tool.settings(), QStringLiteral("hdd7:"), queue);
    const QList<MensajeListado> all = drain(queue);
    QVERIFY(wellFormed(all));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].tipo, QStringLiteral("error"));
    // The error message is a fixed Spanish lead-in followed by the detail.
    QCOMPARE(all[0].msg,
             QStringLiteral("No se pudo leer la lista de juegos del disco PS2.\n\nDetalle: ") +
                 detail);
}

void TestListingWorkers::hard_disk_with_no_game_lines()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    // Empty output with status 0 is a successful empty listing, not an error.
    tool.respond(QStringLiteral("hdl_toc"), 0, QByteArray());
    ColaListado queue;
    trabajo_listar_juegos_hdl(tool.settings(), QStringLiteral("hdd1:"), queue);
    const QList<MensajeListado> all = drain(queue);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].tipo, QStringLiteral("resultado"));
    QVERIFY(all[0].data.isEmpty());
}

void TestListingWorkers::names_without_extension_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("upper-case extension") << "Game.ISO"
                                          << "Game";
    QTest::newRow("inner dot") << "Game.part.iso"
                               << "Game.part";
    // Only the last extension is removed. A name made of nothing but dots keeps its extension, so
    // ".iso" stays whole, while "a..iso" loses only ".iso".
    QTest::newRow("dot only before") << ".iso"
                                     << ".iso";
    QTest::newRow("dots only before") << "..zso"
                                      << "..zso";
    QTest::newRow("dot after dot") << "a..iso"
                                   << "a.";
    QTest::newRow("code in name") << "SLUS_200.62.Game.iso"
                                  << "SLUS_200.62.Game";
}

void TestListingWorkers::names_without_extension()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QCOMPARE(separar_extension(file).first, name);
}

void TestListingWorkers::lists_a_folder_in_order_with_progress()
{
    test::Sandbox box;
    // Only the three .iso and .zso files count. notes.txt and game.iso.txt are ignored, which
    // gives three progress messages.
    for (const char* f : {"Z.iso", "a.iso", "B.zso", "notes.txt", "game.iso.txt"})
        QVERIFY(box.writeFile(QStringLiteral("DVD/") + QLatin1String(f), "no code here"));
    ColaListado queue;
    const QString dvd = box.path(QStringLiteral("DVD"));
    {
        // Captures standard output. Files without a code must print nothing.
        test::StdoutCapture quiet; // no diagnostics expected, none shown
        trabajo_listar_juegos_fs(dvd, queue);
        QCOMPARE(quiet.text(), QString());
    }
    const QList<MensajeListado> all = drain(queue);
    QVERIFY(wellFormed(all));
    QCOMPARE(all.size(), 4);
    // Examined in plain character order (capitals first), each announced before it is read.
    const QStringList announced = {"B", "Z", "a"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(all[i].tipo, QStringLiteral("progreso"));
        QCOMPARE(all[i].actual, i + 1);
        QCOMPARE(all[i].total, 3);
        QCOMPARE(all[i].nombre, announced[i]);
    }
    const ListaJuegos games = all[3].data;
    // The final list is sorted case-insensitively: a, B, Z. ruta_iso joins the folder with the
    // full file name, extension included.
    QCOMPARE(names(games), (QStringList{"a", "B", "Z"}));
    QCOMPARE(games[1].ruta_iso, std::optional<QString>(unir_ruta(dvd, QStringLiteral("B.zso"))));
    for (const Juego& j : games)
        QCOMPARE(j.codigo, QStringLiteral("No encontrado"));
}

void TestListingWorkers::takes_codes_from_names_then_images()
{
    test::Sandbox box;
    // The name holds a code: the image (which holds another) is never consulted.
    QVERIFY(box.writeFile(QStringLiteral("g/SLUS_200.62.Game.iso"), "SCES_500.51"));
    // No code in the name: the first 2 MiB of the image are searched.
    QVERIFY(box.writeSparseFile(QStringLiteral("g/Disc.iso"), 64 * 1024 * 1024,
                                {{2097141 - 11, "slus_211.13"}}));
    // A sub-folder named like an image counts by its name and cannot be read.
    QVERIFY(box.makeDir(QStringLiteral("g/old.zso")));
    ColaListado queue;
    QString printed;
    {
        test::StdoutCapture capture;
        trabajo_listar_juegos_fs(box.path(QStringLiteral("g")), queue);
        printed = capture.text();
    }
    const QList<MensajeListado> all = drain(queue);
    QVERIFY(wellFormed(all));
    const ListaJuegos games = all.last().data;
    // Case-insensitive order: Disc, old, SLUS_200.62.Game.
    QCOMPARE(names(games), (QStringList{"Disc", "old", "SLUS_200.62.Game"}));
    QCOMPARE(games[0].codigo, QStringLiteral("SLUS_211.13"));
    QCOMPARE(games[1].codigo, QStringLiteral("No encontrado"));
    QCOMPARE(games[2].codigo, QStringLiteral("SLUS_200.62"));
    QVERIFY2(printed.startsWith(QStringLiteral("Error en lectura directa para old.zso: ")),
             qPrintable(printed));
    // The folder gives the only printed line.
    QCOMPARE(printed.count(QLatin1Char('\n')), 1);
}

void TestListingWorkers::equal_names_keep_examination_order()
{
    test::Sandbox box;
    // Game.iso is examined first because 'G' sorts before 'g'. The two names are equal
    // case-insensitively, so a stable sort keeps Game ahead of game.
    QVERIFY(box.writeFile(QStringLiteral("d/game.zso"), "SLES_111.11"));
    QVERIFY(box.writeFile(QStringLiteral("d/Game.iso"), "SLUS_222.22"));
    ColaListado queue;
    trabajo_listar_juegos_fs(box.path(QStringLiteral("d")), queue);
    const ListaJuegos games = drain(queue).last().data;
    QCOMPARE(names(games), (QStringList{"Game", "game"}));
    // Game.iso supplies the code SLUS_222.22.
    QCOMPARE(games[0].codigo, QStringLiteral("SLUS_222.22"));
}

void TestListingWorkers::many_equal_names_keep_the_tools_order()
{
    // Enough records that an unstable sort would reorder some (small ranges are sorted by
    // insertion, which happens to be stable).
    QList<test::TocGame> toc;
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        // Codes run from SLUS_100.00 to SLUS_159.00, with names alternating between JUEGO and
        // juego, all equal when case is ignored.
        const QByteArray code = "SLUS_" + QByteArray::number(100 + i) + ".00";
        toc.append(test::TocGame{code, i % 2 ? "juego" : "JUEGO"});
        expected << QString::fromLatin1(code);
    }
    // Listed last by the tool but sorted first, so the sort must actually move records.
    toc.append(test::TocGame{"SCES_999.99", "A primero"});
    const QByteArray salida = test::tocOutput(toc);
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), 0, salida);
    ColaListado queue;
    trabajo_listar_juegos_hdl(tool.settings(), QStringLiteral("hdd1:"), queue);
    const ListaJuegos games = drain(queue).last().data;
    QCOMPARE(games.size(), 61);
    QCOMPARE(games[0].nombre, QStringLiteral("A primero"));
    QStringList codes;
    for (qsizetype i = 1; i < games.size(); ++i)
        codes << games[i].codigo;
    // The 60 equal names must keep the tool's order exactly.
    QCOMPARE(codes, expected);
}

void TestListingWorkers::folder_without_images()
{
    test::Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("DVD/readme.txt"), "x"));
    // Only images directly in the folder count. deeper/Game.iso sits in a sub-folder and is not
    // listed, and with no images no progress is sent.
    QVERIFY(box.writeFile(QStringLiteral("DVD/deeper/Game.iso"), "x"));
    ColaListado queue;
    trabajo_listar_juegos_fs(box.path(QStringLiteral("DVD")), queue);
    const QList<MensajeListado> all = drain(queue);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].tipo, QStringLiteral("resultado"));
    QVERIFY(all[0].data.isEmpty());
}

void TestListingWorkers::folder_errors_data()
{
    // relative is resolved inside the sandbox. message is a prefix that the error must start with.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("message"); // a prefix of the message
    // Neither E nor DVD exists. The message names only the last folder, with or without a trailing
    // separator.
    QTest::newRow("vanished") << "E/DVD"
                              << "La carpeta 'DVD' no se encontró.";
    QTest::newRow("trailing separator") << "E/DVD/"
                                        << "La carpeta 'DVD' no se encontró.";
    // A file given as the folder gives a read error with the system's reason after "Detalle: ".
    QTest::newRow("a file, not a folder") << "file.bin"
                                          << "No se pudo leer la carpeta 'file.bin'.\n\nDetalle: ";
#ifdef Q_OS_LINUX
    // A dangling symbolic link is reported as a missing folder.
    QTest::newRow("a link that leads nowhere") << "dangling"
                                               << "La carpeta 'dangling' no se encontró.";
#endif
}

void TestListingWorkers::folder_errors()
{
    QFETCH(QString, relative);
    QFETCH(QString, message);
    test::Sandbox box;
    QVERIFY(box.writeFile(QStringLiteral("file.bin"), "x"));
    // The dangling link is created for every row, and the row for it runs only on Linux.
    QVERIFY(QFile::link(box.path(QStringLiteral("nowhere")), box.path(QStringLiteral("dangling"))));
    ColaListado queue;
    trabajo_listar_juegos_fs(box.path(relative), queue);
    const QList<MensajeListado> all = drain(queue);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].tipo, QStringLiteral("error"));
    QVERIFY2(all[0].msg.startsWith(message), qPrintable(all[0].msg));
    // For a read error only a non-empty reason is required. Every other row must match its message
    // exactly.
    if (message.endsWith(QLatin1String("Detalle: ")))
        QVERIFY2(all[0].msg.size() > message.size(), "the system's reason follows");
    else
        QCOMPARE(all[0].msg, message);
}

void TestListingWorkers::unexpected_failure_still_ends_the_run()
{
    ColaListado queue;
    // The lambda queues a progress message and then throws. ejecutar_con_mensaje_final must catch
    // the exception and add a final error carrying its what() text as the detail.
    ejecutar_con_mensaje_final(queue, [&] {
        queue.put(MensajeListado::progreso(1, 2, QStringLiteral("x")));
        throw std::runtime_error("disk on fire");
    });
    const QList<MensajeListado> all = drain(queue);
    QVERIFY(wellFormed(all));
    QCOMPARE(all.last().tipo, QStringLiteral("error"));
    QCOMPARE(all.last().msg,
             QStringLiteral("Error inesperado al listar los juegos.\n\nDetalle: disk on fire"));
}

QTEST_GUILESS_MAIN(TestListingWorkers)
#include "test_listing_workers.moc"
