#pragma once

#include <deque>
#include <mutex>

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

    // Moves the oldest message into `mensaje` and returns true; returns false and leaves
    // `mensaje` as it was when there is none. The caller's object is assigned to rather than
    // a new one made, which keeps GCC's optimiser from taking the fields of a message moved
    // into a fresh std::optional for uninitialised.
    bool try_get(T& mensaje)
    {
        std::lock_guard lock(m_mutex);
        if (m_mensajes.empty())
            return false;
        mensaje = std::move(m_mensajes.front());
        m_mensajes.pop_front();
        return true;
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
