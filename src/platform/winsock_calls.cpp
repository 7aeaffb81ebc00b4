// The socket calls: socket, setsockopt, connect, bind, listen, accept, getsockname, send, recv,
// closesocket.
#include "winsock_internal.h"

#include <cstring>

namespace platform::winsock {

using namespace detail;

namespace {

// Every address the caller passes or gets back is judged against these 16 bytes: a shorter namelen
// or *addrlen fails with WSAEFAULT, and accept and getsockname write 16 back.
constexpr int AddressLength = sizeof(sockaddr_in);

// The open socket behind a handle, or null with the error recorded.
Socket* Use(SOCKET s) {
    // Start-up is checked before the handle, so outside a start-up the error is WSANOTINITIALISED
    // whatever handle is given.
    if (!Started()) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    Socket* socket = Find(s);
    if (!socket)
        Fail(WSAENOTSOCK);
    return socket;
}

// Checks an address given by the caller; 0 when it is a usable IPv4 address.
int CheckAddress(const sockaddr_in* name, int namelen) {
    // Only the pointer, length and family are checked; the address and port are passed on as the
    // caller gave them, in network byte order.
    if (!name || namelen < AddressLength)
        return WSAEFAULT;
    if (name->sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    return 0;
}

// The sys helpers return a negated system error on failure, so -result is what ToWinsock maps;
// that code is recorded and SOCKET_ERROR returned, while any result of 0 or more becomes 0.
int Done(int result) {
    return result < 0 ? Fail(ToWinsock(-result)) : 0;
}

} // namespace

SOCKET socket(int af, int type, int protocol) {
    // Each check records its error and the comma operator then returns INVALID_SOCKET; the first
    // failing check decides the error.
    if (!Started())
        return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    if (af != AF_INET)
        return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM)
        return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
    if (protocol != 0 && protocol != IPPROTO_TCP)
        return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
    const int fd = sys::OpenTcp();
    if (fd < 0)
        return Fail(ToWinsock(-fd)), INVALID_SOCKET;
    Socket* opened = Open(fd);
    // With all 65534 handles taken, the descriptor just opened has no handle, so it is closed here
    // rather than left open.
    if (!opened) {
        sys::Close(fd);
        return Fail(WSAEMFILE), INVALID_SOCKET;
    }
    return opened->handle;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    if (!optval)
        return Fail(WSAEFAULT);
    // SO_LINGER reads the caller's two 16-bit fields; a non-zero l_onoff turns lingering on for
    // l_linger seconds.
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (optlen < static_cast<int>(sizeof(linger)))
            return Fail(WSAEFAULT);
        linger value;
        std::memcpy(&value, optval, sizeof value);
        return Done(sys::SetLinger(socket->fd, value.l_onoff != 0, value.l_linger));
    }
    // The other options need at least an int's bytes, copied with memcpy because optval may not be
    // aligned; a short buffer fails with WSAEFAULT before an unknown option can fail with
    // WSAENOPROTOOPT.
    int flag = 0;
    if (optlen < static_cast<int>(sizeof flag))
        return Fail(WSAEFAULT);
    std::memcpy(&flag, optval, sizeof flag);
    if (level == SOL_SOCKET && optname == SO_REUSEADDR)
        return Done(sys::SetReuseAddress(socket->fd, flag != 0));
    if (level == IPPROTO_TCP && optname == TCP_NODELAY)
        return Done(sys::SetNoDelay(socket->fd, flag != 0));
    return Fail(WSAENOPROTOOPT);
}

int connect(SOCKET s, const sockaddr_in* name, int namelen) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    if (int error = CheckAddress(name, namelen))
        return Fail(error);
    if (LoopbackOnly() && !TestBuildMayReach(name->sin_addr.s_addr))
        return Fail(WSAENETUNREACH);
    if (socket->listening)
        return Fail(WSAEINVAL);
    if (socket->connecting)
        return Fail(WSAEALREADY);
    if (socket->connected)
        return Fail(WSAEISCONN);
    const int result = sys::Connect(socket->fd, name->sin_addr.s_addr, name->sin_port);
    const int error = ToWinsock(-result);
    if (result == 0 || error == WSAEWOULDBLOCK) {
        // Under way (or, rarely, already done): FD_CONNECT tells the result either way.
        socket->connecting = true;
        Watch(*socket);
    } else if (error == WSAECONNREFUSED) {
        // A refusal known at once still arrives as FD_CONNECT, as it does in Winsock.
        if (socket->window != 0 && (socket->mask & FD_CONNECT))
            PostMessage(socket->window, socket->message, socket->handle,
                        WSAMAKESELECTREPLY(FD_CONNECT, error));
    } else {
        return Fail(error);
    }
    // A connect that finished at once, one under way and one refused at once all return
    // SOCKET_ERROR with WSAEWOULDBLOCK; only FD_CONNECT tells them apart.
    return Fail(WSAEWOULDBLOCK);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    // The sockaddr overloads reinterpret the pointer, leaving length and family to CheckAddress.
    return connect(s, reinterpret_cast<const sockaddr_in*>(name), namelen);
}

int bind(SOCKET s, const sockaddr_in* name, int namelen) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    if (int error = CheckAddress(name, namelen))
        return Fail(error);
    return Done(sys::Bind(socket->fd, name->sin_addr.s_addr, name->sin_port));
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    return bind(s, reinterpret_cast<const sockaddr_in*>(name), namelen);
}

