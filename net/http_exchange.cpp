#include "net/http_exchange.h"

#include <QEventLoop>
#include <QMetaObject>

#include <utility>

namespace velmora::http {

void Encargo::entregar(RespuestaGet r)
{
    QMutexLocker cerrojo(&mutex);
    respuesta = std::move(r);
    listo = true;
    if (bucle)
        QMetaObject::invokeMethod(bucle, &QEventLoop::quit, Qt::QueuedConnection);
}

} // namespace velmora::http
