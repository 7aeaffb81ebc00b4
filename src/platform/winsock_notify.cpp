// WSAAsyncSelect: Winsock's notification messages from two socket notifiers per socket.
//
// A notifier only posts messages and never calls anything that could run the event loop, so it
// cannot be re-entered; it is still switched off first, and switched on again only by Watch.
#include "winsock_internal.h"

namespace platform::winsock {
namespace detail {
namespace {

bool Wants(const Socket& socket, long event) {
    return socket.window != 0 && (socket.mask & event) != 0;
}

void Post(const Socket& socket, long event, int error) {
    PostMessage(socket.window, socket.message, socket.handle, WSAMAKESELECTREPLY(event, error));
}

// Posts `event` if it is armed and asked for, and disarms it.
void PostOnce(Socket& socket, bool& armed, long event, int error) {
    if (armed && Wants(socket, event)) {
        armed = false;
        Post(socket, event, error);
    }
}

bool WatchReadable(const Socket& socket) {
    if (socket.listening)
        return socket.acceptArmed && Wants(socket, FD_ACCEPT);
    // Unread data hides a close behind it, and FD_READ waits for recv: nothing to learn before.
    if (!socket.connected || socket.closeError || socket.readBlocked)
        return false;
    return (socket.readArmed && Wants(socket, FD_READ)) ||
           (socket.closeArmed && Wants(socket, FD_CLOSE));
}

bool WatchWritable(const Socket& socket) {
    if (socket.connecting)
        return socket.mask != 0;
    return socket.connected && socket.writeArmed && Wants(socket, FD_WRITE);
}

void ConnectFinished(Socket& socket) {
    const int error = ToWinsock(sys::PendingError(socket.fd));
    socket.connecting = false;
    if (error == 0) {
        socket.connected = true;
        socket.writeArmed = true;
    }
    if (Wants(socket, FD_CONNECT))
        Post(socket, FD_CONNECT, error);
    // Winsock follows a completed connect with FD_WRITE at once: the socket can take data.
    if (error == 0)
        PostOnce(socket, socket.writeArmed, FD_WRITE, 0);
}

} // namespace

void Watch(Socket& socket) {
    if (socket.closeError)
        PostOnce(socket, socket.closeArmed, FD_CLOSE, *socket.closeError);
    if (socket.readable)
        socket.readable->setEnabled(WatchReadable(socket));
    if (socket.writable)
        socket.writable->setEnabled(WatchWritable(socket));
}

void OnReadable(SOCKET handle) {
    Socket* socket = Find(handle);
    if (!socket)
        return;
    socket->readable->setEnabled(false);
    if (socket->listening) {
        PostOnce(*socket, socket->acceptArmed, FD_ACCEPT, 0);
    } else {
        // One byte peeked tells data from the peer's close; the data stays for recv.
        const long peeked = sys::PeekOne(socket->fd);
        if (peeked > 0) {
            socket->readBlocked = true;
            PostOnce(*socket, socket->readArmed, FD_READ, 0);
        } else if (peeked == 0) {
            socket->closeError = 0;
        } else if (!sys::WouldBlock(peeked)) {
            socket->closeError = ToWinsock(static_cast<int>(-peeked));
        }
    }
    Watch(*socket);
}

void OnWritable(SOCKET handle) {
    Socket* socket = Find(handle);
    if (!socket)
        return;
    socket->writable->setEnabled(false);
    if (socket->connecting)
        ConnectFinished(*socket);
    else
        PostOnce(*socket, socket->writeArmed, FD_WRITE, 0);
    Watch(*socket);
}

} // namespace detail

using namespace detail;

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long mask) {
    if (!Started())
        return Fail(WSANOTINITIALISED);
    Socket* socket = Find(s);
    if (!socket)
        return Fail(WSAENOTSOCK);
    if (mask & ~FD_ALL_EVENTS)
        return Fail(WSAEINVAL);
    socket->window = window;
    socket->message = message;
    socket->mask = mask;
    // Data seen before may now be asked for: look again.
    socket->readBlocked = false;
    Watch(*socket);
    return 0;
}

} // namespace platform::winsock
