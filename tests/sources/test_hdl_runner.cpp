#include "sources/hdl_runner.h"
#include "tests/support/hdl_output.h"
#include "tests/support/hdl_stand_in.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace velmora;

class TestHdlRunner final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void turns_every_outcome_into_a_pair_data();
    void turns_every_outcome_into_a_pair();
    void passes_arguments_without_a_shell();
    void crashed_tool_gives_its_error_output();
    void kills_a_tool_that_hangs();
    void reads_what_is_written_after_the_tool_ended_data();
    void reads_what_is_written_after_the_tool_ended();
    void missing_tool_is_not_started();
    void tool_that_cannot_start();
    void finds_the_tool_by_its_names_data();
    void finds_the_tool_by_its_names();
    void decodes_like_the_tool_meant_data();
    void decodes_like_the_tool_meant();
};

void TestHdlRunner::turns_every_outcome_into_a_pair_data()
{
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<QString>("text"); // the output when present, else the error

    QTest::newRow("success keeps stdout, drops stderr")
        << 0 << QByteArray("hdd1: formatted\r\n") << QByteArray("warning\n") << true
        << "hdd1: formatted\n";
    QTest::newRow("success with nothing written is present and empty")
        << 0 << QByteArray() << QByteArray() << true << "";
    QTest::newRow("failure gives trimmed stderr, drops stdout")
        << 1 << QByteArray("partial list\n") << QByteArray("  \thdd9: no such device\r\n\n")
        << false << "hdd9: no such device";
    QTest::newRow("failure with empty stderr gives an empty error")
        << 1 << QByteArray() << QByteArray() << false << "";
    QTest::newRow("other exit status")
        << 255 << QByteArray() << QByteArray("fatal") << false << "fatal";
    QTest::newRow("Windows-1252 byte is its letter")
        << 0 << QByteArray("Pok\xe9mon\n") << QByteArray() << true << QStringLiteral("Pokémon\n");
    QTest::newRow("error text is decoded the same way")
        << 3 << QByteArray() << QByteArray("caf\xe9\rl\xc3\xadnea\r\n") << false
        << QStringLiteral("café\nlínea");
    QTest::newRow("byte-order mark kept, invalid byte inside CR LF is a line of its own")
        << 0 << QByteArray("\xef\xbb\xbfhdd1:\r\xff\nhdd2:\r\n") << QByteArray() << true
        << QStringLiteral("\uFEFFhdd1:\nÿ\nhdd2:\n");
}

void TestHdlRunner::turns_every_outcome_into_a_pair()
{
    QFETCH(int, exitStatus);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, hasOutput);
    QFETCH(QString, text);

    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("query"), exitStatus, out, err);
    const ResultadoHdl r = run_hdl_command(tool.settings(), {QStringLiteral("query")});
    QCOMPARE(r.salida.has_value(), hasOutput);
    QCOMPARE(r.error.has_value(), !hasOutput);
    QCOMPARE(hasOutput ? *r.salida : *r.error, text);
}

void TestHdlRunner::passes_arguments_without_a_shell()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), 0, "ok");
    const QStringList args = {QStringLiteral("hdl_toc"),
                              QStringLiteral("hdd1: ; echo $HOME \"x\" `id` *")};
    QCOMPARE(run_hdl_command(tool.settings(), args).salida, std::optional<QString>("ok"));
    QCOMPARE(tool.calls(), QList<QStringList>{args});
}

void TestHdlRunner::crashed_tool_gives_its_error_output()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), 0, test::tocOutput({{"SLUS_200.62", "Game"}}),
                 "hdd1: read error at sector 42\n");
    tool.crashAfterWriting(QStringLiteral("hdl_toc"));
    const ResultadoHdl r =
        run_hdl_command(tool.settings(), {QStringLiteral("hdl_toc"), QStringLiteral("hdd1:")});
    QCOMPARE(r.salida, std::nullopt);
    QCOMPARE(r.error, std::optional<QString>(QStringLiteral("hdd1: read error at sector 42")));
}

