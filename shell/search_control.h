#pragma once

#include "core/settings.h"
#include "shell/app_queue.h"

#include <QObject>

#include <memory>

namespace velmora {

// One art search at a time: the worker that asks the catalogue and the search's own queue, which
// tells the current search from one it replaced, whose answer is never read. What
// the answer means for the screen is the application's: the control hands it over as a signal.
class ControlBusqueda final : public QObject
{
    Q_OBJECT

public:
    ControlBusqueda(std::shared_ptr<const Settings> settings, QObject* parent);

    // Starts the search for `codigo` as the current one and polls for its answer; gives the
    // search's queue.
    std::shared_ptr<ColaArtes> empezar(const QString& codigo);

    // Polls the current search's queue now.
    void procesar_cola();

Q_SIGNALS:
    // The catalogue's answer to the current search, or why there is none.
    void respondida(const ResultadoCatalogo& respuesta);

private:
    std::shared_ptr<const Settings> m_settings;
    // The latest search's queue.
    std::shared_ptr<ColaArtes> m_cola;
};

} // namespace velmora
