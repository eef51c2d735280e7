#pragma once

#include <functional>
#include <vector>

namespace velmora {

// A boolean whose every write calls its watchers, also a write that leaves the value as it was:
// the watchers re-derive state from all flags, so they must hear of every write.
class BanderaObservable
{
public:
    using Watcher = std::function<void()>;

    bool get() const { return m_valor; }

    void set(bool valor)
    {
        m_valor = valor;
        // A copy: a watcher may add watchers, and must not invalidate this loop.
        const std::vector<Watcher> watchers = m_watchers;
        for (const Watcher& w : watchers)
            w();
    }

    void watch(Watcher watcher) { m_watchers.push_back(std::move(watcher)); }

private:
    bool m_valor = false;
    std::vector<Watcher> m_watchers;
};

} // namespace velmora
