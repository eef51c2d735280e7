// Start-up: the checks before the main window, App's initial state, the close rule, icons.
#include "shell/app.h"
#include "shell/shell_rules.h"
#include "shell/startup.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/stdout_capture.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QLibraryInfo>
#include <QScreen>
#include <QTest>
#include <QTranslator>

using namespace velmora;
using velmora::test::ScriptedPrompts;
using velmora::test::ShellFixture;

class TestShellStartup final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void not_administrator();
    void tool_missing_after_firewall();
    void firewall_failure_then_main_window();
    void app_initial_state();
    void closing_main_window_ends_process();
    void icon_rules();
    void qt_texts_in_spanish();
};

void TestShellStartup::not_administrator()
{
    ShellFixture f;
    f.platform->setAdmin(false);
    QVERIFY(!comprobaciones_de_arranque(*f.platform, f.prompts, f.settings));
    QCOMPARE(f.platform->endStatuses(), QList<int>{0});
    QVERIFY(f.platform->commandLines().isEmpty());
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Error);
    QVERIFY(!caja.hadOwner);
    QCOMPARE(caja.titulo, QStringLiteral("Permisos Insuficientes"));
    QCOMPARE(caja.texto, QStringLiteral("Esta aplicación necesita ser ejecutada como "
                                        "Administrador para poder leer discos duros de PS2."));
}

void TestShellStartup::tool_missing_after_firewall()
{
    ShellFixture f;
    f.tool.removeTool();
    f.platform->queueRun({0, {}}); // the rule exists
    test::StdoutCapture salida;
    QVERIFY(!comprobaciones_de_arranque(*f.platform, f.prompts, f.settings));
    QCOMPARE(f.platform->commandLines(),
             QStringList{"netsh advfirewall firewall show rule name=\"Velmora For PS2\""});
    QCOMPARE(salida.text(), QStringLiteral("La regla de Firewall ya existe.\n"));
    QCOMPARE(f.prompts.calls().size(), 1);
    QCOMPARE(f.prompts.calls().first().titulo, QStringLiteral("Falta Herramienta Crítica"));
    QCOMPARE(f.prompts.calls().first().texto,
             QStringLiteral("No se encontró '%1' en la carpeta 'hdl_tools'.\n\nAsegúrate de "
                            "que los archivos están en la carpeta correcta.\n\nLa aplicación se "
                            "cerrará.")
                 .arg(test::HERRAMIENTA_BUSCADA));
    QVERIFY(!f.prompts.calls().first().hadOwner);
    QCOMPARE(f.platform->endStatuses(), QList<int>{0});
}

void TestShellStartup::firewall_failure_then_main_window()
{
    ShellFixture f;
    f.platform->queueRun({1, {}});                                     // no rule yet
    f.platform->queueRun({std::nullopt, QStringLiteral("sin netsh")}); // the add cannot start
    test::StdoutCapture salida;
    QVERIFY(comprobaciones_de_arranque(*f.platform, f.prompts, f.settings));
    QCOMPARE(salida.text(),
             QStringLiteral("Añadiendo regla de Firewall para Velmora For PS2...\n"
                            "No se pudo configurar la regla de firewall automáticamente: sin "
                            "netsh\n"));
    QCOMPARE(f.prompts.calls().size(), 1);
    const ScriptedPrompts::Call& caja = f.prompts.calls().first();
    QCOMPARE(caja.kind, ScriptedPrompts::Kind::Advertencia);
    QCOMPARE(caja.titulo, QStringLiteral("Firewall"));
    QCOMPARE(caja.texto, QStringLiteral("No se pudo crear la regla de firewall "
                                        "automáticamente.\nSi tienes problemas de conexión, por "
                                        "favor, añade una excepción manualmente para esta "
                                        "aplicación."));
    QVERIFY(f.platform->endStatuses().isEmpty());

    // Then the main window, with the selector, as the program goes on.
    App& app = f.start();
    QVERIFY(f.root->isVisible());
    QCOMPARE(f.root->windowTitle(),
             QStringLiteral("Velmora For PS2 2.1 (32 Bits) - Selector de Modo"));
    QVERIFY(app.frame_selector);
}

void TestShellStartup::app_initial_state()
{
    ShellFixture f;
    App& app = f.start();
    QCOMPARE(app.root.data(), f.root.get());
    QVERIFY(app.modo_app.isEmpty());
    QVERIFY(!app.modo_libre);
    QVERIFY(app.ruta_descarga_libre.isEmpty());
    QVERIFY(app.juegos_cargados.isEmpty());
    QVERIFY(!app.juego_seleccionado);
    QVERIFY(app.unidades_detectadas.isEmpty());
    QVERIFY(!app.particion_seleccionada);
    QVERIFY(app.queue && app.queue->empty());
    QVERIFY(app.cache_imagenes && app.cache_imagenes->empty());
    QVERIFY(!app.active_visor_artes);
    QVERIFY(app.hdl_session_folder.isEmpty());
    QCOMPARE(app.sort_column, QStringLiteral("Nombre"));
    QVERIFY(!app.sort_reverse);
    QCOMPARE(app.title_prefix, QStringLiteral("Velmora For PS2 2.1 (32 Bits) - "));
    QCOMPARE(QDir::fromNativeSeparators(app.ruta_icono),
             QDir(f.tool.resourceFolder()).filePath("icono.ico"));

    // The main window at 500×350, centred by halves rounded down on their own.
    const QSize pantalla = f.root->screen()->geometry().size();
    QCOMPARE(f.root->size(), QSize(500, 350));
    QCOMPARE(f.root->pos(), posicion_centrada(pantalla.width(), pantalla.height(), 500, 350));
    QCOMPARE(f.root->minimumSize(), f.root->maximumSize());
}

