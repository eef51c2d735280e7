#include "tools/catalogue_server/waiting_connections.h"

#include <algorithm>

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

void WaitingConnections::opened(const MHD_Connection* connection, int socket)
{
    std::lock_guard lock(mutex_);
    entries_[connection] = Entry{socket, Clock::now() + limit_};
    if (entries_.size() < capacity_)
        return;
    // Full: the library accepts no one more until a connection ends. One that has sent no
    // request yet, or idles between two, is the one to end: the nearest its deadline.
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first != connection && it->second.deadline != Clock::time_point::max() &&
            (victim == entries_.end() || it->second.deadline < victim->second.deadline))
            victim = it;
    }
    if (victim != entries_.end()) {
        ::shutdown(victim->second.socket, SHUT_RDWR);
        victim->second.deadline = Clock::time_point::max();
    }
}

void WaitingConnections::waiting(const MHD_Connection* connection, int socket,
                                 unsigned grace_seconds)
{
    std::lock_guard lock(mutex_);
    entries_[connection] =
        Entry{socket, Clock::now() + limit_ + std::chrono::seconds(grace_seconds)};
}

void WaitingConnections::arrived(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it != entries_.end())
        it->second.deadline = Clock::time_point::max();
}

void WaitingConnections::closed(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    entries_.erase(connection);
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
            if (entry.deadline <= now) {
                ::shutdown(entry.socket, SHUT_RDWR);
                entry.deadline = Clock::time_point::max();
            }
        }
    }
}

} // namespace velmora::catalogue
