#pragma once

#include <thread>
#include <utility>

namespace velmora {

// Held by every worker that runs detached from the UI thread, for as long as it runs. When the
// application object goes away (a test ending, a program that returns from main), it waits a
// bounded time for the workers still running, instead of tearing Qt down under them.
class FichaDeTrabajo
{
public:
    FichaDeTrabajo();
    ~FichaDeTrabajo();
    FichaDeTrabajo(FichaDeTrabajo&& otra) noexcept : m_activa(std::exchange(otra.m_activa, false))
    {}
    FichaDeTrabajo(const FichaDeTrabajo&) = delete;
    FichaDeTrabajo& operator=(const FichaDeTrabajo&) = delete;
    FichaDeTrabajo& operator=(FichaDeTrabajo&&) = delete;

private:
    bool m_activa = true;
};

// Workers running now.
int trabajos_en_curso();

// Waits until no worker runs, at most `milisegundos`. True when none is left.
bool esperar_trabajos(int milisegundos);

// Runs `tarea` on a thread of its own, detached, counted as a worker.
template <typename Tarea> void en_segundo_plano(Tarea&& tarea)
{
    // Captures are destroyed in reverse order: the task's own first, the token last.
    std::thread([ficha = FichaDeTrabajo(), tarea = std::forward<Tarea>(tarea)]() mutable {
        tarea();
    }).detach();
}

} // namespace velmora
