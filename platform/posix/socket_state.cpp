#include "platform/socket_state.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace velmora {

bool socket_con_algo_sin_leer(std::intptr_t descriptor)
{
    if (descriptor < 0)
        return true;
    for (;;) {
        char byte;
        const ssize_t n = ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0)
            return true; // a byte waiting, or 0: the peer closed its side
        if (errno == EINTR)
            continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

} // namespace velmora
