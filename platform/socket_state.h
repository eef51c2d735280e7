#pragma once

#include <cstdint>

namespace velmora {

// True when the system holds bytes for the connected socket `descriptor` that nobody has read
// yet, or the peer has closed its side, or the socket has failed: anything that makes an idle
// keep-alive connection unfit to carry a new request. Looks without taking anything (MSG_PEEK)
// and never waits; the socket must be non-blocking, as Qt's are. Bytes that came in but whose
// notification the event loop has not handled yet are seen too: that is the point, since a
// request queued before that notification would otherwise go out on the connection and take
// those bytes for its answer.
bool socket_con_algo_sin_leer(std::intptr_t descriptor);

} // namespace velmora
