#pragma once
// Loopback peers for the socket layer's tests: plain blocking POSIX sockets on 127.0.0.1, used
// from the test's own thread. This header names no POSIX type, so that a test can include it
// together with winsock.h; every wait in it is bounded, so a failing test cannot hang.

#include <cstddef>
#include <cstdint>
#include <string>

namespace winsockpeer {

// One end of a connection, as the peer sees it. Closed (orderly) when it goes.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection& operator=(Connection&& other) noexcept;
    ~Connection() { Close(); }

    bool IsOpen() const { return fd_ >= 0; }
    void Send(const std::string& bytes);
    // Waits for at least one byte, then returns what is there (at most `most` bytes); "" when the
    // other side closed or nothing came in time.
    std::string Receive(std::size_t most = 65536);
    // Reads until `count` bytes have come (or the connection ends); returns how many came.
    std::size_t ReceiveCount(std::size_t count);
    // "closed" (orderly end), "reset", or "open" when the connection still stands after a wait.
    std::string WaitForEnd();
    void Close();
    // Drops the connection with a reset instead of an orderly close.
    void Reset();

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system chooses.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return port_; }
    Connection Accept(); // not open when nobody came in time

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port; not open when that fails.
Connection ConnectTo(std::uint16_t port);

// A loopback port that nobody listens on (the system chose it, and it is free again).
std::uint16_t UnusedPort();

} // namespace winsockpeer
