#pragma once
// Small loopback peers for the socket component's tests and benchmarks: plain blocking POSIX
// sockets on a thread of their own, joined when the peer ends. Every blocking call is bounded
// (poll with a time limit) so that a failing test cannot hang on its peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace psockpeer {

constexpr int PatienceMs = 20000;

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline bool WaitFor(int fd, short events, int milliseconds = PatienceMs) {
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

// A listening socket on 127.0.0.1 at a port the system chooses.
inline int ListenOnLoopback(int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0)
        throw std::runtime_error("peer cannot listen");
    return fd;
}

// One end of a connection, as the peer sees it.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    int Handle() const { return fd_; }

    void SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("peer cannot send");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Up to `count` bytes; fewer only when the other side closed or went quiet too long.
    std::string ReceiveExactly(std::size_t count) {
        std::string bytes;
        char chunk[65536];
        while (bytes.size() < count && WaitFor(fd_, POLLIN)) {
            const ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // Everything until the other side closes.
    std::string ReceiveAll() {
        std::string bytes;
        char chunk[65536];
        while (WaitFor(fd_, POLLIN)) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // The bytes through the next LF (or what came before the other side closed).
    std::string ReceiveLine() {
        std::string line;
        char byte;
        while (WaitFor(fd_, POLLIN) && recv(fd_, &byte, 1, 0) == 1) {
            line += byte;
            if (byte == '\n')
                break;
        }
        return line;
    }

    // Waits until the other side has closed (or too long has passed).
    void WaitForClose() {
        char chunk[4096];
        while (WaitFor(fd_, POLLIN) && recv(fd_, chunk, sizeof chunk, 0) > 0) {
        }
    }

    // Waits until the other side has closed, reading nothing: what it sends stays in the
    // sockets' buffers until they are full.
    void WaitForCloseUnread() { WaitFor(fd_, POLLRDHUP); }

    void Close() {
        if (fd_ >= 0)
            close(std::exchange(fd_, -1));
    }

    // Drops the connection with a reset instead of an orderly close.
    void Reset() {
        const linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    // Wakes a receive or send blocked on this connection (used at the peer's end).
    void Interrupt() {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
    }

private:
    int fd_;
};

using Session = std::function<void(Connection&)>;

// A server that accepts one connection on 127.0.0.1 and runs `session` with it on its thread.
// The test reads what the session recorded only after Join().
class Server {
public:
    explicit Server(Session session) : listener_(ListenOnLoopback(1)), port_(LocalPort(listener_)) {
        thread_ = std::thread([this, session = std::move(session)] {
            if (!WaitFor(listener_, POLLIN))
                return;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            Connection connection(fd);
            connection_ = &connection;
            try {
                session(connection);
            } catch (const std::exception&) {
                // the test sees the missing bytes; the thread must end quietly
            }
            connection_ = nullptr;
        });
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        Join();
        close(listener_);
    }

    std::uint16_t Port() const { return port_; }

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

    // Ends the session early: wakes whatever it waits for, then joins.
    void Stop() {
        shutdown(listener_, SHUT_RDWR);
        if (Connection* connection = connection_)
            connection->Interrupt();
        Join();
    }

private:
    int listener_;
    std::uint16_t port_;
    std::atomic<Connection*> connection_{nullptr};
    std::thread thread_;
};

// A client that connects to 127.0.0.1:`port` and runs `session` on its thread.
class Client {
public:
    Client(std::uint16_t port, Session session) {
        thread_ = std::thread([port, session = std::move(session)] {
            Connection connection(socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in address = Loopback(port);
            if (connect(connection.Handle(), reinterpret_cast<sockaddr*>(&address),
                        sizeof address) != 0)
                return;
            try {
                session(connection);
            } catch (const std::exception&) {
            }
        });
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { Join(); }

    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// A listener that never accepts and whose backlog is already full: a connect to it is never
// answered, so it neither completes nor fails.
class FullListener {
public:
    FullListener() : listener_(ListenOnLoopback(0)), port_(LocalPort(listener_)) {
        // With a backlog of 0 the queue takes one finished connection; then SYNs are dropped.
        sockaddr_in address = Loopback(port_);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot fill the backlog");
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    ~FullListener() {
        close(filler_);
        close(listener_);
    }

    std::uint16_t Port() const { return port_; }

    // Takes the filler out of the queue: the next connect that the kernel tries again lands.
    void MakeRoom() {
        if (WaitFor(listener_, POLLIN, 1000))
            close(accept(listener_, nullptr, nullptr));
    }

private:
    int listener_;
    std::uint16_t port_;
    int filler_ = -1;
};

// A port on 127.0.0.1 where nothing listens: a connect to it is refused.
inline std::uint16_t ClosedPort() {
    const int fd = ListenOnLoopback(1);
    const std::uint16_t port = LocalPort(fd);
    close(fd);
    return port;
}

// Whether a listening socket could take `port` on any local address right now.
inline bool PortIsFree(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

} // namespace psockpeer