int listen(SOCKET s, int backlog) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    // A connected or connecting socket cannot become a listening one.
    if (socket->connected || socket->connecting)
        return Fail(WSAEISCONN);
    if (int result = sys::Listen(socket->fd, backlog); result < 0)
        return Fail(ToWinsock(-result));
    socket->listening = true;
    // Arming FD_ACCEPT here lets the first waiting connection be notified.
    socket->acceptArmed = true;
    Watch(*socket);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr_in* addr, int* addrlen) {
    Socket* listener = Use(s);
    if (!listener)
        return INVALID_SOCKET;
    if (!listener->listening)
        return Fail(WSAEINVAL), INVALID_SOCKET;
    // addr and addrlen must both be null or both be given with *addrlen of at least 16; addr with
    // a null addrlen fails with WSAEFAULT.
    if ((addr || addrlen) && (!addr || !addrlen || *addrlen < AddressLength))
        return Fail(WSAEFAULT), INVALID_SOCKET;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    const int fd = sys::Accept(listener->fd, address, port);
    // accept re-enables FD_ACCEPT, whatever its outcome.
    listener->acceptArmed = true;
    // FD_ACCEPT is re-armed before the result is checked, so an accept failing with WSAEWOULDBLOCK
    // re-arms it too.
    Watch(*listener);
    if (fd < 0)
        return Fail(ToWinsock(-fd)), INVALID_SOCKET;
    Socket* accepted = Open(fd);
    if (!accepted) {
        sys::Close(fd);
        return Fail(WSAEMFILE), INVALID_SOCKET;
    }
    // As in Winsock, the new socket starts with the listening socket's notification request.
    accepted->window = listener->window;
    accepted->message = listener->message;
    accepted->mask = listener->mask;
    // Marked connected with FD_WRITE armed, the new socket gets the one FD_WRITE that a completed
    // accept brings.
    accepted->connected = true;
    accepted->writeArmed = true;
    Watch(*accepted);
    if (addr) {
        *addr = sockaddr_in{};
        addr->sin_family = AF_INET;
        addr->sin_port = port;
        addr->sin_addr.s_addr = address;
        *addrlen = AddressLength;
    }
    return accepted->handle;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    return accept(s, reinterpret_cast<sockaddr_in*>(addr), addrlen);
}

SOCKET accept(SOCKET s, std::nullptr_t, std::nullptr_t) {
    return accept(s, static_cast<sockaddr_in*>(nullptr), nullptr);
}

int getsockname(SOCKET s, sockaddr_in* name, int* namelen) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    // The same 16-byte rule as accept; *namelen is set to 16 even when the caller offered more.
    if (!name || !namelen || *namelen < AddressLength)
        return Fail(WSAEFAULT);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (int result = sys::LocalAddress(socket->fd, address, port); result < 0)
        return Fail(ToWinsock(-result));
    *name = sockaddr_in{};
    name->sin_family = AF_INET;
    name->sin_port = port;
    name->sin_addr.s_addr = address;
    *namelen = AddressLength;
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    return getsockname(s, reinterpret_cast<sockaddr_in*>(name), namelen);
}

int send(SOCKET s, const char* buffer, int len, int flags) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    // A length of 0 may come with a null buffer; a negative length is WSAEFAULT.
    if (len < 0 || (len > 0 && !buffer))
        return Fail(WSAEFAULT);
    // Only MSG_OOB of the flags is passed on; other bits, MSG_PEEK among them, are ignored by
    // send.
    const long sent =
        sys::Send(socket->fd, buffer, static_cast<std::size_t>(len), (flags & MSG_OOB) != 0);
    if (sent >= 0)
        return static_cast<int>(sent);
    const int error = ToWinsock(static_cast<int>(-sent));
    // Only WSAEWOULDBLOCK re-arms FD_WRITE; other send errors leave it as it was.
    if (error == WSAEWOULDBLOCK) {
        // FD_WRITE comes again as soon as the socket can take data.
        socket->writeArmed = true;
        Watch(*socket);
    }
    return Fail(error);
}

int recv(SOCKET s, char* buffer, int len, int flags) {
    Socket* socket = Use(s);
    if (!socket)
        return SOCKET_ERROR;
    if (len < 0 || (len > 0 && !buffer))
        return Fail(WSAEFAULT);
    const long received = sys::Receive(socket->fd, buffer, static_cast<std::size_t>(len),
                                       (flags & MSG_PEEK) != 0, (flags & MSG_OOB) != 0);
    // Every recv re-enables FD_READ: it comes again if data is still there.
    socket->readArmed = true;
    // These flags are set before the result is checked, so a failing recv re-enables FD_READ as
    // well.
    socket->readBlocked = false;
    Watch(*socket);
    if (received < 0)
        return Fail(ToWinsock(static_cast<int>(-received)));
    // The system reports a reset once, and the notifier's peek may have taken that report;
    // Winsock keeps failing every recv after a reset.
    if (received == 0 && len > 0 && socket->closeError.value_or(0) != 0)
        return Fail(*socket->closeError);
    return static_cast<int>(received);
}

int closesocket(SOCKET s) {
    // An unknown handle fails in Use with WSAENOTSOCK before Close, which would ignore it, is
    // reached.
    if (!Use(s))
        return SOCKET_ERROR;
    Close(s);
    return 0;
}

} // namespace platform::winsock
