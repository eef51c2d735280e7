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
    WaitingConnections(unsigned header_seconds, unsigned capacity);
    ~WaitingConnections();
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;

    // A new connection from `address` (the peer's address bytes): it waits for its first
    // request's headers.
    void opened(const MHD_Connection* connection, int socket, std::string address);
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
        Deadlines::iterator deadline; // in deadlines_ while waiting, else deadlines_.end()
        std::string address;
        Clock::time_point opened;
        bool shut = false; // shut down here, not closed yet by the library
    };

    void run();
    bool is_waiting(const Entry& entry) const { return entry.deadline != deadlines_.end(); }
    // Waits until `when`; the watcher is woken when that is now the nearest deadline.
    void set_deadline(Entry& entry, Clock::time_point when);
    void clear_deadline(Entry& entry);
    void shut_down(Entry& entry);
    // Over the limit: shuts one waiting connection down, if one may give way. When none may,
    // the moment one of the crowded address will be old enough; else the time point's max.
    Clock::time_point make_room(const MHD_Connection* newcomer);
    // Over the limit, a connection that starts or stops waiting may let one give way: the
    // watcher looks again.
    void wake_if_over_limit();

    std::size_t open_ = 0; // entries not shut down
    const std::chrono::seconds limit_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<const MHD_Connection*, Entry> entries_; // nodes stay put: Entry* holds
    Deadlines deadlines_;                                      // of the waiting entries
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace velmora::catalogue
