#pragma once

#include <deque>
#include <mutex>
#include <optional>

namespace velmora {

// First-in first-out hand-over from worker threads to the UI thread. Unbounded: posting never
// blocks. The UI thread takes one message per poll and never waits.
template <typename T> class MessageQueue
{
public:
    void put(T mensaje)
    {
        std::lock_guard lock(m_mutex);
        m_mensajes.push_back(std::move(mensaje));
    }

    std::optional<T> get_nowait()
    {
        std::lock_guard lock(m_mutex);
        if (m_mensajes.empty())
            return std::nullopt;
        T mensaje = std::move(m_mensajes.front());
        m_mensajes.pop_front();
        return mensaje;
    }

    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_mensajes.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_mensajes;
};

} // namespace velmora
