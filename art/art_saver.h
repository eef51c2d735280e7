#pragma once

#include "art/art_layout.h"
#include "picture/frontend_picture.h"
#include "core/resultado.h"
#include "core/settings.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace velmora {

// Tells the desktop shell that the folder's contents changed. When the notification cannot be
// made it prints "No se pudo refrescar el explorador: {error}" and returns all the same.
void refrescar_explorer(Platform& platform, const QString& ruta_carpeta);

// The download half of guardar_arte: fetches `url_origen` (settings.save_timeout per wait,
// settings.save_total_timeout in all), keeps it only when it is a whole picture, and prepares
// it for the front-ends: the PNG they load, not yet written anywhere, or why there is nothing
// to write. A download that `cancelada` ended is a failure too; the caller knows it by its own
// `cancelada`. Touches no file; safe on any thread.
Resultado<ImagenFrontend> descargar_arte(const Settings& settings, const QString& url_origen,
                                         const std::function<bool()>& cancelada = {});

// The writing half: refuses a name that is not a plain one, creates the folder with its parents
// and replaces the target with `bytes` atomically (an existing file is left as it was on any
// failure). Prints nothing and refreshes no folder.
Resultado<> escribir_arte(const DestinoArte& destino, const QByteArray& bytes,
                          ReglasNombres reglas = reglas_del_sistema());

// Saves one picture: refuses a file name that is not a plain name directly in the target folder,
// creates the folder with its parents, downloads the whole body (settings.save_timeout per
// wait, settings.save_total_timeout in all), replaces the target file atomically and refreshes
// the folder. Only a whole picture is
// saved (revisar_imagen_completa: an empty body, an error page or a damaged or oversized picture
// never is), however the answer was framed. The picture is written as a PNG the front-ends load
// (preparar_para_frontend): as it came when it is one, else converted, with a diagnostic line
// saying so; a picture that cannot be decoded is not saved. On a failure an existing file of the
// target name is left exactly as it was.
// With `cancelada` the download ends as soon as it reads true (see LimitesGet), and nothing is
// written.
Resultado<> guardar_arte(const Settings& settings, Platform& platform, const QString& url_origen,
                         const DestinoArte& destino, ReglasNombres reglas = reglas_del_sistema(),
                         const std::function<bool()>& cancelada = {});

} // namespace velmora
