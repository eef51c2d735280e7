// The program: the real platform, message boxes and settings, wired into the start-up checks
// and the application.
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "viewer/prompts.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication aplicacion(argc, argv);
    velmora::instalar_traducciones_qt(aplicacion);

    auto settings = std::make_shared<const velmora::Settings>(
        velmora::Settings::production(QCoreApplication::applicationDirPath()));
    std::shared_ptr<velmora::Platform> platform = velmora::make_native_platform();
    velmora::QtPrompts prompts;

    if (!velmora::comprobaciones_de_arranque(*platform, prompts, *settings))
        return 0;

    velmora::VentanaPrincipal root;
    velmora::App app(&root, platform, prompts, settings);
    return aplicacion.exec();
}