void TestShellStartup::closing_main_window_ends_process()
{
    ShellFixture f;
    f.platform->setVolumes({});
    f.tool.respond("query", 0, "", "", 3000); // a slow scan still running
    App& app = f.start();
    test::findButton(f.root.get(), "OSDXMB")->click();
    QVERIFY(app.ventana_carga);

    f.root->close();
    QCOMPARE(f.platform->endStatuses(), QList<int>{0});

    // Any other window closes alone.
    f.platform->queueRun({0, {}});
    app.ventana_carga->close();
    QCOMPARE(f.platform->endStatuses(), QList<int>{0});
}

void TestShellStartup::icon_rules()
{
    {
        // No icon file: no icon, nothing printed.
        ShellFixture f;
        test::StdoutCapture salida;
        f.start();
        QVERIFY(f.root->windowIcon().isNull() ||
                f.root->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
        QCOMPARE(salida.text(), QString());
    }
    {
        // A file that is no icon: one line, and no window takes it.
        ShellFixture f;
        QFile archivo(QDir(f.tool.resourceFolder()).filePath("icono.ico"));
        QVERIFY(archivo.open(QIODevice::WriteOnly));
        archivo.write("not an icon at all");
        archivo.close();
        test::StdoutCapture salida;
        f.start();
        QCOMPARE(salida.text(),
                 QStringLiteral("Error: 'icono.ico' no es un archivo de icono válido.\n"));
        QVERIFY(f.root->windowIcon().availableSizes().isEmpty());
    }
    {
        // The real icon, with every size it holds.
        ShellFixture f;
        f.copyResources({"icono.ico"});
        test::StdoutCapture salida;
        f.start();
        QCOMPARE(salida.text(), QString());
        QVERIFY(f.root->windowIcon().availableSizes().contains(QSize(32, 32)));
        QVERIFY(f.root->windowIcon().availableSizes().contains(QSize(256, 256)));
        // Each size is the very picture that Qt's own reader of the file gives: the PNG-stored
        // 256 one and the bitmaps alike.
        QImageReader lector(QDir(f.tool.resourceFolder()).filePath("icono.ico"));
        QImage esperada;
        int leidas = 0;
        while (lector.read(&esperada)) {
            ++leidas;
            QCOMPARE(f.root->windowIcon().pixmap(esperada.size()).toImage(),
                     QPixmap::fromImage(esperada).toImage());
            if (!lector.jumpToNextImage())
                break;
        }
        QCOMPARE(leidas, 4);

        // Windows take the icon that the application's record names now, not a copy of the
        // path made at start.
        const QString otro = QDir(f.tool.resourceFolder()).filePath("otro.ico");
        QFile archivo(otro);
        QVERIFY(archivo.open(QIODevice::WriteOnly));
        archivo.write("not an icon at all");
        archivo.close();
        f.app->ruta_icono = otro;
        QWidget ventana;
        QVERIFY(!f.app->aplicar_icono(&ventana));
    }
    {
        // An icon cut inside its last picture keeps the sizes stored before the cut.
        ShellFixture f;
        f.copyResources({"icono.ico"});
        QFile archivo(QDir(f.tool.resourceFolder()).filePath("icono.ico"));
        QVERIFY(archivo.open(QIODevice::ReadWrite));
        QVERIFY(archivo.resize(archivo.size() - 100));
        archivo.close();
        test::StdoutCapture salida;
        f.start();
        QCOMPARE(salida.text(), QString());
        const QList<QSize> tamanos = f.root->windowIcon().availableSizes();
        QVERIFY(tamanos.contains(QSize(16, 16)));
        QVERIFY(tamanos.contains(QSize(48, 48)));
        QVERIFY(!tamanos.contains(QSize(256, 256)));
    }
}

// Qt's own buttons in the program's language: from translations/ beside the program (the Windows
// package), else from the system's Qt (Debian: qt6-translations-l10n, which the run command
// installs).
void TestShellStartup::qt_texts_in_spanish()
{
    const QString archivo = QStringLiteral("/qtbase_es.qm");
    if (!QFile::exists(QCoreApplication::applicationDirPath() + "/translations" + archivo) &&
        !QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + archivo))
        QSKIP("Qt's Spanish translation is neither beside this program nor with its Qt");

    instalar_traducciones_qt(*qApp);
    const QString ok = QCoreApplication::translate("QPlatformTheme", "OK");
    const QString cancelar = QCoreApplication::translate("QPlatformTheme", "Cancel");
    for (QTranslator* traductor : qApp->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(traductor);
    QCOMPARE(ok, QStringLiteral("Aceptar"));
    QCOMPARE(cancelar, QStringLiteral("Cancelar"));
}

QTEST_MAIN(TestShellStartup)
#include "test_shell_startup.moc"
