#pragma once

#include "shell/app.h"
#include "shell/main_window.h"
#include "tests/support/fake_platform.h"
#include "tests/support/hdl_stand_in.h"
#include "tests/support/scripted_prompts.h"

#include <QAbstractButton>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora::test {

// One program as a test runs it: a resource folder whose hdl_tools/HDL.EXE is the stand-in
// tool, the fake platform, scripted boxes, and (after start()) the main window with its App.
class ShellFixture
{
public:
    ShellFixture();
    ~ShellFixture();
    ShellFixture(const ShellFixture&) = delete;
    ShellFixture& operator=(const ShellFixture&) = delete;

    // Copies the program's own pictures (all five, or the ones named) into the resource folder.
    void copyResources(const QStringList& names = {});

    // Makes the main window and App with `settings`, as the program does after its checks.
    App& start();

    // Starts a mode from the selector and waits until the scan's screen is shown.
    void chooseMode(const QString& modo);

    // Waits until the listing that runs has put its result into the table (or failed).
    bool waitListingDone(int timeoutMs = 10000);

    HdlStandIn tool;
    std::shared_ptr<FakePlatform> platform;
    ScriptedPrompts prompts;
    Settings settings;
    std::unique_ptr<VentanaPrincipal> root;
    std::unique_ptr<App> app;
};

// The visible button of `parent` whose text is exactly `text`, or nullptr.
QAbstractButton* findButton(QWidget* parent, const QString& text);

// Top-level windows now shown whose title is exactly `title`.
QList<QWidget*> shownWindows(const QString& title);

} // namespace velmora::test
