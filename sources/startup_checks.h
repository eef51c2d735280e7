#pragma once

#include "core/settings.h"
#include "platform/platform.h"

#include <QString>

namespace velmora {

// Name of the program's outbound firewall rule.
inline const QString NOMBRE_REGLA_FIREWALL = QStringLiteral("Velmora For PS2");

// True when the process has administrator rights; a failed check counts as not administrator.
bool is_admin(const Platform& platform);

// The exact command lines handed to the system, quotes included.
QString comando_comprobar_regla_firewall();
QString comando_anadir_regla_firewall(const QString& ejecutable);

// Makes sure the outbound rule for the program's executable exists, printing one line per step.
// Returns true when it could not, so that the "Firewall" warning is due; never fails outward.
// Does nothing where the platform has no such rules.
bool configurar_firewall(Platform& platform);

} // namespace velmora
