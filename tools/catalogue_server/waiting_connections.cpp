#include "tools/catalogue_server/waiting_connections.h"

#include <algorithm>
#include <string_view>

#include <sys/socket.h>

namespace velmora::catalogue {

WaitingConnections::WaitingConnections(unsigned header_seconds, unsigned capacity)
    : limit_(header_seconds), capacity_(std::max(1u, capacity)), thread_([this] { run(); })
{}

WaitingConnections::~WaitingConnections()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WaitingConnections::opened(const MHD_Connection* connection, int socket,
                                std::string address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    entries_[connection] = Entry{socket, now + limit_, std::move(address), now, false};
    ++open_;
    if (open_ > capacity_)
        make_room(connection);
}

void WaitingConnections::make_room(const MHD_Connection* newcomer)
{
    // The address that holds the most waiting connections gives way first: a crowd from one
    // place cannot push out everyone else's.
    std::unordered_map<std::string_view, std::size_t> waiting;
    std::string_view crowded;
    std::size_t most = 0;
    for (const auto& [connection, entry] : entries_) {
        if (entry.shut || entry.deadline == Clock::time_point::max())
            continue;
        const std::size_t n = ++waiting[entry.address];
        if (n > most) {
            most = n;
            crowded = entry.address;
        }
    }
    if (most == 0)
        return;
    const auto old_enough = Clock::now() - MINIMUM_AGE;
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Entry& e = it->second;
        if (!e.shut && e.deadline != Clock::time_point::max() && e.address == crowded &&
            e.opened <= old_enough &&
            (victim == entries_.end() || e.deadline < victim->second.deadline))
            victim = it;
    }
    if (victim == entries_.end() && newcomer) {
        const auto it = entries_.find(newcomer);
        if (it != entries_.end() && it->second.address == crowded)
            victim = it;
    }
    if (victim == entries_.end())
        return;
    ::shutdown(victim->second.socket, SHUT_RDWR);
    victim->second.shut = true;
    victim->second.deadline = Clock::time_point::max();
    --open_;
}

void WaitingConnections::waiting(const MHD_Connection* connection, int socket,
                                 unsigned grace_seconds)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end() || it->second.shut)
        return;
    it->second.socket = socket;
    it->second.deadline = Clock::now() + limit_ + std::chrono::seconds(grace_seconds);
}

void WaitingConnections::arrived(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it != entries_.end() && !it->second.shut)
        it->second.deadline = Clock::time_point::max();
}

void WaitingConnections::closed(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end())
        return;
    if (!it->second.shut)
        --open_;
    entries_.erase(it);
}

void WaitingConnections::run()
{
    // The library tells of a connection's end before it closes the socket, and that news
    // waits for this lock: a socket shut down here is always still the connection's own.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(200));
        const auto now = Clock::now();
        for (auto& [connection, entry] : entries_) {
            if (!entry.shut && entry.deadline <= now) {
                ::shutdown(entry.socket, SHUT_RDWR);
                entry.deadline = Clock::time_point::max();
                entry.shut = true;
                --open_;
            }
        }
        // Let in over the limit while no waiting connection was old enough to give way.
        if (open_ > capacity_)
            make_room(nullptr);
    }
}

} // namespace velmora::catalogue
