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

void WaitingConnections::set_deadline(Entry& entry, Clock::time_point when)
{
    clear_deadline(entry);
    entry.deadline = deadlines_.emplace(when, &entry);
    if (entry.deadline == deadlines_.begin())
        wake_.notify_one();
}

void WaitingConnections::clear_deadline(Entry& entry)
{
    if (is_waiting(entry)) {
        deadlines_.erase(entry.deadline);
        entry.deadline = deadlines_.end();
    }
}

void WaitingConnections::shut_down(Entry& entry)
{
    ::shutdown(entry.socket, SHUT_RDWR);
    clear_deadline(entry);
    entry.shut = true;
    --open_;
}

void WaitingConnections::wake_if_over_limit()
{
    if (open_ > capacity_)
        wake_.notify_one();
}

void WaitingConnections::opened(const MHD_Connection* connection, int socket, std::string address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto [it, fresh] = entries_.try_emplace(connection);
    Entry& entry = it->second;
    if (!fresh) { // the library told no end of the connection that had this handle before
        clear_deadline(entry);
        if (!entry.shut)
            --open_;
    }
    entry = Entry{socket, deadlines_.end(), std::move(address), now, false};
    set_deadline(entry, now + limit_);
    ++open_;
    if (open_ > capacity_)
        make_room(connection);
    wake_if_over_limit();
}

WaitingConnections::Clock::time_point WaitingConnections::make_room(const MHD_Connection* newcomer)
{
    // The address that holds the most waiting connections gives way first: a crowd from one
    // place cannot push out everyone else's.
    std::unordered_map<std::string_view, std::size_t> waiting;
    std::string_view crowded;
    std::size_t most = 0;
    for (const auto& [connection, entry] : entries_) {
        if (!is_waiting(entry))
            continue;
        const std::size_t n = ++waiting[entry.address];
        if (n > most) {
            most = n;
            crowded = entry.address;
        }
    }
    if (most == 0)
        return Clock::time_point::max();
    // Its connection nearest its deadline among those old enough to have sent a request.
    const auto old_enough = Clock::now() - MINIMUM_AGE;
    Entry* victim = nullptr;
    auto oldest_opened = Clock::time_point::max();
    for (const auto& [deadline, entry] : deadlines_) {
        if (entry->address != crowded)
            continue;
        if (entry->opened <= old_enough) {
            victim = entry;
            break;
        }
        oldest_opened = std::min(oldest_opened, entry->opened);
    }
    if (!victim && newcomer) {
        const auto it = entries_.find(newcomer);
        if (it != entries_.end() && is_waiting(it->second) && it->second.address == crowded)
            victim = &it->second;
    }
    if (!victim)
        return oldest_opened + MINIMUM_AGE;
    shut_down(*victim);
    return Clock::time_point::max();
}

void WaitingConnections::waiting(const MHD_Connection* connection, int socket,
                                 unsigned grace_seconds)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end() || it->second.shut)
        return;
    it->second.socket = socket;
    set_deadline(it->second, Clock::now() + limit_ + std::chrono::seconds(grace_seconds));
    wake_if_over_limit();
}

void WaitingConnections::arrived(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it != entries_.end() && !it->second.shut)
        clear_deadline(it->second);
    wake_if_over_limit();
}

void WaitingConnections::closed(const MHD_Connection* connection)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end())
        return;
    if (!it->second.shut)
        --open_;
    clear_deadline(it->second);
    entries_.erase(it);
}

void WaitingConnections::run()
{
    // The library tells of a connection's end before it closes the socket, and that news
    // waits for this lock: a socket shut down here is always still the connection's own.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now)
            shut_down(*deadlines_.begin()->second);
        auto next = deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first;
        // Let in over the limit while no waiting connection was old enough to give way: looked
        // at again when one will be, or when anything changes meanwhile.
        if (open_ > capacity_)
            next = std::min(next, make_room(nullptr));
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

} // namespace velmora::catalogue
