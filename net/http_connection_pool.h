#pragma once

#include "net/http_exchange.h"

#include <functional>

// The HTTP/1.1 client beneath http_get: one process-wide pool of connections, kept on a thread
// of its own, so that every request to a host reuses an idle connection whatever thread asks.
// It exists because Qt 6.4's QNetworkAccessManager sometimes hands over a chunked body cut
// before its last chunk as a whole answer (test_qnam_canary counts it: 10 to 14 times in 40
// for each place the cut can fall), and a picture cut short must never replace a good one.
namespace velmora::http {

// Sends one GET on an idle connection of the pool or a new one and waits for the whole answer,
// in a local event loop that excludes user input. A body shorter than its Content-Length or a
// chunked body without its last chunk is a failure. When a reused connection turns out to have
// been closed by the server before any byte of the answer came, the request goes out again on
// another connection. Safe on any thread. Without an application object there is no event loop
// to wait in: the request then fails at once.
//
// With `cancelada`, the wait also takes user input (the caller shows a modal window whose
// button sets what `cancelada` reads) and asks it after every batch of events: once it is
// true the request ends at once, its connection closed, with `cancelada` set in the answer.
RespuestaGet enviar_get(const PeticionGet& peticion, const std::function<bool()>& cancelada = {});

} // namespace velmora::http
