#include "sources/startup_checks.h"

#include "core/diagnostics.h"

namespace velmora {

namespace {

void informar_fallo(const QString& error)
{
    imprimir_diagnostico(
        QStringLiteral("No se pudo configurar la regla de firewall automáticamente: %1")
            .arg(error));
}

} // namespace

bool is_admin(const Platform& platform)
{
    return platform.is_admin();
}

QString comando_comprobar_regla_firewall()
{
    return QStringLiteral("netsh advfirewall firewall show rule name=\"%1\"")
        .arg(NOMBRE_REGLA_FIREWALL);
}

QString comando_anadir_regla_firewall(const QString& ejecutable)
{
    return QStringLiteral("netsh advfirewall firewall add rule name=\"%1\" dir=out action=allow "
                          "program=\"%2\" enable=yes")
        .arg(NOMBRE_REGLA_FIREWALL, ejecutable);
}

bool configurar_firewall(Platform& platform)
{
    if (!platform.has_firewall())
        return false;

    // Without the path a rule would name no program (or the wrong one), so stop here.
    const QString ejecutable = platform.executable_path();
    if (ejecutable.isEmpty()) {
        informar_fallo(QStringLiteral("no se pudo obtener la ruta del ejecutable"));
        return true;
    }

    const Resultado<int> existe = platform.run_hidden(comando_comprobar_regla_firewall());
    if (!existe) {
        informar_fallo(existe.error());
        return true;
    }
    if (*existe == 0) {
        imprimir_diagnostico(QStringLiteral("La regla de Firewall ya existe."));
        return false;
    }

    imprimir_diagnostico(
        QStringLiteral("Añadiendo regla de Firewall para %1...").arg(NOMBRE_REGLA_FIREWALL));
    const QString anadir = comando_anadir_regla_firewall(ejecutable);
    const Resultado<int> estado = platform.run_hidden(anadir);
    if (!estado) {
        informar_fallo(estado.error());
        return true;
    }
    if (*estado != 0) {
        informar_fallo(
            QStringLiteral("el comando '%1' terminó con el estado %2").arg(anadir).arg(*estado));
        return true;
    }
    imprimir_diagnostico(QStringLiteral("Regla de Firewall añadida correctamente."));
    return false;
}

} // namespace velmora
