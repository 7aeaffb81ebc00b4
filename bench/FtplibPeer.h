#pragma once
// Python's ftplib as the FTP benchmarks' peer: one long-lived /usr/bin/python3 process running
// ftplib_peer.py, told over a pipe to run one session at a time. It times each session itself,
// wall and processor, so neither its start nor the pipe is in its figures.

#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZIMBRIL_FTPLIB_PEER_SCRIPT
#error "the build names the peer's script"
#endif

namespace bench {

// What one session of the peer took and moved.
struct PeerSession {
    double wall = 0;      // seconds from the connect to the closed control connection
    double processor = 0; // seconds of the peer process's processor time in that span
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

class FtplibPeer {
public:
    FtplibPeer(const std::string& host, int port, const std::string& user,
               const std::string& password) {
        int toPeer[2], fromPeer[2];
        Check(pipe2(toPeer, O_CLOEXEC) == 0 && pipe2(fromPeer, O_CLOEXEC) == 0, "pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
        const std::string portText = std::to_string(port);
        std::vector<const char*> argv{
            "/usr/bin/python3", "-I",         ZIMBRIL_FTPLIB_PEER_SCRIPT, host.c_str(),
            portText.c_str(),   user.c_str(), password.c_str(),           nullptr};
        const int started = posix_spawn(&child_, argv[0], &actions, nullptr,
                                        const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toPeer[0]);
        close(fromPeer[1]);
        Check(started == 0, "start of the ftplib peer");
        requests_ = fdopen(toPeer[1], "w");
        answers_ = fdopen(fromPeer[0], "r");
        Check(requests_ && answers_, "pipes to the ftplib peer");
    }
    FtplibPeer(const FtplibPeer&) = delete;
    FtplibPeer& operator=(const FtplibPeer&) = delete;
    // Closing its input ends the peer's loop; it is waited for, so it leaves no zombie.
    ~FtplibPeer() {
        std::fclose(requests_);
        std::fclose(answers_);
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // One session: log in, the transfers the request names, QUIT.
    PeerSession Run(const std::vector<std::string>& request) {
        std::string line;
        for (const std::string& field : request)
            line += (line.empty() ? "" : "\t") + field;
        line += '\n';
        Check(std::fputs(line.c_str(), requests_) >= 0 && std::fflush(requests_) == 0,
              "request to the ftplib peer");
        char answer[4096];
        Check(std::fgets(answer, sizeof answer, answers_) != nullptr,
              "the ftplib peer ended without an answer");
        std::istringstream fields(answer);
        std::string word;
        PeerSession session;
        fields >> word >> session.wall >> session.processor >> session.sent >> session.received;
        Check(word == "ok" && fields, std::string("ftplib peer: ") + answer);
        return session;
    }

private:
    pid_t child_ = 0;
    std::FILE* requests_ = nullptr;
    std::FILE* answers_ = nullptr;
};

} // namespace bench
