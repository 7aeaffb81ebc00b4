#pragma once
// What the benchmarks share: timing, medians, the check that stops a benchmark whose work went
// wrong, and curl run as the peer against an FTP server on loopback, as its own process.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// Seconds of processor time this process has used, user and system.
inline double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a program found on PATH with these arguments and waits for it; true when it exited 0.
// Started directly, not through a shell, so that the peer's time is its own.
inline bool Run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// curl's address of a file on an FTP server of this machine.
inline std::string FtpUrl(const std::string& user, const std::string& password, int port,
                          const std::string& remoteFile) {
    return "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port) + "/" +
           remoteFile;
}

// curl as the game's client works: active mode with PORT (the server connects back to
// 127.0.0.1), and ASCII (-B): the game's client sends no TYPE, so the server moves its files as
// ASCII, and asked the same it does the same work for curl. Quiet unless something fails; the
// transfer's own options follow.
inline std::vector<std::string> Curl(std::vector<std::string> transfer) {
    std::vector<std::string> arguments{"curl", "-s",        "-S", "--disable-eprt",
                                       "-P",   "127.0.0.1", "-B"};
    arguments.insert(arguments.end(), transfer.begin(), transfer.end());
    return arguments;
}

inline void PrintRatio(const char* name, double ours, double peer) {
    std::printf("%s: ours=%.3fs peer=%.3fs ratio=%.2f\n", name, ours, peer, ours / peer);
    std::fflush(stdout);
}

} // namespace bench