void TestHdlRunner::kills_a_tool_that_hangs()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("query"), 0, "too late", {}, 30000);
    Settings settings = tool.settings();
    settings.hdl_timeout = std::chrono::milliseconds(300);

    QElapsedTimer clock;
    clock.start();
    const ResultadoHdl r = run_hdl_command(settings, {QStringLiteral("query")});
    QCOMPARE(r.salida, std::nullopt);
    QCOMPARE(r.error, std::optional<QString>(
                          QStringLiteral("El comando HDL.EXE tardó demasiado en responder.")));
    // The tool was killed rather than waited for: it would have slept for 30 s.
    QVERIFY(clock.elapsed() < 15000);
}

void TestHdlRunner::reads_what_is_written_after_the_tool_ended_data()
{
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<int>("lateDelayMs");
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<QString>("text"); // the output when present, else the error

    // The tool writes "early", leaves a process behind and ends; that process writes "late".
    QTest::newRow("success: late output joins the early")
        << 0 << 300 << true << QStringLiteral("early\nlate\n");
    QTest::newRow("failure: late error text joins the early")
        << 2 << 300 << false << QStringLiteral("early error\nlate error");
    QTest::newRow("streams held open past the time limit") << 0 << 6000 << false
                                                           << QStringLiteral("El comando HDL.EXE "
                                                                             "tardó demasiado en "
                                                                             "responder.");
}

void TestHdlRunner::reads_what_is_written_after_the_tool_ended()
{
#ifdef Q_OS_UNIX
    QFETCH(int, exitStatus);
    QFETCH(int, lateDelayMs);
    QFETCH(bool, hasOutput);
    QFETCH(QString, text);

    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("hdl_toc"), exitStatus, "early\n", "early error\n");
    tool.writeAfterEnding(QStringLiteral("hdl_toc"), "late\n", "late error\n", lateDelayMs);
    Settings settings = tool.settings();
    settings.hdl_timeout = std::chrono::milliseconds(2000);

    const ResultadoHdl r = run_hdl_command(settings, {QStringLiteral("hdl_toc")});
    QCOMPARE(r.salida.has_value(), hasOutput);
    QCOMPARE(hasOutput ? *r.salida : *r.error, text);
#else
    QSKIP("the stand-in leaves a process behind on POSIX only");
#endif
}

void TestHdlRunner::missing_tool_is_not_started()
{
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.removeTool();
    const ResultadoHdl r = run_hdl_command(tool.settings(), {QStringLiteral("query")});
    QCOMPARE(r.salida, std::nullopt);
    // The text names the file looked for, the platform's own name when neither is there.
    QCOMPARE(r.error, std::optional<QString>(test::HERRAMIENTA_BUSCADA +
                                             QStringLiteral(" no encontrado en la carpeta "
                                                            "'hdl_tools'.")));
}

