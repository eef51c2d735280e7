#pragma once

#include "shell/app_queue.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velmora {

// One listing of games at a time: its worker and the messages on the application's queue that
// belong to it. Each listing has its own number, and a new one (or a new drive scan, which
// numbers its runs on the same count) supersedes the one before: the earlier run's messages are
// dropped unread. What the messages mean for the screen is the application's: the control hands
// each one over as a signal.
class ControlListado final : public QObject
{
    Q_OBJECT

public:
    // The worker body: posts its messages on the queue, tagged with the run's number.
    using Trabajo = std::function<void(std::shared_ptr<ColaApp>, quint64)>;

    // `corridas` numbers the runs on `cola` and outlives the control.
    ControlListado(std::shared_ptr<ColaApp> cola, CorridasCola& corridas, QObject* parent);

    // Starts `trabajo` on a worker as the current listing and polls for its messages.
    void empezar(Trabajo trabajo);

    // Polls the current listing's messages now.
    void procesar_cola();

Q_SIGNALS:
    // A progress message of the current listing; the next poll follows 50 ms later.
    void progreso(const MensajeListado& mensaje);
    // The final message of the current listing ("resultado" or "error"); the polling ends.
    void terminado(const MensajeListado& mensaje);

private:
    void procesar_cola(quint64 corrida);

    std::shared_ptr<ColaApp> m_cola;
    CorridasCola& m_corridas;
    // Number of the latest listing.
    quint64 m_corrida = 0;
};

} // namespace velmora
