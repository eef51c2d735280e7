#pragma once

#include "core/settings.h"
#include "platform/platform.h"
#include "viewer/prompts.h"

#include <QCoreApplication>

namespace velmora {

// The checks before the main window, in their order: administrator rights, the firewall rule,
// the hard-disk tool. Their boxes have no owner, since no window exists yet. Returns false when
// the program must not go on; the process has then been told to end with status 0.
bool comprobaciones_de_arranque(Platform& platform, Prompts& prompts, const Settings& settings);

// Qt's own texts (the buttons of the message boxes, the folder chooser) in Spanish, like the
// program's; where no translation is installed they stay in English.
void instalar_traducciones_qt(QCoreApplication& aplicacion);

} // namespace velmora
