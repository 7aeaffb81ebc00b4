#pragma once
// The scripted server's side of passive mode: a port it listens on for the client's data
// connection, and the 227 reply that announces it.

#include "ftp_Scripted.h"

#include <string>

namespace ftppeer {

// A listening port on 127.0.0.1 for one passive data connection.
class PassiveListener {
public:
    PassiveListener() : fd_(psockpeer::ListenOnLoopback(1)), port_(psockpeer::LocalPort(fd_)) {}
    PassiveListener(const PassiveListener&) = delete;
    PassiveListener& operator=(const PassiveListener&) = delete;
    ~PassiveListener() { close(fd_); }

    std::uint16_t Port() const { return port_; }

    // "h1,h2,h3,h4,p1,p2" for this port, with `address` (commas in place of dots) as h1..h4.
    std::string Numbers(const std::string& address = "127,0,0,1") const {
        return address + "," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
    }

    // The client's data connection; -1 when none came within the peers' patience.
    int Accept(int milliseconds = psockpeer::PatienceMs) {
        if (!psockpeer::WaitFor(fd_, POLLIN, milliseconds))
            return -1;
        return accept(fd_, nullptr, nullptr);
    }

private:
    int fd_;
    std::uint16_t port_;
};

inline std::string PassiveReply(const PassiveListener& listener,
                                const std::string& address = "127,0,0,1") {
    return "227 Entering Passive Mode (" + listener.Numbers(address) + ").\r\n";
}

} // namespace ftppeer
