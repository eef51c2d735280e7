#include "shell/startup.h"

#include "sources/hdl_runner.h"
#include "sources/startup_checks.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velmora {

bool comprobaciones_de_arranque(Platform& platform, Prompts& prompts, const Settings& settings)
{
    if (!is_admin(platform)) {
        prompts.error(nullptr, QStringLiteral("Permisos Insuficientes"),
                      QStringLiteral("Esta aplicación necesita ser ejecutada como Administrador "
                                     "para poder leer discos duros de PS2."));
        platform.end_process(0);
        return false;
    }

    if (configurar_firewall(platform)) {
        prompts.advertencia(
            nullptr, QStringLiteral("Firewall"),
            QStringLiteral("No se pudo crear la regla de firewall automáticamente.\nSi tienes "
                           "problemas de conexión, por favor, añade una excepción manualmente "
                           "para esta aplicación."));
    }

    if (!herramienta_hdl_presente(settings)) {
        prompts.error(nullptr, QStringLiteral("Falta Herramienta Crítica"),
                      QStringLiteral("No se encontró '%1' en la carpeta 'hdl_tools'.\n\n"
                                     "Asegúrate de que los archivos están en la carpeta "
                                     "correcta.\n\nLa aplicación se cerrará.")
                          .arg(nombre_herramienta_hdl()));
        platform.end_process(0);
        return false;
    }
    return true;
}

void instalar_traducciones_qt(QCoreApplication& aplicacion)
{
    // The Windows package carries the file in translations/ beside the program; elsewhere it
    // comes with the system's Qt.
    const QString carpetas[] = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    auto* traductor = new QTranslator(&aplicacion);
    for (const QString& carpeta : carpetas) {
        if (traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"),
                            QStringLiteral("_"), carpeta)) {
            aplicacion.installTranslator(traductor);
            return;
        }
    }
    delete traductor;
}

} // namespace velmora
