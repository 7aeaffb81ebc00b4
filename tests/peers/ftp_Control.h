/*
 * Runs a blocking-style FTP line client over a non-blocking loopback TCP socket. Connect opens it
 * within a deadline, Send writes a command ending in CRLF, and ReadReply and Command gather one
 * FTP reply line by line from an internal buffer. Every wait goes through WaitFor, which polls
 * until the deadline passes or an optional giveUp callback ends it. ReadLine keeps any bytes past
 * the first newline in buffer_ for the next call. ReplyCode turns a reply's first three digits
 * into a number. Connect and Close both clear the buffer, so leftover bytes never carry over to a
 * new connection.
 */
#pragma once
// A minimal FTP control connection on loopback, for the peers' readiness probes and for tests
// that want to look at a peer's raw replies.

#include "ftp_Tools.h"

namespace ftppeer {

class ControlConnection {
public:
    ControlConnection() = default;
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;
    ~ControlConnection() { Close(); }

    bool Connect(std::uint16_t port, Clock::time_point deadline) {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // A non-blocking connect normally fails with EINPROGRESS. Writability then means the
            // attempt has ended, and SO_ERROR tells whether it succeeded.
            if (errno != EINPROGRESS || !WaitFor(POLLOUT, deadline)) {
                Close();
                return false;
            }
            int problem = 0;
            socklen_t length = sizeof problem;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &length);
            if (problem != 0) {
                Close();
                return false;
            }
        }
        return true;
    }

    bool Send(std::string_view line) {
        std::string bytes(line);
        bytes += "\r\n";
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            // EINTR retries at once. EAGAIN waits for room for at most StartPatience from now,
            // because Send takes no deadline of its own.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (errno == EAGAIN && !WaitFor(POLLOUT, Clock::now() + StartPatience))
                    return false;
                continue;
            }
            // A return of zero or any other error ends the send with false. A partial send loops
            // on the remaining bytes.
            if (n <= 0)
                return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One complete reply (all lines of a multi-line reply, each with its line end), or nothing
    // when the peer closed, the deadline passed or `giveUp` said so first.
    std::optional<std::string> ReadReply(Clock::time_point deadline,
                                         const std::function<bool()>& giveUp = nullptr) {
        std::optional<std::string> first = ReadLine(deadline, giveUp);
        if (!first)
            return std::nullopt;
        std::string reply = *first;
        // A '-' as the fourth character marks a multi-line reply, as in "220-hello". The reply
        // then ends at the first line that starts with "220 ".
        if (first->size() >= 4 && (*first)[3] == '-') {
            const std::string end = first->substr(0, 3) + " ";
            for (;;) {
                std::optional<std::string> line = ReadLine(deadline, giveUp);
                if (!line)
                    return std::nullopt;
                reply += *line;
                if (line->compare(0, 4, end) == 0)
                    break;
            }
        }
        return reply;
    }

    // Sends a command and reads its reply.
    std::optional<std::string> Command(std::string_view line, Clock::time_point deadline) {
        if (!Send(line))
            return std::nullopt;
        return ReadReply(deadline);
    }

    void Close() {
        if (fd_ >= 0)
            close(std::exchange(fd_, -1));
        buffer_.clear();
    }

private:
    bool WaitFor(short events, Clock::time_point deadline,
                 const std::function<bool()>& giveUp = nullptr) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // giveUp is asked before each poll. When it is set, each poll lasts at most 100ms, so
            // it is asked again at least that often.
            if (left.count() <= 0 || (giveUp && giveUp()))
                return false;
            if (giveUp)
                left = std::min<std::chrono::milliseconds>(left, 100ms);
            pollfd entry{fd_, events, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready > 0)
                return true;
            // EINTR loops and recomputes the time left. A poll timeout (zero) also loops, and the
            // deadline check then returns false.
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    std::optional<std::string> ReadLine(Clock::time_point deadline,
                                        const std::function<bool()>& giveUp) {
        for (;;) {
            // A line leaves buffer_ together with its '\n'. Any bytes after it stay for the next
            // ReadLine.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (!WaitFor(POLLIN, deadline, giveUp))
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means the peer closed. Nothing is returned even when buffer_ still holds a
            // partial line.
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

inline int ReplyCode(std::string_view reply) {
    // Short replies and non-digits give 0, so "53x" gives 0 while "530 Login" gives 530.
    if (reply.size() < 3)
        return 0;
    int code = 0;
    for (char c : reply.substr(0, 3)) {
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

} // namespace ftppeer
