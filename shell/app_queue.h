#pragma once

#include "art/catalogue_client.h"
#include "core/message_queue.h"
#include "shell/queue_poller.h"
#include "sources/listing_workers.h"
#include "sources/partition.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// The one message of a drive scan.
struct ResultadoEscaneo
{
    QString modo;              // "libre" or "unidad"
    QList<Partition> unidades; // only with "unidad"; never empty then
};

// What travels on the application's `queue`: the scan's result or a listing's messages, tagged
// with the number of the run that posted it, so that a run superseded by a later one is
// recognised and dropped.
struct MensajeCola
{
    quint64 generacion = 0;
    std::optional<ResultadoEscaneo> escaneo; // the scan's result, or
    std::optional<MensajeListado> listado;   // one message of a listing
};
using ColaApp = MessageQueue<MensajeCola>;

// The numbers of the runs on the application's queue. The drive scan and the listings take
// theirs from this one count, so that whichever started last is the only run read, and every
// message of an earlier run, of either kind, is dropped unread.
class CorridasCola
{
public:
    quint64 nueva() { return ++m_ultima; }
    bool vigente(quint64 corrida) const { return corrida == m_ultima; }

private:
    quint64 m_ultima = 0;
};

// Polls `cola` for run `corrida` of `corridas` (which outlives the poll): each message of that
// run that carries `parte` (the scan's result or a listing's message) goes to `manejar`, which
// answers the delay until the next poll or no value when the run is over. Every other message
// on the way is dropped, and the polling ends as soon as a later run has started.
template <typename Parte>
void sondear_corrida(QObject* contexto, std::shared_ptr<ColaApp> cola, const CorridasCola& corridas,
                     quint64 corrida, std::optional<Parte> MensajeCola::*parte,
                     std::type_identity_t<std::function<std::optional<int>(Parte&)>> manejar)
{
    SondeoCola<MensajeCola>{contexto, std::move(cola),
                            [&corridas, corrida] { return corridas.vigente(corrida); },
                            [corrida, parte](const MensajeCola& m) {
                                return m.generacion == corrida && (m.*parte).has_value();
                            },
                            [parte, manejar = std::move(manejar)](MensajeCola& m) {
                                return manejar(*(m.*parte));
                            }}
        .sondear();
}

// Each art search's own queue: the catalogue's one answer, or why it could not be had.
using ColaArtes = MessageQueue<ResultadoCatalogo>;

} // namespace velmora
