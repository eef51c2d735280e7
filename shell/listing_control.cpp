#include "shell/listing_control.h"

#include "core/background_work.h"

namespace velmora {

namespace {

// After a progress message the next poll comes sooner than after an empty queue.
constexpr int ESPERA_TRAS_PROGRESO = 50;

} // namespace

ControlListado::ControlListado(std::shared_ptr<ColaApp> cola, CorridasCola& corridas,
                               QObject* parent)
    : QObject(parent), m_cola(std::move(cola)), m_corridas(corridas)
{}

void ControlListado::empezar(Trabajo trabajo)
{
    const quint64 corrida = m_corrida = m_corridas.nueva();
    en_segundo_plano(
        [trabajo = std::move(trabajo), cola = m_cola, corrida] { trabajo(cola, corrida); });
    procesar_cola(corrida);
}

void ControlListado::procesar_cola()
{
    procesar_cola(m_corrida);
}

void ControlListado::procesar_cola(quint64 corrida)
{
    sondear_corrida<MensajeListado>(this, m_cola, m_corridas, corrida, &MensajeCola::listado,
                                    [this](MensajeListado& m) -> std::optional<int> {
                                        if (m.tipo == QLatin1String("progreso")) {
                                            Q_EMIT progreso(m);
                                            return ESPERA_TRAS_PROGRESO;
                                        }
                                        Q_EMIT terminado(m);
                                        return std::nullopt;
                                    });
}

} // namespace velmora
