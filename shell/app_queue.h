#pragma once

#include "art/catalogue_client.h"
#include "core/message_queue.h"
#include "sources/listing_workers.h"
#include "sources/partition.h"

#include <QList>
#include <QString>

#include <optional>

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

// Each art search's own queue.
using ColaArtes = MessageQueue<ArtesClasificadas>;

} // namespace velmora
