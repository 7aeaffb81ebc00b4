/*
 * Thin wrappers that let the tests read the socket layer's open-socket and pending-lookup counts,
 * set its last error, and post two window messages to a component as the socket layer would: a
 * failed lookup answer and a peer-closed notification.
 */
#include "PsockSockets.h"

#include "Psock.h"
#include "winsock.h"

namespace ws = platform::winsock;

namespace psocktest {

std::size_t OpenSocketCount() {
    return ws::OpenSocketCount();
}

std::size_t PendingLookupCount() {
    return ws::PendingLookupCount();
}

void SetLastSocketError(int code) {
    ws::WSASetLastError(code);
}

void PostStaleLookupFailure(TPowersock& socket) {
    platform::PostMessage(socket.WindowHandle, TPowersock::AsyncMessage, 0x7FFF0000,
                          ws::WSAMAKEASYNCREPLY(0, ws::WSAHOST_NOT_FOUND));
}

void PostPeerClosed(TPowersock& socket) {
    platform::PostMessage(socket.WindowHandle, TPowersock::SocketMessage, socket.SocketHandle,
                          ws::WSAMAKESELECTREPLY(ws::FD_CLOSE, 0));
}

} // namespace psocktest
