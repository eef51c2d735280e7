#include "tools/catalogue_server/waiting_connections.h"

#include <algorithm>
#include <string_view>

#include <sys/socket.h>

namespace velmora::catalogue {

bool is_loopback(const std::string& address)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(address[i]);
    };
    if (address.size() == 4)
        return byte(0) == 127;
    if (address.size() != 16)
        return false;
    // ::1, or an IPv4 loopback address mapped into IPv6 (::ffff:127.x.x.x).
    bool zeros = true;
    for (std::size_t i = 0; i < 10; ++i)
        zeros = zeros && byte(i) == 0;
    if (!zeros)
        return false;
    if (byte(10) == 0xff && byte(11) == 0xff)
        return byte(12) == 127;
    for (std::size_t i = 10; i < 15; ++i) {
        if (byte(i) != 0)
            return false;
    }
    return byte(15) == 1;
}

WaitingConnections::WaitingConnections(unsigned header_seconds, Capacity capacity)
    : limit_(header_seconds), capacity_(std::max(1u, capacity.connections)), limits_(capacity),
      thread_([this] { run(); })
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

void WaitingConnections::release(Entry& entry)
{
    if (entry.shut)
        return;
    entry.shut = true;
    if (entry.refused)
        --refused_;
    else
        --open_;
    const auto it = open_by_address_.find(entry.address);
    if (it != open_by_address_.end() && --it->second == 0)
        open_by_address_.erase(it);
}

void WaitingConnections::shut_down(Entry& entry)
{
    ::shutdown(entry.socket, SHUT_RDWR);
    clear_deadline(entry);
    release(entry);
}

void WaitingConnections::wake_if_over_limit()
{
    if (open_ > capacity_)
        wake_.notify_one();
}

WaitingConnections::Admission WaitingConnections::opened(const MHD_Connection* connection,
                                                         int socket, std::string address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto [it, fresh] = entries_.try_emplace(connection);
    Entry& entry = it->second;
    if (!fresh) { // the library told no end of the connection that had this handle before
        clear_deadline(entry);
        release(entry);
    }
    entry = Entry{socket, deadlines_.end(), std::move(address), now, false};
    set_deadline(entry, now + limit_);
    ++open_;
    const std::size_t from_there = ++open_by_address_[entry.address];
    Admission admission = Admission::Admitted;
    if (limits_.per_address != 0 && from_there > limits_.per_address &&
        (limits_.limit_loopback || !is_loopback(entry.address))) {
        admission = Admission::OverPerAddress;
    } else if (open_ > capacity_) {
        bool gives_way = false;
        make_room(connection, &gives_way);
        // One newcomer may wait over the limit for a silent connection to grow old enough to
        // give way; past that one, newcomers are refused until one has.
        if (gives_way || open_ > capacity_ + 1)
            admission = Admission::OverConnections;
    }
    if (admission != Admission::Admitted)
        refuse(entry);
    wake_if_over_limit();
    return admission;
}

void WaitingConnections::refuse(Entry& entry)
{
    entry.refused = true;
    --open_;
    ++refused_;
    set_deadline(entry, entry.opened + MINIMUM_AGE);
    if (refused_ <= std::max(1u, limits_.refused) - 1)
        return;
    Entry* oldest = nullptr;
    for (const auto& [deadline, waiting] : deadlines_) {
        if (waiting->refused && waiting != &entry) {
            oldest = waiting;
            break;
        }
    }
    shut_down(oldest ? *oldest : entry);
}

WaitingConnections::Clock::time_point WaitingConnections::make_room(const MHD_Connection* newcomer,
                                                                    bool* newcomer_gives_way)
{
    // The address that holds the most waiting connections gives way first: a crowd from one
    // place cannot push out everyone else's.
    std::unordered_map<std::string_view, std::size_t> waiting;
    std::string_view crowded;
    std::size_t most = 0;
    for (const auto& [connection, entry] : entries_) {
        if (!is_waiting(entry) || entry.refused)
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
        if (entry->address != crowded || entry->refused)
            continue;
        if (entry->opened <= old_enough) {
            victim = entry;
            break;
        }
        oldest_opened = std::min(oldest_opened, entry->opened);
    }
    if (!victim && newcomer && newcomer_gives_way) {
        const auto it = entries_.find(newcomer);
        if (it != entries_.end() && is_waiting(it->second) && it->second.address == crowded) {
            *newcomer_gives_way = true;
            return Clock::time_point::max();
        }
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
    release(it->second);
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
            next = std::min(next, make_room(nullptr, nullptr));
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

} // namespace velmora::catalogue
