/*
 * Tests the startup checks against a FakePlatform, which records each command line it is asked to
 * run and answers from a queue of results, in order. An answer holds an exit status, or none
 * together with a reason when the command could not be started. The firewall tests compare the
 * netsh command lines that were run, the text printed to standard output and the warning flag
 * returned by configurar_firewall. The admin check and the hdl tool presence check are covered
 * too.
 */
#include "sources/hdl_runner.h"
#include "sources/startup_checks.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace velmora;
using velmora::test::FakePlatform;
using Respuesta = FakePlatform::RunAnswer;

Q_DECLARE_METATYPE(QList<FakePlatform::RunAnswer>)

namespace {

// The path holds spaces and parentheses, and it appears quoted inside ANADIR.
const QString EXE = QStringLiteral("C:\\Program Files (x86)\\Velmora\\Velmora For PS2.exe");
const QString COMPROBAR =
    QStringLiteral("netsh advfirewall firewall show rule name=\"Velmora For PS2\"");
const QString ANADIR = QStringLiteral(
    "netsh advfirewall firewall add rule name=\"Velmora For PS2\" dir=out action=allow "
    "program=\"C:\\Program Files (x86)\\Velmora\\Velmora For PS2.exe\" enable=yes");
const QString YA_EXISTE = QStringLiteral("La regla de Firewall ya existe.\n");
const QString ANADIENDO = QStringLiteral("Añadiendo regla de Firewall para Velmora For PS2...\n");
const QString ANADIDA = QStringLiteral("Regla de Firewall añadida correctamente.\n");
const QString FALLO =
    QStringLiteral("No se pudo configurar la regla de firewall automáticamente: ");

} // namespace

class TestStartupChecks final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builds_the_exact_command_lines();
    void firewall_rule_data();
    void firewall_rule();
    void no_firewall_step_without_firewall_rules();
    void admin_check_comes_from_the_platform();
    void hdl_tool_presence();
};

void TestStartupChecks::builds_the_exact_command_lines()
{
    QCOMPARE(comando_comprobar_regla_firewall(), COMPROBAR);
    QCOMPARE(comando_anadir_regla_firewall(EXE), ANADIR);
    // A path with a percent sign or %1 in it is taken literally, not as a placeholder.
    QCOMPARE(comando_anadir_regla_firewall(QStringLiteral("D:\\100%1 %2\\v.exe")),
             QStringLiteral("netsh advfirewall firewall add rule name=\"Velmora For PS2\" dir=out "
                            "action=allow program=\"D:\\100%1 %2\\v.exe\" enable=yes"));
}

void TestStartupChecks::firewall_rule_data()
{
    QTest::addColumn<QString>("exe");
    // Each answer is consumed by the next command the platform runs.
    QTest::addColumn<QList<Respuesta>>("respuestas");
    QTest::addColumn<QStringList>("comandos");
    QTest::addColumn<QString>("impreso");
    // aviso is what configurar_firewall returns, true when a warning is due.
    QTest::addColumn<bool>("aviso");

    // Status 0 from the check means the rule exists, so no add command runs.
    QTest::newRow("rule present") << EXE << QList<Respuesta>{{0, {}}} << QStringList{COMPROBAR}
                                  << YA_EXISTE << false;
    QTest::newRow("rule added") << EXE << QList<Respuesta>{{1, {}}, {0, {}}}
                                << QStringList{COMPROBAR, ANADIR} << ANADIENDO + ANADIDA << false;
    // Any non-zero status, including -1, makes the code add the rule.
    QTest::newRow("any non-zero check status means missing")
        << EXE << QList<Respuesta>{{-1, {}}, {0, {}}} << QStringList{COMPROBAR, ANADIR}
        << ANADIENDO + ANADIDA << false;
    // A check that cannot be started gives up at once, printing the platform's reason and
    // returning a warning.
    QTest::newRow("netsh cannot be started")
        << EXE << QList<Respuesta>{{std::nullopt, QStringLiteral("CreateProcessW: file not found")}}
        << QStringList{COMPROBAR} << FALLO + "CreateProcessW: file not found\n"
        << true;
    // A failing add prints the full command line and its exit status.
    QTest::newRow("add fails") << EXE << QList<Respuesta>{{1, {}}, {1, {}}}
                               << QStringList{COMPROBAR, ANADIR}
                               << ANADIENDO + FALLO + "el comando '" + ANADIR +
                                      "' terminó con el estado 1\n"
                               << true;
    QTest::newRow("add cannot be started")
        << EXE << QList<Respuesta>{{1, {}}, {std::nullopt, QStringLiteral("access denied")}}
        << QStringList{COMPROBAR, ANADIR} << ANADIENDO + FALLO + "access denied\n"
        << true;
    // Without its own path the rule would allow some other program, or none; nothing is run.
    QTest::newRow("own path unknown") << QString() << QList<Respuesta>{} << QStringList{}
                                      << FALLO + "no se pudo obtener la ruta del ejecutable\n"
                                      << true;
}

void TestStartupChecks::firewall_rule()
{
    QFETCH(QString, exe);
    QFETCH(QList<Respuesta>, respuestas);
    QFETCH(QStringList, comandos);
    QFETCH(QString, impreso);
    QFETCH(bool, aviso);
    FakePlatform platform;
    platform.setExecutablePath(exe);
    for (const Respuesta& r : respuestas)
        platform.queueRun(r);

    bool aviso_debido = false;
    QString salida;
    {
        velmora::test::StdoutCapture captura;
        // Printed text is captured so that it can be compared exactly.
        aviso_debido = configurar_firewall(platform);
        salida = captura.text();
    }
    QCOMPARE(platform.commandLines(), comandos);
    QCOMPARE(salida, impreso);
    QCOMPARE(aviso_debido, aviso);
}

void TestStartupChecks::no_firewall_step_without_firewall_rules()
{
    FakePlatform fake;
    fake.setFirewall(false);
    // This answer would be taken if anything ran, so the empty command list below proves that
    // nothing did.
    fake.queueRun({std::nullopt, QStringLiteral("must not run")});
    velmora::test::StdoutCapture captura;
    QVERIFY(!configurar_firewall(fake));
    QCOMPARE(fake.commandLines(), QStringList{});

#ifndef Q_OS_WIN
    // The real Linux platform has no firewall step: nothing runs, nothing is printed.
    const std::unique_ptr<Platform> native = make_native_platform();
    QVERIFY(!configurar_firewall(*native));
#endif
    // Neither platform printed anything.
    QCOMPARE(captura.text(), QString());
}

void TestStartupChecks::admin_check_comes_from_the_platform()
{
    FakePlatform platform;
    platform.setAdmin(false);
    QVERIFY(!is_admin(platform));
    platform.setAdmin(true);
    QVERIFY(is_admin(platform));
}

void TestStartupChecks::hdl_tool_presence()
{
    velmora::test::HdlStandIn hdl;
    QVERIFY(hdl.valid());
    QVERIFY(herramienta_hdl_presente(hdl.settings()));
    hdl.removeTool();
    QVERIFY(!herramienta_hdl_presente(hdl.settings()));
    // A folder where the tool should be is no tool.
    QVERIFY(QDir().mkpath(hdl.exePath()));
    QVERIFY(!herramienta_hdl_presente(hdl.settings()));
}

QTEST_GUILESS_MAIN(TestStartupChecks)
#include "test_startup_checks.moc"
