// The POSIX side of the loopback test peers. Must not include winsock.h (see the header).
#include "WinsockTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace winsockpeer {
namespace {

// Bound on every poll in milliseconds; a wait that reaches it counts as nothing having come.
constexpr int PatienceMs = 5000;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when poll reports any event on fd within the patience, which includes error and hang-up
// conditions; false on timeout or a poll failure.
bool WaitFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, PatienceMs) > 0;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

// Guards against self-move; the connection already held is closed first, and the source is left
// closed so its destructor closes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL makes writing to a closed peer
// fail with an error instead of raising SIGPIPE. Throws when the socket stays unwritable for the
// whole patience or send fails.
void Connection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!WaitFor(fd_, POLLOUT))
            throw std::runtime_error("peer cannot send");
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0)
            throw std::runtime_error("peer send failed");
        sent += static_cast<std::size_t>(n);
    }
}

// Returns "" on timeout, on an orderly end (recv returns 0) and on a recv error alike.
std::string Connection::Receive(std::size_t most) {
    if (!WaitFor(fd_, POLLIN))
        return {};
    std::vector<char> buffer(most);
    const ssize_t n = ::recv(fd_, buffer.data(), most, 0);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Stops at the first empty Receive, so the result can fall short of count; a Receive that takes
// more than is needed makes it exceed count.
std::size_t Connection::ReceiveCount(std::size_t count) {
    std::size_t received = 0;
    while (received < count) {
        std::string part = Receive();
        if (part.empty())
            break;
        received += part.size();
    }
    return received;
}

// Discards any data until the connection ends; "error" for a recv failure other than ECONNRESET.
std::string Connection::WaitForEnd() {
    for (;;) {
        if (!WaitFor(fd_, POLLIN))
            return "open";
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0)
            return "closed";
        if (n < 0)
            return errno == ECONNRESET ? "reset" : "error";
    }
}

// Can be called repeatedly: fd_ is -1 afterwards, so a second call or the destructor closes
// nothing.
void Connection::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// A zero linger makes the close below send a reset instead of an orderly end.
void Connection::Reset() {
    ::linger immediate{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    Close();
}

// Port 0 lets the system choose; the constructor throws if socket, bind or listen fails, and Port
// reads the chosen port back.
Listener::Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0)
        throw std::runtime_error("peer cannot listen");
    port_ = LocalPort(fd_);
}

Listener::~Listener() {
    ::close(fd_);
}

// Returns a closed Connection when nobody connects within the patience; a failing accept4 returns
// -1, which also reads as not open.
Connection Listener::Accept() {
    if (!WaitFor(fd_, POLLIN))
        return Connection();
    return Connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

Connection ConnectTo(std::uint16_t port) {
    sockaddr_in address = Loopback(port);
    // The connection stands when connect returns: the listening side queues it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A blocking connect; on failure the socket is closed and a closed Connection returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Connection();
    }
    return Connection(fd);
}

std::uint16_t UnusedPort() {
    // Binding to port 0 makes the system choose a port; closing without listen frees it, so a
    // connect to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::uint16_t port = LocalPort(fd);
    ::close(fd);
    return port;
}

} // namespace winsockpeer
