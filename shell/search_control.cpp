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
    procesar_cola(++m_busqueda);
    return m_cola;
}

void ControlBusqueda::procesar_cola()
{
    procesar_cola(m_busqueda);
}

void ControlBusqueda::procesar_cola(quint64 busqueda)
{
    if (!m_cola)
        return;
    // A search's queue carries its one answer only: everything on it is the run's.
    SondeoCola<ArtesClasificadas>{this, m_cola, [this, busqueda] { return busqueda == m_busqueda; },
                                  [](const ArtesClasificadas&) { return true; },
                                  [this](ArtesClasificadas& artes) -> std::optional<int> {
                                      Q_EMIT respondida(artes);
                                      return std::nullopt;
                                  }}
        .sondear();
}

} // namespace velmora
