#pragma once

#include "tools/catalogue_server/catalogue.h"
#include "tools/catalogue_server/request_headers.h"
#include "tools/catalogue_server/server_support.h"
#include "tools/catalogue_server/waiting_connections.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace velmora::catalogue {

struct Answer; // one answer, before the library has it (answer.h)

// What one client may hold of the server. The defaults suit a server on the open Internet;
// a cache in front (see the README) carries the real crowd.
struct Limits
{
    unsigned connections = 1000; // open at once; when all are, a silent one gives way
    unsigned per_address = 64;   // open at once from one address; 0: no limit
    // Whether loopback addresses are held to `per_address` too. Not by default: a proxy or
    // cache on the same machine brings every client from there, and limits each itself.
    bool per_address_loopback = false;
    unsigned header_seconds = 10; // to send a request's headers once connected
    unsigned idle_seconds = 15;   // without any traffic (kept-alive, stalled readers)
    // The library's memory pool of one connection: the request line and headers share it with
    // the buffers that read and send, so a request's headers get only part of it.
    std::size_t connection_memory = 16 * 1024;
    unsigned threads = 0; // answering threads; 0: one per processor
};

struct Settings
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8080; // 0 picks a free one
    QString base_url;    // scheme and host that start picture links; empty: the address's own
    QByteArray cert_pem; // both given: HTTPS
    QByteArray key_pem;
    Limits limits;
    bool verbose = false; // one line per request on stderr
};

// Answers the catalogue's two kinds of requests from an Index, on a pool of threads:
//   GET /api.php?juego=CODE  -> {"error": false, "artes": [URLs]} or {"error": true}
//   GET /art/<version>/<file name> -> the picture itself, sent from the open file
//   GET /art/<file name>     -> a redirect to the picture's URL as it is now
// Both with validators and Cache-Control, so that a cache in front can carry the load.
class Server
{
public:
    Server(Index& index, Settings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts listening and answering; an empty text when it does, else what went wrong.
    QString start();
    void stop();

    quint16 port() const { return m_port; }
    // Do the links name the host each request asks for (see m_links_follow_host)?
    bool links_follow_host() const { return m_links_follow_host; }
    QString base_url() const;

    // Called, on a server thread, when a picture on disk is no longer the file indexed under
    // its name (it was replaced or removed): that entry of its folder should be read again.
    void set_on_stale(std::function<void(quint32 folder, const QByteArray& name)> on_stale)
    {
        m_on_stale = std::move(on_stale);
    }

    // The body of the answer for a normalized code, and when the code's list last changed
    // (invalid for a code that never had a picture).
    QByteArray api_json(const QString& code, QDateTime* changed = nullptr) const;

    // The same body for a listing already looked up, its links starting with `base`.
    QByteArray json_of(const std::optional<Listing>& listing, QDateTime* changed,
                       const QString& base) const;

    struct Connection; // what is kept of one client connection

private:
    friend struct ServerCallbacks;

    Answer answer(MHD_Connection* connection, const QByteArray& method, const QByteArray& target);
    void say_refusal(WaitingConnections::Admission admission, const std::string& address);
    Answer answer_api(MHD_Connection* connection, const QByteArray& query);
    Answer answer_picture(MHD_Connection* connection, const QByteArray& rest, bool has_query);
    // Scheme and host that start the links of an answer to this request.
    QString origin_for(MHD_Connection* connection) const;

    Index& m_index;
    Settings m_settings;
    mutable std::mutex m_base_url_mutex; // set once the port is known, while answers may run
    QString m_base_url;
    QByteArray m_base_path; // the base's path, without its last slash: where redirects point
    // Listening on every address with no base given: links name the host each request asked
    // for, as no one address would reach the server from everywhere.
    bool m_links_follow_host = false;
    quint16 m_port = 0;
    unsigned m_connections = 0;   // the limit, once lowered to what fits
    unsigned m_library_limit = 0; // the library's, with room for the refused
    MHD_Daemon* m_daemon = nullptr;
    std::unique_ptr<WaitingConnections> m_deadlines;
    std::function<void(quint32, const QByteArray&)> m_on_stale;
    ThrottledLine m_over_connections;
    ThrottledLine m_over_per_address;
};

} // namespace velmora::catalogue
