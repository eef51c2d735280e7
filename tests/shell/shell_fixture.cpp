/*
 * Builds one program for a test and tears it down. The constructor starts from the tool's settings
 * and fixes the timeouts and the three link fields. start() then makes the main window and an App
 * that shares the platform and prompts and gets its own const copy of settings, so any change to
 * settings must come before start(). chooseMode and waitListingDone poll App's fields through the
 * event loop, and the destructor frees App before the window and closes whatever is still shown.
 */
#include "tests/shell/shell_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace velmora::test {

ShellFixture::ShellFixture() : platform(std::make_shared<FakePlatform>())
{
    settings = tool.settings();
    settings.catalogue_timeout = std::chrono::milliseconds(5000);
    settings.save_timeout = std::chrono::milliseconds(5000);
    settings.enlace_youtube = QStringLiteral("https://video.example/canal");
    settings.enlace_facebook = QStringLiteral("https://social.example/pagina");
    settings.enlace_web = QStringLiteral("https://web.example/");
}

ShellFixture::~ShellFixture()
{
    // App was handed root.get(), so it is destroyed while the window still exists.
    app.reset();
    root.reset();
    // Windows the program parented elsewhere or left open must not leak into the next test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            w->close();
    }
    // Runs pending deleteLater() deletions now rather than in some later test's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShellFixture::copyResources(const QStringList& names)
{
    const QStringList todos = {"icono.ico", "main_logo.png", "Youtube_Icon.png",
                               "Facebook_Icon.png", "Web_Icon.png"};
    const QDir origen(QStringLiteral(VELMORA_RESOURCES_DIR));
    for (const QString& nombre : names.isEmpty() ? todos : names) {
        const QString destino = QDir(tool.resourceFolder()).filePath(nombre);
        // QFile::copy will not overwrite an existing file, so any old copy is removed first.
        QFile::remove(destino);
        QFile::copy(origen.filePath(nombre), destino);
    }
}

App& ShellFixture::start()
{
    root = std::make_unique<VentanaPrincipal>();
    app = std::make_unique<App>(root.get(), platform, prompts,
                                std::make_shared<const Settings>(settings));
    return *app;
}

void ShellFixture::chooseMode(const QString& modo)
{
    // After "Cambiar Modo" the selector's buttons show on the next pass of the event loop.
    QTRY_VERIFY(findButton(root.get(), modo));
    QAbstractButton* boton = findButton(root.get(), modo);
    boton->click();
    QTRY_VERIFY_WITH_TIMEOUT(root->isVisible() && (app->frame_modo_libre || app->frame_modo_unidad),
                             10000);
}

bool ShellFixture::waitListingDone(int timeoutMs)
{
    // Checks only after each 20 ms wait, returning true once ventana_progreso is null, or false
    // when the deadline passes.
    QDeadlineTimer limite(timeoutMs);
    while (!limite.hasExpired()) {
        QTest::qWait(20);
        if (!app->ventana_progreso)
            return true;
    }
    return false;
}

QAbstractButton* findButton(QWidget* parent, const QString& text)
{
    if (!parent)
        return nullptr;
    for (QAbstractButton* b : parent->findChildren<QAbstractButton*>()) {
        if (b->text() == text && b->isVisibleTo(parent->window()))
            return b;
    }
    return nullptr;
}

QList<QWidget*> shownWindows(const QString& title)
{
    QList<QWidget*> r;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title)
            r.append(w);
    }
    return r;
}

} // namespace velmora::test
