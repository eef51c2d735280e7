#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace velmora::catalogue {

// Watches the connections that wait for a request: closes those whose request headers are not
// all in by their deadline (slow senders holding connections open a byte at a time) and, when
// every connection allowed is taken, makes the waiting one nearest its deadline give way to the
// newest, so that a crowd of silent connections cannot lock everyone else out. The connections
// belong to the HTTP library; this only shuts their sockets down, and the library then closes
// them as any that hang up.
class WaitingConnections
{
public:
    WaitingConnections(unsigned header_seconds, unsigned capacity);
    ~WaitingConnections();
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;

    // A new connection: it waits for its first request's headers.
    void opened(const MHD_Connection* connection, int socket);
    // An answered one waits for the next request: for the idle time, then its headers.
    void waiting(const MHD_Connection* connection, int socket, unsigned grace_seconds);
    // Its headers are in: no deadline until it waits again.
    void arrived(const MHD_Connection* connection);
    void closed(const MHD_Connection* connection);

private:
    void run();

    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        int socket = -1;
        Clock::time_point deadline = Clock::time_point::max();
    };
    const std::chrono::seconds limit_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<const MHD_Connection*, Entry> entries_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace velmora::catalogue
