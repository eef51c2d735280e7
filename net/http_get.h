#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace velmora {

// Largest body accepted; pictures and catalogue answers are far smaller, and a server that
// streams without end must not fill the memory.
inline constexpr qint64 LIMITE_CUERPO_HTTP = 64 * 1024 * 1024;

// Outcome of one GET. `error` is empty exactly when the request succeeded; then `body` is the
// whole body. `status` is the last HTTP status seen (0 when no answer came at all).
struct RespuestaHttp
{
    int status = 0;
    QByteArray body;
    QString error;
    // The answer had neither a Content-Length nor chunks, so its body ended where the server
    // closed the connection, and nothing in it tells a whole body from a cut one: a caller that
    // keeps the body must check it by its content (a picture must decode whole). False for
    // every body whose framing proved it complete.
    bool cuerpo_hasta_cierre = false;
    // The caller's `cancelada` ended the request (LimitesGet): a failure nobody needs to be told.
    bool cancelada = false;

    bool ok() const { return error.isEmpty(); }

    // Stricter: a 2xx answer. Thumbnails and previews take nothing else as a picture.
    bool exitosa() const { return ok() && status >= 200 && status <= 299; }
};

// How long one GET may take, how large its body may be, and what may end it early.
struct LimitesGet
{
    // Each wait (see http_get).
    std::chrono::milliseconds espera;
    // The whole request, redirects included, however steadily its bytes come. Zero: no bound
    // besides the waits.
    std::chrono::milliseconds total{0};
    qint64 cuerpo = LIMITE_CUERPO_HTTP;
    // Read after every batch of events the wait handles; once true the request ends at once,
    // as cancelled. With it, a wait on the UI thread also takes user input, so that the modal
    // window whose button sets it can be clicked (without it, user input waits until the call
    // returns).
    std::function<bool()> cancelada;
};

// Blocking GET of an http or https URL. `timeout` bounds each wait, not the whole transfer: the
// first from the call (time queued for a connection included) until the connection is ready,
// then every wait for the answer's own bytes (interim 1xx answers and trailer fields do not
// count). Redirects are followed, never from https to http; the server certificate is verified
// against the system's CAs plus settings.extra_ca_certificates (not on Windows: see
// core/settings.h); a status from 400 to 599 is a
// failure, one outside 100 to 599 is no answer, and so is a body that ends before its
// Content-Length or its last chunk says, or (over https, where the TLS back-end reports alerts)
// one ended by the close of a connection without the server's close_notify; where it reports
// none (Schannel, on Windows) such a body is handed over with cuerpo_hasta_cierre, for the
// caller to check. Requests go over one process-wide pool of HTTP/1.1
// connections (net/http_connection_pool.h): idle connections to the same host, with the same
// trusted certificates, are reused from any thread, and a request that meets a connection the
// server closed while it lay idle goes out again on a new one. Waits in a local event loop that
// excludes user input, so it may be called on a worker thread or on the UI thread (which then
// repaints but takes no clicks or keys until the call returns, even once the application has
// been told to quit).
RespuestaHttp http_get(const Settings& settings, const QUrl& url, const LimitesGet& limites);

// The same with a bound on each wait and on the body only.
inline RespuestaHttp http_get(const Settings& settings, const QUrl& url,
                              std::chrono::milliseconds timeout,
                              qint64 limite_cuerpo = LIMITE_CUERPO_HTTP)
{
    return http_get(settings, url,
                    LimitesGet{timeout, std::chrono::milliseconds{0}, limite_cuerpo, {}});
}

} // namespace velmora
