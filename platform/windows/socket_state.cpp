#include "platform/socket_state.h"

#include <winsock2.h>

namespace velmora {

bool socket_con_algo_sin_leer(std::intptr_t descriptor)
{
    const auto socket = static_cast<SOCKET>(descriptor);
    if (socket == INVALID_SOCKET || descriptor < 0)
        return true;
    char byte;
    // Qt's sockets are non-blocking, so an empty queue answers WSAEWOULDBLOCK at once.
    const int n = ::recv(socket, &byte, 1, MSG_PEEK);
    if (n != SOCKET_ERROR)
        return true; // a byte waiting, or 0: the peer closed its side
    return ::WSAGetLastError() != WSAEWOULDBLOCK;
}

} // namespace velmora
