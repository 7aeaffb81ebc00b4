// The POSIX side of the Winsock stand-in. This file must not include winsock.h: the POSIX socket
// headers define some of its names as macros.
#include "winsock_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform::winsock::sys {
namespace {

// errno is read at once, before any other call can change it, and handed back negated, so one
// value carries both outcomes: a failure with EAGAIN returns -EAGAIN, a success its own
// non-negative result.
int Result(int value) {
    return value < 0 ? -errno : value;
}
// The same for the long results of send and recv, so byte counts keep their full width.
long Result(long value) {
    return value < 0 ? -static_cast<long>(errno) : value;
}

// Address and port are stored unchanged: callers already hold them in network byte order.
sockaddr_in Address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = port;
    result.sin_addr.s_addr = address;
    return result;
}

// setsockopt takes these flags as an int; a bool argument arrives as 0 or 1.
int SetInt(int fd, int level, int option, int value) {
    return Result(::setsockopt(fd, level, option, &value, sizeof value));
}

} // namespace

int OpenTcp() {
    return Result(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void Close(int fd) {
    ::close(fd);
}

int SetLinger(int fd, bool on, int seconds) {
    ::linger value{on ? 1 : 0, seconds};
    return Result(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value));
}

int SetReuseAddress(int fd, bool on) {
    return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, on);
}

int SetNoDelay(int fd, bool on) {
    return SetInt(fd, IPPROTO_TCP, TCP_NODELAY, on);
}

// On the non-blocking socket, a connect still under way returns -EINPROGRESS; its outcome is read
// later with PendingError.
int Connect(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in target = Address(address, port);
    return Result(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target));
}

int Bind(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in local = Address(address, port);
    return Result(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
}

int Listen(int fd, int backlog) {
    return Result(::listen(fd, backlog));
}

int Accept(int fd, std::uint32_t& address, std::uint16_t& port) {
    // Zeroed first, so a failed accept reports address and port 0 with the negated errno.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted = Result(
        ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    address = peer.sin_addr.s_addr;
    port = peer.sin_port;
    return accepted;
}

int LocalAddress(int fd, std::uint32_t& address, std::uint16_t& port) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int result = Result(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length));
    address = local.sin_addr.s_addr;
    port = local.sin_port;
    return result;
}

// SO_ERROR yields a positive errno, or 0 for a connect that succeeded; if getsockopt itself fails,
// its own errno is returned.
int PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}

long Send(int fd, const char* data, std::size_t length, bool outOfBand) {
    // MSG_NOSIGNAL means a send to a closed peer fails with -EPIPE instead of raising SIGPIPE.
    int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (outOfBand ? MSG_OOB : 0);
    return Result(static_cast<long>(::send(fd, data, length, flags)));
}

long Receive(int fd, char* data, std::size_t length, bool peek, bool outOfBand) {
    int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0) | (outOfBand ? MSG_OOB : 0);
    return Result(static_cast<long>(::recv(fd, data, length, flags)));
}

// Peeks without consuming: 1 means data waits, 0 that the peer closed, -EAGAIN that nothing has
// arrived yet.
long PeekOne(int fd) {
    char byte;
    return Receive(fd, &byte, 1, true, false);
}

// EINTR counts as would-block, so an interrupted call is retried later and not taken for a broken
// connection.
bool WouldBlock(long result) {
    return result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR;
}

// A non-blocking eventfd starting at 0: each Wake adds 1 and makes it readable; several wakes add
// up and one ClearWake read resets the counter to 0.
int OpenWakeCounter() {
    return Result(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

void Wake(int fd) {
    ::eventfd_write(fd, 1);
}

void ClearWake(int fd) {
    eventfd_t value;
    ::eventfd_read(fd, &value);
}

// The AF_INET hint makes every returned ai_addr a sockaddr_in, which the loop below relies on.
LookupAnswer ResolveWithSystem(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    LookupAnswer answer;
    // Any resolver code not listed, a system error included, becomes NoRecovery.
    switch (::getaddrinfo(name.c_str(), nullptr, &hints, &found)) {
    case 0:
        break;
    case EAI_AGAIN:
        answer.status = LookupStatus::TryAgain;
        return answer;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        answer.status = LookupStatus::NoData;
        return answer;
    case EAI_NONAME:
        answer.status = LookupStatus::NotFound;
        return answer;
    default:
        answer.status = LookupStatus::NoRecovery;
        return answer;
    }
    answer.status = LookupStatus::Found;
    // Without a canonical name, the name asked for stands as the official one.
    answer.name = found->ai_canonname ? found->ai_canonname : name;
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        auto address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        // The same address can come back in several entries; only its first appearance is kept, in
        // the resolver's order.
        if (std::find(answer.addresses.begin(), answer.addresses.end(), address) ==
            answer.addresses.end())
            answer.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return answer;
}

} // namespace platform::winsock::sys