void TestHdlRunner::tool_that_cannot_start()
{
    // A file that is there but is no program: the text names that file, the stand-in's HDL.EXE
    // or, where the tool's own build has a name of its own, that one.
    QStringList nombres = {QStringLiteral("HDL.EXE")};
    if (test::HERRAMIENTA_BUSCADA != nombres.first())
        nombres.append(test::HERRAMIENTA_BUSCADA);
    for (const QString& nombre : std::as_const(nombres)) {
        test::HdlStandIn tool;
        QVERIFY(tool.valid());
        tool.removeTool();
        QFile exe(tool.resourceFolder() + QStringLiteral("/hdl_tools/") + nombre);
        QVERIFY(exe.open(QIODevice::WriteOnly | QIODevice::Truncate));
        exe.write("not a program");
        exe.close();
        QVERIFY(exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const ResultadoHdl r = run_hdl_command(tool.settings(), {QStringLiteral("query")});
        QCOMPARE(r.salida, std::nullopt);
        const QString inicio = QStringLiteral("Error inesperado al ejecutar %1: ").arg(nombre);
        QVERIFY2(r.error->startsWith(inicio), qPrintable(*r.error));
        QVERIFY(r.error->size() > inicio.size());
    }
}

void TestHdlRunner::finds_the_tool_by_its_names_data()
{
    QTest::addColumn<QStringList>("present"); // files in hdl_tools
    QTest::addColumn<QString>("used");        // the one that runs; empty: none
#ifdef Q_OS_WIN
    QTest::newRow("HDL.EXE") << QStringList{"HDL.EXE"} << "HDL.EXE";
    QTest::newRow("the Linux build's name is not the Windows tool")
        << QStringList{"hdl_dump"} << "";
#else
    QTest::newRow("the Linux build") << QStringList{"hdl_dump"} << "hdl_dump";
    QTest::newRow("HDL.EXE alone still serves") << QStringList{"HDL.EXE"} << "HDL.EXE";
    QTest::newRow("both: the Linux build") << QStringList{"HDL.EXE", "hdl_dump"} << "hdl_dump";
#endif
    QTest::newRow("neither") << QStringList{} << "";
}

void TestHdlRunner::finds_the_tool_by_its_names()
{
    QFETCH(QStringList, present);
    QFETCH(QString, used);
    test::HdlStandIn tool;
    QVERIFY(tool.valid());
    tool.respond(QStringLiteral("query"), 0, "ok");
    const QString folder = QFileInfo(tool.exePath()).absolutePath();
    QVERIFY(QFile::rename(tool.exePath(), folder + QStringLiteral("/stand-in")));
    for (const QString& name : present)
        QVERIFY(
            QFile::copy(folder + QStringLiteral("/stand-in"), folder + QLatin1Char('/') + name));

    QCOMPARE(herramienta_hdl_presente(tool.settings()), !used.isEmpty());
    if (!used.isEmpty()) {
        QCOMPARE(QFileInfo(hdl_exe_path(tool.settings())).fileName(), used);
        QCOMPARE(run_hdl_command(tool.settings(), {QStringLiteral("query")}).salida,
                 std::optional<QString>(QStringLiteral("ok")));
    }
}

void TestHdlRunner::decodes_like_the_tool_meant_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF and lone CR") << QByteArray("a\r\nb\rc\n\r\n") << "a\nb\nc\n\n";
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << "a\n\nb";
    QTest::newRow("valid multi-byte kept")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae") << QStringLiteral("é€\U0001F3AE");
    // Bytes outside a valid sequence are read as Windows-1252, one character each.
    QTest::newRow("Windows-1252 name")
        << QByteArray("Pok\xe9mon F\xfatbol") << QStringLiteral("Pokémon Fútbol");
    QTest::newRow("valid UTF-8 stays UTF-8") << QByteArray("\xc5\x8c"
                                                           "kami")
                                             << QStringLiteral("Ōkami");
    QTest::newRow("truncated sequence before ASCII")
        << QByteArray("x\xe2\x82y") << QStringLiteral("x\u00E2\u201Ay");
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbfz") << QStringLiteral("€¿z");
    QTest::newRow("five undefined bytes as C1 controls")
        << QByteArray("\x81\x8d\x8f\x90\x9d") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf/") << QStringLiteral("À¯/");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80!") << QStringLiteral("\u00ED\u00A0\u20AC!");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80?") << QStringLiteral("\u00F4\u0090\u20AC\u20AC?");
    QTest::newRow("cut at the end")
        << QByteArray("ok\xf0\x9f\x8e") << QStringLiteral("ok\u00F0\u0178\u017D");
    QTest::newRow("encoded U+FFFD is a character")
        << QByteArray("\xef\xbf\xbd") << QStringLiteral("\uFFFD");
    QTest::newRow("invalid byte between CR and LF")
        << QByteArray("a\r\xff\nb") << QStringLiteral("a\nÿ\nb");
    QTest::newRow("cut sequence between CR and LF")
        << QByteArray("a\r\xe2\x82\nb\r\xc3\r\n") << QStringLiteral("a\n\u00E2\u201A\nb\n\u00C3\n");
    QTest::newRow("byte-order mark kept where it stands") << QByteArray("\xef\xbb\xbf"
                                                                        "a\xef\xbb\xbf")
                                                          << QStringLiteral("\uFEFFa\uFEFF");
}

void TestHdlRunner::decodes_like_the_tool_meant()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodificar_salida_hdl(bytes), text);
}

QTEST_GUILESS_MAIN(TestHdlRunner)
#include "test_hdl_runner.moc"
