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

void InstallAccepted(TPowersock& socket, std::uint16_t handle) {
    ws::closesocket(socket.SocketHandle);
    socket.SocketHandle = handle;
    ws::WSAAsyncSelect(handle, socket.WindowHandle, TPowersock::SocketMessage, ws::FD_ALL_EVENTS);
}

void PostPeerClosed(TPowersock& socket) {
    platform::PostMessage(socket.WindowHandle, TPowersock::SocketMessage, socket.SocketHandle,
                          ws::WSAMAKESELECTREPLY(ws::FD_CLOSE, 0));
}

} // namespace psocktest
