#pragma once

#include "core/message_queue.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The one way the UI thread reads a worker's queue, for the drive scan, the listings and the
// art searches alike. Each poll takes at most one message of the current run, dropping on the
// way those of a run that a later one has replaced; an empty queue re-arms the poll after
// 100 ms. `manejar` gets the message and answers the delay until the next poll, or no value
// when the run is over. The polling also ends once `vigente` turns false (a later run polls
// for itself), and with `contexto`, which carries its timers.
template <typename Mensaje> struct SondeoCola
{
    QObject* contexto = nullptr;
    std::shared_ptr<MessageQueue<Mensaje>> cola;
    std::function<bool()> vigente;
    std::function<bool(const Mensaje&)> es_de_la_corrida;
    // Takes the message by reference: handing a queue's message on by value makes GCC 12 see
    // its moved-from parts as uninitialised.
    std::function<std::optional<int>(Mensaje&)> manejar;

    static constexpr int ESPERA_COLA_VACIA = 100;

    // Polls now, then as long as the run goes on. The poll is moved once into a state that
    // every later tick shares, so a tick costs a timer, not copies of its three functions.
    void sondear() && { sondear(std::make_shared<const SondeoCola>(std::move(*this))); }

private:
    static void sondear(std::shared_ptr<const SondeoCola> sondeo)
    {
        if (!sondeo->vigente())
            return;
        Mensaje mensaje{};
        bool hay = false;
        while ((hay = sondeo->cola->try_get(mensaje)) && !sondeo->es_de_la_corrida(mensaje)) {
        }
        if (!hay) {
            volver_en(std::move(sondeo), ESPERA_COLA_VACIA);
            return;
        }
        if (const std::optional<int> espera = sondeo->manejar(mensaje))
            volver_en(std::move(sondeo), *espera);
    }

    static void volver_en(std::shared_ptr<const SondeoCola> sondeo, int milisegundos)
    {
        QObject* contexto = sondeo->contexto;
        QTimer::singleShot(milisegundos, contexto,
                           [sondeo = std::move(sondeo)]() mutable { sondear(std::move(sondeo)); });
    }
};

} // namespace velmora
