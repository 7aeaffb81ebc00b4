#pragma once
// What the real FTP peers of ftp_Servers.h share with one another and with other peers: the
// programs they run, files, loopback ports, temporary folders, locks shared by all test
// processes, and short administrative commands.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace ftppeer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a peer may take to answer after it was started (per attempt).
inline constexpr auto StartPatience = 10s;

// The system interpreter: the first python3 on PATH may be another one without pyftpdlib.
inline constexpr const char* PythonPath = "/usr/bin/python3";
inline constexpr const char* VsftpdPath = "/usr/sbin/vsftpd";
inline constexpr const char* ProxyPath = "/usr/sbin/ftp-proxy";

// The whole file as bytes, or nothing when it cannot be read.
inline std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
}

inline bool WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The last `count` lines of a text.
inline std::string LastLines(std::string_view text, std::size_t count) {
    if (count == 0)
        return {};
    std::size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n')
        --start; // the final line end does not start another line
    while (start > 0) {
        const std::size_t newline = text.rfind('\n', start - 1);
        if (newline == std::string_view::npos) {
            start = 0;
            break;
        }
        if (--count == 0) {
            start = newline + 1;
            break;
        }
        start = newline;
    }
    return std::string(text.substr(start));
}

inline std::string SecondsText(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) +
           " s";
}

inline bool IsLoopbackName(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// A port on 127.0.0.1 that nobody listens on right now. Another process may take it before the
// peer binds it; the peers notice that and start again on another port.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The inodes of the listening TCP sockets on `port`, whatever their local address.
inline std::vector<std::string> ListeningSocketInodes(std::uint16_t port) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && local.ends_with(suffix) && !inode.empty())
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// Whether process `pid` holds socket `inode`; nothing when its descriptors cannot be read.
inline std::optional<bool> ProcessHoldsSocket(pid_t pid, const std::string& inode) {
    const std::string wanted = "socket:[" + inode + "]";
    std::error_code problem;
    fs::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd", problem);
    if (problem)
        return std::nullopt;
    for (const fs::directory_entry& entry : descriptors) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored).string() == wanted)
            return true;
    }
    return false;
}

inline std::string RandomText(std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(source)];
    return text;
}

// A folder under `parent`, removed with its contents at the end.
class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { Remove(); }

    bool Create(const fs::path& parent, std::string_view prefix, std::string& error) {
        Remove();
        std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot create a folder in " + parent.string() + ": " + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        return true;
    }

    void Remove() {
        if (path_.empty())
            return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        path_.clear();
    }

    const fs::path& Path() const { return path_; }
    bool Exists() const { return !path_.empty(); }

private:
    fs::path path_;
};

// An exclusive flock on a file, shared by all processes of the machine, taken with a time bound.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { Release(); }

    bool Acquire(const fs::path& path, Clock::duration patience, std::string& error) {
        Release();
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) {
            error = "cannot open the lock " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        // Test processes of other users must be able to take the same lock.
        struct stat status {};
        if (fstat(fd_, &status) == 0 && status.st_uid == geteuid())
            fchmod(fd_, 0666);
        const auto deadline = Clock::now() + patience;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
                error = "cannot take the lock " + path.string() + " within " +
                        SecondsText(patience) + " (another test process holds it)";
                Release();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void Release() {
        if (fd_ >= 0)
            close(std::exchange(fd_, -1));
    }

    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline std::vector<char*> ArgumentVector(std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    for (std::string& argument : arguments)
        vector.push_back(argument.data());
    vector.push_back(nullptr);
    return vector;
}

// Waits for a child of ours, bounded. Returns its wait status, or nothing when it is still running.
inline std::optional<int> ReapWithin(pid_t pid, Clock::duration patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return status;
        if (result < 0 && errno != EINTR)
            return 0; // not ours any more (e.g. SIGCHLD ignored): nothing left to reap
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// Runs a short administrative command (useradd, chpasswd) with `input` on its stdin and its
// output in `log`. Returns the exit code, or -1 when it could not run or took too long.
inline int RunCommand(std::vector<std::string> arguments, std::string_view input,
                      const fs::path& log, Clock::duration patience = 20s) {
    // The input goes into the pipe before the command starts (it is far smaller than a pipe's
    // buffer): a command that exits without reading cannot raise SIGPIPE in the test.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::string_view rest = input;
    while (!rest.empty()) {
        const ssize_t n = write(pipeFds[1], rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (failed != 0)
        return -1;
    std::optional<int> status = ReapWithin(pid, patience);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

} // namespace ftppeer
