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
    : m_limit(header_seconds), m_capacity(std::max(1u, capacity.connections)), m_limits(capacity),
      m_thread([this] { run(); })
{}

WaitingConnections::~WaitingConnections()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void WaitingConnections::set_deadline(Entry& entry, Clock::time_point when)
{
    clear_deadline(entry);
    entry.deadline = m_deadlines.emplace(when, &entry);
    if (entry.deadline == m_deadlines.begin())
        m_wake.notify_one();
}

void WaitingConnections::clear_deadline(Entry& entry)
{
    if (is_waiting(entry)) {
        m_deadlines.erase(entry.deadline);
        entry.deadline = m_deadlines.end();
    }
}

void WaitingConnections::release(Entry& entry)
{
    if (entry.shut)
        return;
    entry.shut = true;
    if (entry.refused)
        --m_refused;
    else
        --m_open;
    const auto it = m_open_by_address.find(entry.address);
    if (it != m_open_by_address.end() && --it->second == 0)
        m_open_by_address.erase(it);
}

void WaitingConnections::shut_down(Entry& entry)
{
    ::shutdown(entry.socket, SHUT_RDWR);
    clear_deadline(entry);
    release(entry);
}

void WaitingConnections::wake_if_over_limit()
{
    if (m_open > m_capacity)
        m_wake.notify_one();
}

WaitingConnections::Admission WaitingConnections::opened(const MHD_Connection* connection,
                                                         int socket, std::string address)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    auto [it, fresh] = m_entries.try_emplace(connection);
    Entry& entry = it->second;
    if (!fresh) { // the library told no end of the connection that had this handle before
        clear_deadline(entry);
        release(entry);
    }
    entry = Entry{socket, m_deadlines.end(), std::move(address), now, false};
    set_deadline(entry, now + m_limit);
    ++m_open;
    const std::size_t from_there = ++m_open_by_address[entry.address];
    Admission admission = Admission::Admitted;
    if (m_limits.per_address != 0 && from_there > m_limits.per_address &&
        (m_limits.limit_loopback || !is_loopback(entry.address))) {
        admission = Admission::OverPerAddress;
    } else if (m_open > m_capacity) {
        bool gives_way = false;
        make_room(connection, &gives_way);
        // One newcomer may wait over the limit for a silent connection to grow old enough to
        // give way; past that one, newcomers are refused until one has.
        if (gives_way || m_open > m_capacity + 1)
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
    --m_open;
    ++m_refused;
    set_deadline(entry, entry.opened + MINIMUM_AGE);
    if (m_refused <= std::max(1u, m_limits.refused) - 1)
        return;
    Entry* oldest = nullptr;
    for (const auto& [deadline, waiting] : m_deadlines) {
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
    for (const auto& [connection, entry] : m_entries) {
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
    for (const auto& [deadline, entry] : m_deadlines) {
        if (entry->address != crowded || entry->refused)
            continue;
        if (entry->opened <= old_enough) {
            victim = entry;
            break;
        }
        oldest_opened = std::min(oldest_opened, entry->opened);
    }
    if (!victim && newcomer && newcomer_gives_way) {
        const auto it = m_entries.find(newcomer);
        if (it != m_entries.end() && is_waiting(it->second) && it->second.address == crowded) {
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
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connection);
    if (it == m_entries.end() || it->second.shut)
        return;
    it->second.socket = socket;
    set_deadline(it->second, Clock::now() + m_limit + std::chrono::seconds(grace_seconds));
    wake_if_over_limit();
}

void WaitingConnections::arrived(const MHD_Connection* connection)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connection);
    if (it != m_entries.end() && !it->second.shut)
        clear_deadline(it->second);
    wake_if_over_limit();
}

void WaitingConnections::closed(const MHD_Connection* connection)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(connection);
    if (it == m_entries.end())
        return;
    release(it->second);
    clear_deadline(it->second);
    m_entries.erase(it);
}

void WaitingConnections::run()
{
    // The library tells of a connection's end before it closes the socket, and that news
    // waits for this lock: a socket shut down here is always still the connection's own.
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = Clock::now();
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now)
            shut_down(*m_deadlines.begin()->second);
        auto next = m_deadlines.empty() ? Clock::time_point::max() : m_deadlines.begin()->first;
        // Let in over the limit while no waiting connection was old enough to give way: looked
        // at again when one will be, or when anything changes meanwhile.
        if (m_open > m_capacity)
            next = std::min(next, make_room(nullptr, nullptr));
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

} // namespace velmora::catalogue
