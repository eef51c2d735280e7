#pragma once

#include "art/art_layout.h"
#include "core/settings.h"
#include "platform/platform.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// Tells the desktop shell that the folder's contents changed. When the notification cannot be
// made it prints "No se pudo refrescar el explorador: {error}" and returns all the same.
void refrescar_explorer(Platform& platform, const QString& ruta_carpeta);

// Saves one picture: refuses a file name that is not a plain name directly in the target folder,
// creates the folder with its parents, downloads the whole body (settings.save_timeout per
// wait, settings.save_total_timeout in all), replaces the target file atomically and refreshes
// the folder. Only a whole picture is
// saved (revisar_imagen_completa: an empty body, an error page or a damaged or oversized picture
// never is), however the answer was framed. The picture is written as a PNG the front-ends load
// (preparar_para_frontend): as it came when it is one, else converted, with a diagnostic line
// saying so; a picture that cannot be decoded is not saved. Returns no value on success, else the
// description of the failure; an existing file of the target name is then left exactly as it was.
// With `cancelada` the download ends as soon as it reads true (see LimitesGet), and nothing is
// written.
std::optional<QString> guardar_arte(const Settings& settings, Platform& platform,
                                    const QString& url_origen, const DestinoArte& destino,
                                    ReglasNombres reglas = reglas_del_sistema(),
                                    const std::function<bool()>& cancelada = {});

} // namespace velmora
