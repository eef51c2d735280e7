#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace velmora::catalogue {

// Does `address` (a peer's address bytes, 4 or 16) belong to this machine's loopback?
bool is_loopback(const std::string& address);

// Watches the connections that wait for a request: closes those whose request headers are not
// all in by their deadline (slow senders holding connections open a byte at a time) and, when
// more connections are open than allowed (the library keeps one more for a newcomer), makes a
// waiting one give way, so that a crowd of silent connections cannot lock everyone else out:
// one of the address that holds the most waiting connections, nearest its deadline, and only
// once it has had time to send its request. When that address has none so old, the newcomer
// itself gives way if it comes from there; else it is let in over the limit until one does.
// The connections belong to the HTTP library; this only shuts their sockets down, and the
// library then closes them as any that hang up. Deadlines are kept in order, and the watching
// thread sleeps until the nearest one: thousands of connections kept waiting cost nothing while
// none of them is due.
class WaitingConnections
{
public:
    // Limits on the connections open at once: all of them (`capacity`; the library keeps one
    // more for a newcomer) and those of one address (`per_address`, 0: none). Loopback
    // addresses are held to `per_address` only with `limit_loopback`: behind a proxy on the
    // same machine every client comes from there.
    struct Capacity
    {
        unsigned connections = 1;
        unsigned per_address = 0;
        bool limit_loopback = false;
        // Refused connections held at once, waiting for the request to answer 503: the
        // library's limit keeps room for them above `connections` and its one newcomer.
        unsigned refused = 4;
    };
    // What becomes of a new connection: let in, or to be answered 503 for the limit it met.
    enum class Admission
    {
        Admitted,
        OverConnections,
        OverPerAddress,
    };

    WaitingConnections(unsigned header_seconds, Capacity capacity);
    ~WaitingConnections();
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;

    // A new connection from `address` (the peer's address bytes): it waits for its first
    // request's headers. Over a limit that no waiting connection's giving way can mend, it is
    // to be refused.
    Admission opened(const MHD_Connection* connection, int socket, std::string address);
    // An answered one waits for the next request: for the idle time, then its headers.
    void waiting(const MHD_Connection* connection, int socket, unsigned grace_seconds);
    // Its headers are in: no deadline until it waits again.
    void arrived(const MHD_Connection* connection);
    void closed(const MHD_Connection* connection);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry;
    using Deadlines = std::multimap<Clock::time_point, Entry*>;
    // What a connection gets to send its request before it may be made to give way.
    static constexpr std::chrono::seconds MINIMUM_AGE{1};
    struct Entry
    {
        int socket = -1;
        Deadlines::iterator deadline; // in m_deadlines while waiting, else m_deadlines.end()
        std::string address;
        Clock::time_point opened;
        bool shut = false;    // shut down here, not closed yet by the library
        bool refused = false; // over a limit: its request is answered 503
    };

    void run();
    bool is_waiting(const Entry& entry) const { return entry.deadline != m_deadlines.end(); }
    // Waits until `when`; the watcher is woken when that is now the nearest deadline.
    void set_deadline(Entry& entry, Clock::time_point when);
    void clear_deadline(Entry& entry);
    void shut_down(Entry& entry);
    // The entry no longer holds a place among the open ones (shut down here, or closed).
    void release(Entry& entry);
    // Over the limit: shuts one waiting connection down, if one may give way. When none may,
    // the moment one of the crowded address will be old enough; else the time point's max.
    // A newcomer of the crowded address gives way itself (`newcomer_gives_way`): refused.
    Clock::time_point make_room(const MHD_Connection* newcomer, bool* newcomer_gives_way);
    // The connection holds no place among the allowed ones: it has a moment to send its
    // request, to be answered 503. When the refused fill their room, the oldest still silent
    // one is shut down, so that the library always has room for a newcomer.
    void refuse(Entry& entry);
    // Over the limit, a connection that starts or stops waiting may let one give way: the
    // watcher looks again.
    void wake_if_over_limit();

    std::size_t m_open = 0;    // entries neither shut down nor refused
    std::size_t m_refused = 0; // refused entries not shut down
    const std::chrono::seconds m_limit;
    const std::size_t m_capacity;
    const Capacity m_limits;
    std::unordered_map<std::string, std::size_t> m_open_by_address; // entries not shut down
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<const MHD_Connection*, Entry> m_entries; // nodes stay put: Entry* holds
    Deadlines m_deadlines;                                      // of the waiting entries
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace velmora::catalogue
