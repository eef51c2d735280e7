#pragma once

#include "core/juego.h"
#include "core/message_queue.h"
#include "core/settings.h"
#include "sources/mensaje_listado.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

using ColaListado = MessageQueue<MensajeListado>;

// Where a listing run hands its messages: called on the worker thread, in order.
using PublicarListado = std::function<void(MensajeListado)>;

// Runs a listing body so that the run always ends with one final message: anything the body
// throws becomes an "error" message.
void ejecutar_con_mensaje_final(const PublicarListado& publicar,
                                const std::function<void()>& cuerpo);
void ejecutar_con_mensaje_final(ColaListado& queue, const std::function<void()>& cuerpo);

// Reads one line of `hdl_toc` output; a line that is not a game line gives no value.
std::optional<Juego> leer_linea_hdl_toc(const QString& linea);

// Stable sort by the lower-cased name.
void ordenar_por_nombre(ListaJuegos& juegos);

// Lists the games of a PlayStation 2 hard disk (device id such as hdd1:) through HDL.EXE.
void trabajo_listar_juegos_hdl(const Settings& settings, const QString& dispositivo,
                               ColaListado& queue);
void trabajo_listar_juegos_hdl(const Settings& settings, const QString& dispositivo,
                               const PublicarListado& publicar);

// Lists the .iso and .zso images of a folder, finding each game's code in its name or image.
void trabajo_listar_juegos_fs(const QString& carpeta, ColaListado& queue);
void trabajo_listar_juegos_fs(const QString& carpeta, const PublicarListado& publicar);

} // namespace velmora
