#pragma once

#include "sources/partition.h"
#include "core/resultado.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// What the save-folder rule reads of the application.
struct OrigenGuardado
{
    bool modo_libre = false;
    std::optional<Partition> particion;
    QString ruta_descarga_libre;
};

// Why no folder came out of the rule.
enum class FaltaCarpeta
{
    SinUnidad,       // drive screen with no drive chosen
    SinCarpetaLibre, // free screen with no folder chosen
    Cancelada,       // the user cancelled the question for the session folder
};

// The one rule for the folder under which art is saved. A PlayStation 2 hard disk offers no
// folder of its own: its art goes to the session folder `sesion`, which the user picks once
// through `elegir` and again only when it has gone (the choice is stored in `sesion`). Another
// drive's art goes to its root, and the free screen's to its chosen folder.
Resultado<QString, FaltaCarpeta>
carpeta_de_guardado(const OrigenGuardado& origen, QString& sesion,
                    const std::function<std::optional<QString>()>& elegir);

} // namespace velmora
