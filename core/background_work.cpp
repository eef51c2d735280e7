#include "core/background_work.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora {

namespace {

struct Contador
{
    std::mutex mutex;
    std::condition_variable cambio;
    int en_curso = 0;
    bool rutina_registrada = false;
};

Contador& contador()
{
    // Never destroyed: a worker may end after static destructors have begun.
    static Contador* unico = new Contador;
    return *unico;
}

void esperar_al_cerrar()
{
    // Long enough for a worker to see its connection refused or its last picture decoded; a
    // worker that hangs does not hold the end of the application for long.
    esperar_trabajos(10000);
    Contador& c = contador();
    const std::lock_guard cerrojo(c.mutex);
    c.rutina_registrada = false;
}

} // namespace

FichaDeTrabajo::FichaDeTrabajo()
{
    Contador& c = contador();
    const std::lock_guard cerrojo(c.mutex);
    ++c.en_curso;
    if (!c.rutina_registrada && QCoreApplication::instance()) {
        qAddPostRoutine(esperar_al_cerrar);
        c.rutina_registrada = true;
    }
}

FichaDeTrabajo::~FichaDeTrabajo()
{
    if (!m_activa)
        return;
    Contador& c = contador();
    {
        const std::lock_guard cerrojo(c.mutex);
        --c.en_curso;
    }
    c.cambio.notify_all();
}

int trabajos_en_curso()
{
    Contador& c = contador();
    const std::lock_guard cerrojo(c.mutex);
    return c.en_curso;
}

bool esperar_trabajos(int milisegundos)
{
    Contador& c = contador();
    std::unique_lock cerrojo(c.mutex);
    return c.cambio.wait_for(cerrojo, std::chrono::milliseconds(milisegundos),
                             [&c] { return c.en_curso == 0; });
}

} // namespace velmora
