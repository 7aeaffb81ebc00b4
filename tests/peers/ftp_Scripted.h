#pragma once
// A scripted FTP server for the faults no real server produces on demand: a 421 in the middle
// of a transfer, a reply without end, a data connection from another address. A session is
// a plain function over the control connection; these helpers read the client's commands and
// open the active-mode data connections the client announces.

#include "psock_Peer.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace ftppeer {

using psockpeer::Connection;

// The client's commands as the server received them, without their line ends.
class Commands {
public:
    // The next command line; "" when the client closed or went quiet.
    std::string Next(Connection& connection) {
        std::string line = connection.ReceiveLine();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard lock(mutex_);
        seen_.push_back(line);
        return line;
    }

    std::vector<std::string> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// One side tells the other that something has happened: the scripted server waits for what
// the client saw, instead of guessing how long the client takes.
class Signal {
public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // False when nothing came within the peers' patience.
    bool Wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(psockpeer::PatienceMs),
                                 [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The greeting, USER (331) and PASS (230): a client logged in.
inline void LogIn(Connection& connection, Commands& commands) {
    connection.SendAll("220 Scripted server ready\r\n");
    commands.Next(connection);
    connection.SendAll("331 Password please\r\n");
    commands.Next(connection);
    connection.SendAll("230 Logged in\r\n");
}

// Takes PORT (answered 200) and the transfer command (answered `reply`); returns the PORT
// command, which tells where the data connection goes.
inline std::string AwaitTransfer(Connection& connection, Commands& commands,
                                 const std::string& reply) {
    const std::string port = commands.Next(connection);
    connection.SendAll("200 PORT ok\r\n");
    commands.Next(connection);
    connection.SendAll(reply);
    return port;
}

// Answers a QUIT with 221 (anything else with nothing), then waits for the client's close.
inline void AnswerQuit(Connection& connection, Commands& commands) {
    if (commands.Next(connection) == "QUIT")
        connection.SendAll("221 Bye\r\n");
    connection.WaitForClose();
}

// The address and port of "PORT h1,h2,h3,h4,p1,p2".
inline sockaddr_in PortTarget(const std::string& portCommand) {
    unsigned h[4] = {}, p[2] = {};
    std::sscanf(portCommand.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                &p[1]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(p[0] * 256 + p[1]));
    address.sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    return address;
}

// Connects to the port a PORT command announced, from the local address `from`; -1 when the
// connection cannot be made.
inline int OpenData(const std::string& portCommand, const char* from = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source = psockpeer::Loopback(0);
    source.sin_addr.s_addr = inet_addr(from);
    const sockaddr_in target = PortTarget(portCommand);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace ftppeer
