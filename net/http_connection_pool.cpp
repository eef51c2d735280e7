#include "net/http_connection_pool.h"

#include "net/http_connection_engine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <memory>

namespace velmora::http {

namespace {

// The pool's thread and its engine, started on first use and stopped when the application
// object goes. The engine lives on the thread this holds, and stopping ends its work there,
// then quits the thread and waits for it.
class HiloDelPool
{
public:
    // Hands the request to the engine on its thread, starting both the first time. False once
    // the pool has stopped.
    bool encargar(const std::shared_ptr<Encargo>& encargo)
    {
        const QMutexLocker cerrojo(&m_mutex);
        if (m_cerrado)
            return false;
        if (!m_hilo) {
            m_hilo = std::make_unique<QThread>();
            m_hilo->setObjectName(QStringLiteral("velmora-http"));
            m_motor = std::make_unique<MotorConexiones>();
            m_motor->moveToThread(m_hilo.get());
            m_hilo->start();
            if (!m_rutina_registrada && QCoreApplication::instance()) {
                // Connections are closed on the pool's own thread before Qt winds down.
                qAddPostRoutine(detener_el_pool);
                m_rutina_registrada = true;
            }
        }
        MotorConexiones* motor = m_motor.get();
        QMetaObject::invokeMethod(
            motor, [motor, encargo] { motor->encargar(encargo); }, Qt::QueuedConnection);
        return true;
    }

    // Asks the engine to end one request now; nothing when the pool has stopped (the request
    // has its answer already then).
    void cancelar(const std::shared_ptr<Encargo>& encargo)
    {
        const QMutexLocker cerrojo(&m_mutex);
        if (m_cerrado || !m_motor)
            return;
        MotorConexiones* motor = m_motor.get();
        QMetaObject::invokeMethod(
            motor, [motor, encargo] { motor->cancelar(encargo); }, Qt::QueuedConnection);
    }

    // Ends every request with the closing error, closes every connection and stops the thread.
    void detener()
    {
        const QMutexLocker cerrojo(&m_mutex);
        m_cerrado = true;
        if (!m_hilo)
            return;
        // The engine comes back to this thread, so that it is deleted where it lives.
        QThread* aqui = QThread::currentThread();
        MotorConexiones* motor = m_motor.get();
        QMetaObject::invokeMethod(
            motor,
            [motor, aqui] {
                motor->cerrar_todo();
                motor->moveToThread(aqui);
            },
            Qt::BlockingQueuedConnection);
        m_hilo->quit();
        m_hilo->wait();
        m_motor.reset();
        m_hilo.reset();
    }

    static HiloDelPool& unico()
    {
        // Never destroyed: detached workers may still ask for it while the process winds down,
        // and a destroyed mutex would crash them there.
        static HiloDelPool* const unico = new HiloDelPool;
        return *unico;
    }

private:
    static void detener_el_pool() { unico().detener(); }

    QMutex m_mutex;
    std::unique_ptr<QThread> m_hilo;
    std::unique_ptr<MotorConexiones> m_motor; // on m_hilo while it runs
    bool m_rutina_registrada = false;
    // Set once the pool has stopped: requests made later (by a worker still running while the
    // program ends) fail at once instead of starting a new thread.
    bool m_cerrado = false;
};

} // namespace

RespuestaGet enviar_get(const PeticionGet& peticion, const std::function<bool()>& cancelada)
{
    // Without an application object no event loop can be made to wait in (Qt would only warn
    // and return at once, for ever): fail before the pool is even asked.
    if (!QCoreApplication::instance()) {
        RespuestaGet sin_aplicacion;
        sin_aplicacion.error =
            QStringLiteral("el programa se está cerrando: no hay aplicación para esperar la "
                           "respuesta");
        return sin_aplicacion;
    }

    auto encargo = std::make_shared<Encargo>();
    encargo->peticion = peticion;

    // The pool is asked first: once it has stopped (the application object is gone) there is
    // nothing to wait for, and an event loop could not even be made.
    if (!HiloDelPool::unico().encargar(encargo)) {
        RespuestaGet cerrando;
        cerrando.error = QStringLiteral("el programa se está cerrando");
        return cerrando;
    }

    // A caller that can cancel shows a modal window for it, whose clicks must come through.
    const QEventLoop::ProcessEventsFlags eventos =
        (cancelada ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents) |
        QEventLoop::WaitForMoreEvents;
    bool cancelacion_pedida = false;
    QEventLoop bucle;
    // What sets `cancelada` need not wake this wait (a flag set from another thread, or a timer
    // whose wake-up never comes: under wine a precise timer does not end a nested wait), so the
    // wait also wakes on its own now and then to read it.
    QTimer latido;
    if (cancelada) {
        latido.setTimerType(Qt::CoarseTimer);
        latido.start(std::chrono::milliseconds(100));
    }
    {
        const QMutexLocker cerrojo(&encargo->mutex);
        encargo->bucle = &bucle;
    }
    for (;;) {
        {
            QMutexLocker cerrojo(&encargo->mutex);
            if (encargo->listo) {
                encargo->bucle = nullptr;
                return std::move(encargo->respuesta);
            }
        }
        if (cancelada && !cancelacion_pedida && cancelada()) {
            cancelacion_pedida = true;
            HiloDelPool::unico().cancelar(encargo);
        }
        // Not exec(): once the application has been told to quit, exec() returns at once on its
        // thread, and waiting would become a spin that repaints nothing. This call blocks until
        // some event comes (the answer's wake-up among them) and handles it, whatever was quit.
        bucle.processEvents(eventos);
    }
}

} // namespace velmora::http
