#include "shell/search_control.h"

#include "core/background_work.h"
#include "shell/queue_poller.h"

namespace velmora {

ControlBusqueda::ControlBusqueda(std::shared_ptr<const Settings> settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{}

std::shared_ptr<ColaArtes> ControlBusqueda::empezar(const QString& codigo)
{
    m_cola = std::make_shared<ColaArtes>();
    en_segundo_plano([settings = m_settings, codigo, cola = m_cola] {
        encontrar_artes_online(*settings, codigo, *cola);
    });
    procesar_cola();
    return m_cola;
}

void ControlBusqueda::procesar_cola()
{
    if (!m_cola)
        return;
    // Each search has a queue of its own, which carries its one answer only: the search is
    // current while its queue is the control's. The poll holds its queue, so a later search's
    // queue can never take the same address while this one is compared.
    SondeoCola<ResultadoCatalogo>{this, m_cola,
                                  [this, propia = m_cola.get()] { return propia == m_cola.get(); },
                                  [](const ResultadoCatalogo&) { return true; },
                                  [this](ResultadoCatalogo& respuesta) -> std::optional<int> {
                                      Q_EMIT respondida(respuesta);
                                      return std::nullopt;
                                  }}
        .sondear();
}

} // namespace velmora
