#pragma once
// Real FTP peers for the FTP client's tests, from Debian's packages: pyftpdlib and vsftpd as
// servers, ftp-proxy as the proxy that the login "USER name@host:port" goes through. Each peer
// runs on 127.0.0.1 at a port chosen when it starts, with its own temporary folder holding its
// config, its log and (for the servers) the served folder. Nothing here ever binds or connects
// to anything but loopback.
//
// Every peer runs under a small keeper process (the Python script below). vsftpd's sessions put
// themselves into sessions of their own and outlive the listener, and where init does not reap
// orphans (as in some containers) they would stay as zombies, so killing the server's process
// group is not enough. The keeper is a child subreaper: whatever the server forks comes back to
// it, and on SIGTERM it sends SIGTERM to all of it, SIGKILL after a bound, and reaps every process
// before it exits. It also tears everything down by itself when the test process dies.
//
// Usage from a GoogleTest fixture:
//     ftppeer::PyftpdlibServer server;                  // or VsftpdServer (root only)
//     ftppeer::FtpProxy proxy;
//     void SetUp() override {
//         if (!server.Start()) {
//             if (server.Skipped())                     // "skipped: vsftpd needs root"
//                 GTEST_SKIP() << server.Error();
//             FAIL() << server.Error();
//         }
//         ASSERT_TRUE(proxy.Start()) << proxy.Error();
//     }
//     // client → 127.0.0.1:server.Port(), server.User(), server.Password();
//     // through the proxy: 127.0.0.1:proxy.Port(), FtpProxy::LoginName(server.User(),
//     // server.Port()); afterwards server.ReadServedFile("name"), and on failure
//     // server.LogTail() / proxy.LogTail().
// Start() is bounded (StartPatience per attempt); the destructor stops the peer and removes its
// folder. Create and destroy a peer on one thread; Start() and Stop() are not thread-safe.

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
// How long the keeper waits after SIGTERM before it uses SIGKILL.
inline constexpr auto StopPatience = 3s;
// How long a peer waits for a fixed port (e.g. 21) that another test process holds.
inline constexpr auto PortLockPatience = 60s;

// The system interpreter: the first python3 on PATH may be another one without pyftpdlib.
inline constexpr const char* PythonPath = "/usr/bin/python3";
inline constexpr const char* VsftpdPath = "/usr/sbin/vsftpd";
inline constexpr const char* ProxyPath = "/usr/sbin/ftp-proxy";

// The local account that vsftpd serves. One fixed account for all test processes: each vsftpd
// instance has its own config whose local_root (and chroot) is its own served folder, so parallel
// tests never change the account and never see each other's files.
inline constexpr const char* AccountName = "zkftp";
inline constexpr const char* AccountBase = "/var/lib/zkftp";

// ---------------------------------------------------------------------------------------------
// Small helpers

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

// ---------------------------------------------------------------------------------------------
// The keeper, written into the peer's folder and started as "python3 -I keeper.py PIDFILE PARENT
// GRACE program args...". It starts the program in a process group of its own, writes its pid to
// PIDFILE and exits with the program's exit code once every process below it is gone. When the
// test process dies first, it also removes the peer's folder.

inline constexpr std::string_view KeeperScript = R"PY(import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time

pid_file, parent, grace = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
command = sys.argv[4:]
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER

stopping = False
def request_stop(number, frame):
    global stopping
    stopping = True
for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(number, request_stop)
if os.getppid() != parent:
    sys.exit(1)

try:
    server = subprocess.Popen(command, process_group=0)
except OSError as error:
    print(f"keeper: cannot start {command[0]}: {error}", flush=True)
    sys.exit(127)
with open(pid_file + ".new", "w") as out:
    out.write(f"{server.pid}\n")
os.replace(pid_file + ".new", pid_file)

own_group = os.getpgrp()
me = os.getpid()

def children():
    try:
        with open(f"/proc/self/task/{me}/children") as listing:
            return [int(word) for word in listing.read().split()]
    except OSError:
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as stat:
                        if int(stat.read().rsplit(")", 1)[1].split()[1]) == me:
                            found.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        return found

def send(pid, number):
    try:
        group = os.getpgid(pid)
        if group != own_group:
            os.killpg(group, number)
    except OSError:
        pass
    try:
        os.kill(pid, number)
    except OSError:
        pass

exit_code = 0
orphaned = False
deadline = None
signalled = {}
while True:
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            if orphaned:  # nobody else is left to clean up the peer's folder
                shutil.rmtree(os.path.dirname(os.path.abspath(pid_file)), ignore_errors=True)
            sys.exit(exit_code)
        if pid == 0:
            break
        if pid == server.pid:
            code = os.waitstatus_to_exitcode(status)
            exit_code = 128 - code if code < 0 else code
            if not stopping:
                print(f"keeper: {command[0]} ended by itself (exit code {exit_code})", flush=True)
            stopping = True
    if os.getppid() != parent:
        stopping = orphaned = True
    if stopping:
        now = time.monotonic()
        if deadline is None:
            deadline = now + grace
        number = signal.SIGKILL if now >= deadline else signal.SIGTERM
        for pid in children():
            if signalled.get(pid) != number:
                signalled[pid] = number
                send(pid, number)
    time.sleep(0.02)
)PY";

// One peer process under its keeper.
class KeptProcess {
public:
    KeptProcess() = default;
    KeptProcess(const KeptProcess&) = delete;
    KeptProcess& operator=(const KeptProcess&) = delete;
    ~KeptProcess() { Stop(); }

    // Runs `command` under a keeper whose files go into `folder`. stdout and stderr go to `log`;
    // stdin is `log` too when `logOnStdin` (vsftpd writes its start-up errors to fd 0, its
    // control connection in inetd mode), else /dev/null.
    bool Start(std::vector<std::string> command, const fs::path& folder, const fs::path& log,
               bool logOnStdin, std::string& error) {
        Stop();
        pidFile_ = folder / "server.pid";
        std::error_code ignored;
        fs::remove(pidFile_, ignored);
        const fs::path script = folder / "keeper.py";
        if (!WriteBytes(script, KeeperScript)) {
            error = "cannot write " + script.string();
            return false;
        }
        const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(StopPatience);
        std::vector<std::string> arguments = {PythonPath,
                                              "-I",
                                              script.string(),
                                              pidFile_.string(),
                                              std::to_string(getpid()),
                                              std::to_string(grace.count() / 1000.0)};
        arguments.insert(arguments.end(), std::make_move_iterator(command.begin()),
                         std::make_move_iterator(command.end()));
        std::vector<char*> argv = ArgumentVector(arguments);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (logOnStdin)
            posix_spawn_file_actions_addopen(&actions, 0, log.c_str(), O_RDWR | O_CREAT | O_APPEND,
                                             0644);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Descriptors of the test process (sockets of the client under test) must not live on
        // in the peer.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own: a Ctrl-C meant for the test goes to the test, and the keeper
        // notices the test's end by itself.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2,
                           SIGALRM, SIGTTIN, SIGTTOU, SIGTSTP})
            sigaddset(&defaults, number);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);

        const int failed =
            posix_spawn(&keeper_, PythonPath, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            keeper_ = -1;
            error = std::string("cannot start ") + PythonPath + ": " + std::strerror(failed);
            return false;
        }
        return true;
    }

    bool Running() {
        if (keeper_ < 0)
            return false;
        if (ReapWithin(keeper_, 0s)) {
            keeper_ = -1;
            return false;
        }
        return true;
    }

    // The server's pid once the keeper has started it.
    std::optional<pid_t> ServerPid() const {
        const std::optional<std::string> text = ReadBytes(pidFile_);
        if (!text || text->empty() || text->back() != '\n')
            return std::nullopt;
        return static_cast<pid_t>(std::strtol(text->c_str(), nullptr, 10));
    }

    // SIGTERM to the keeper, which stops the server and all it forked (SIGKILL after
    // StopPatience) and reaps them; SIGKILL as the last resort if the keeper itself hangs.
    void Stop() {
        if (keeper_ < 0)
            return;
        kill(keeper_, SIGTERM);
        if (!ReapWithin(keeper_, StopPatience + 3s)) {
            if (const std::optional<pid_t> server = ServerPid(); server && *server > 1)
                kill(-*server, SIGKILL);
            kill(keeper_, SIGKILL);
            waitpid(keeper_, nullptr, 0);
        }
        keeper_ = -1;
    }

private:
    pid_t keeper_ = -1;
    fs::path pidFile_;
};

// ---------------------------------------------------------------------------------------------
// A minimal control connection, for the readiness probes and for tests that want to look at a
// peer's raw replies.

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
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (errno == EAGAIN && !WaitFor(POLLOUT, Clock::now() + StartPatience))
                    return false;
                continue;
            }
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
            if (left.count() <= 0 || (giveUp && giveUp()))
                return false;
            if (giveUp)
                left = std::min<std::chrono::milliseconds>(left, 100ms);
            pollfd entry{fd_, events, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    std::optional<std::string> ReadLine(Clock::time_point deadline,
                                        const std::function<bool()>& giveUp) {
        for (;;) {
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
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

inline int ReplyCode(std::string_view reply) {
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

// ---------------------------------------------------------------------------------------------
// What all peers share: folder, port, keeper, start-up probe, logs.

class Peer {
public:
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    virtual ~Peer() = default;

    // Starts the peer and waits until it answers with its 220 greeting. False with Error() set
    // when it could not; Skipped() tells that the test should be skipped instead of failed.
    // After Stop(), Start() starts it again in the same folder (on a new port unless fixed).
    bool Start() {
        if (keeper_.Running())
            return true;
        if (StartOnce())
            return true;
        portLock_.Release();
        return false;
    }

    // Stops the peer and everything it started; the folder stays until the peer is destroyed.
    void Stop() { keeper_.Stop(); }

    bool Running() { return keeper_.Running(); }

    std::uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }
    bool Skipped() const { return skipped_; }
    // The greeting the peer sent to the start-up probe, every line with its CR LF.
    const std::string& Greeting() const { return greeting_; }
    // The peer's temporary folder (config, logs, served folder).
    const fs::path& Folder() const { return folder_.Path(); }

    // All the peer's logs, each under a heading with its file name.
    std::string Log() const {
        std::string text;
        for (const fs::path& log : LogFiles()) {
            text += "--- " + log.string() + " ---\n";
            text += ReadBytes(log).value_or("(none)\n");
            if (!text.empty() && text.back() != '\n')
                text += '\n';
        }
        return text;
    }

    // The last lines of each log, for failure messages.
    std::string LogTail(std::size_t lines = 25) const {
        std::string text;
        for (const fs::path& log : LogFiles()) {
            text += "--- last lines of " + log.string() + " ---\n";
            text += LastLines(ReadBytes(log).value_or("(none)\n"), lines);
            if (!text.empty() && text.back() != '\n')
                text += '\n';
        }
        return text;
    }

protected:
    Peer(std::string name, std::uint16_t fixedPort)
        : name_(std::move(name)), fixedPort_(fixedPort) {}

    // Whether the peer can run here at all (binary installed, root where needed). Sets the error
    // (or the skip reason).
    virtual bool Available() { return true; }
    virtual fs::path FolderParent() const { return fs::temp_directory_path(); }
    // Everything that must exist before the first start (accounts, folders). Sets the error.
    virtual bool Prepare() { return true; }
    // Writes the config for Port(). Sets the error.
    virtual bool WriteConfig() { return true; }
    virtual std::vector<std::string> Command() const = 0;
    virtual bool LogOnStdin() const { return false; }
    virtual std::vector<fs::path> LogFiles() const { return {OutputLog()}; }
    // Further checks once the peer greets (vsftpd logs in once). Sets the error.
    virtual bool AfterGreeting() { return true; }

    fs::path OutputLog() const { return Folder() / "output.log"; }
    std::string LogText(const fs::path& log) const { return ReadBytes(log).value_or(""); }
    const std::string& Name() const { return name_; }

    bool Fail(std::string why, bool withLog = true) {
        error_ = std::move(why);
        if (withLog && folder_.Exists())
            error_ += "\n" + LogTail();
        return false;
    }

    bool SkipBecause(std::string why) {
        skipped_ = true;
        error_ = std::move(why);
        return false;
    }

private:
    enum class Outcome { Ready, Ended, Taken, Failed };

    bool StartOnce() {
        error_.clear();
        skipped_ = false;
        if (!Available())
            return false;
        if (fixedPort_ != 0 && !portLock_.Held()) {
            std::string why;
            const fs::path lock = fs::temp_directory_path() /
                                  ("zimbril-ftp-port-" + std::to_string(fixedPort_) + ".lock");
            if (!portLock_.Acquire(lock, PortLockPatience, why))
                return Fail(name_ + ": port " + std::to_string(fixedPort_) + ": " + why, false);
        }
        if (!folder_.Exists()) {
            std::string why;
            if (!folder_.Create(FolderParent(), "zimbril-" + name_ + "-", why))
                return Fail(name_ + ": " + why, false);
        }
        if (!Prepare())
            return false;
        const int attempts = fixedPort_ != 0 ? 1 : 4;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            port_ = fixedPort_ != 0 ? fixedPort_ : FreeLoopbackPort();
            if (port_ == 0)
                return Fail(name_ + ": no free port on 127.0.0.1", false);
            std::error_code ignored;
            for (const fs::path& log : LogFiles())
                fs::remove(log, ignored);
            if (!WriteConfig())
                return false;
            std::string why;
            if (!keeper_.Start(Command(), Folder(), OutputLog(), LogOnStdin(), why))
                return Fail(name_ + ": " + why, false);
            const Outcome outcome = AwaitGreeting();
            if (outcome == Outcome::Ready) {
                if (AfterGreeting())
                    return true;
                keeper_.Stop();
                return false;
            }
            keeper_.Stop();
            if (outcome == Outcome::Failed)
                return false;
            // Another process took the port between our choice and the server's bind.
            const bool taken =
                outcome == Outcome::Taken || Log().find("in use") != std::string::npos;
            if (taken && attempt < attempts)
                continue;
            if (taken)
                return Fail(name_ + ": 127.0.0.1:" + std::to_string(port_) +
                            " is in use by another process");
            return Fail(name_ + " ended during start-up on 127.0.0.1:" + std::to_string(port_));
        }
        return false;
    }

    // Ready once our server holds the listening socket on the port (so that the greeting cannot
    // come from another process that took the port first) and a connection gets its 220.
    Outcome AwaitGreeting() {
        const auto deadline = Clock::now() + StartPatience;
        const std::function<bool()> ended = [this] { return !keeper_.Running(); };
        std::string last = "the server does not listen yet";
        while (Clock::now() < deadline) {
            if (!keeper_.Running())
                return Outcome::Ended;
            const std::optional<pid_t> server = keeper_.ServerPid();
            const std::vector<std::string> inodes = ListeningSocketInodes(port_);
            bool ours = false;
            for (const std::string& inode : inodes)
                if (server && ProcessHoldsSocket(*server, inode).value_or(true))
                    ours = true;
            if (server && !inodes.empty() && !ours)
                return Outcome::Taken;
            if (ours) {
                ControlConnection probe;
                if (!probe.Connect(port_, std::min(deadline, Clock::now() + 1s))) {
                    last = "it listens, but a connection fails";
                } else if (const std::optional<std::string> reply =
                               probe.ReadReply(deadline, ended);
                           !reply) {
                    last = "connected, but no complete greeting";
                } else if (ReplyCode(*reply) != 220) {
                    Fail(name_ + " on 127.0.0.1:" + std::to_string(port_) +
                         " greeted with: " + *reply);
                    return Outcome::Failed;
                } else {
                    probe.Command("QUIT", std::min(deadline, Clock::now() + 2s));
                    greeting_ = *reply;
                    return Outcome::Ready;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        Fail(name_ + " did not greet on 127.0.0.1:" + std::to_string(port_) + " within " +
             SecondsText(StartPatience) + " (" + last + ")");
        return Outcome::Failed;
    }

    std::string name_;
    std::uint16_t fixedPort_;
    std::uint16_t port_ = 0;
    std::string error_;
    bool skipped_ = false;
    std::string greeting_;
    // Members go in reverse order: the process stops first, then its folder goes, and the port
    // lock is released last.
    FileLock portLock_;
    TempFolder folder_;
    KeptProcess keeper_;
};

// A server peer: an account and a served folder.
class ServerPeer : public Peer {
public:
    // The served folder ("/" of the FTP account).
    fs::path Root() const { return Folder() / "root"; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

    fs::path ServedPath(std::string_view name) const { return Root() / std::string(name); }

    // A served file's bytes as they are on disk, or nothing when there is no such file.
    std::optional<std::string> ReadServedFile(std::string_view name) const {
        return ReadBytes(ServedPath(name));
    }

    // Puts a file into the served folder, owned so that the server may also append to it.
    bool WriteServedFile(std::string_view name, std::string_view bytes) {
        const fs::path path = ServedPath(name);
        if (!WriteBytes(path, bytes))
            return false;
        return Adopt(path);
    }

protected:
    ServerPeer(std::string name, std::uint16_t fixedPort) : Peer(std::move(name), fixedPort) {}
    virtual bool Adopt(const fs::path&) { return true; }

    std::string user_;
    std::string password_;
};

// ---------------------------------------------------------------------------------------------
// pyftpdlib: one account with full rights on its served folder. Works without root (except on
// ports below 1024).

struct PyftpdlibOptions {
    std::string user = "tester";
    std::string password = "secret";
    // 0: a free port chosen at each start. A fixed port (e.g. 21 for the proxy's "name@host"
    // form) is held under a lock file shared by all test processes while the server lives.
    std::uint16_t port = 0;
};

class PyftpdlibServer : public ServerPeer {
public:
    explicit PyftpdlibServer(PyftpdlibOptions options = {})
        : ServerPeer("pyftpdlib", options.port) {
        user_ = std::move(options.user);
        password_ = std::move(options.password);
    }
    ~PyftpdlibServer() override { Stop(); }

protected:
    bool Available() override {
        if (access(PythonPath, X_OK) != 0)
            return Fail(std::string("pyftpdlib: ") + PythonPath + " is missing", false);
        return true;
    }

    bool Prepare() override {
        std::error_code problem;
        fs::create_directories(Root(), problem);
        if (problem)
            return Fail("pyftpdlib: cannot create " + Root().string() + ": " + problem.message(),
                        false);
        return true;
    }

    std::vector<std::string> Command() const override {
        // -V logs every command and reply, which is what one wants to see when a test fails.
        return {PythonPath,
                "-I",
                "-m",
                "pyftpdlib",
                "-i",
                "127.0.0.1",
                "-p",
                std::to_string(Port()),
                "-w",
                "-d",
                Root().string(),
                "-u",
                user_,
                "-P",
                password_,
                "-V"};
    }
};

// ---------------------------------------------------------------------------------------------
// vsftpd: needs root. Logs in the local account AccountName (created once, with a random
// password kept in AccountBase/password, readable by root only), jailed into this instance's
// served folder through local_root + chroot_local_user. Login goes through Debian's stock PAM
// service "vsftpd", which requires a shell listed in /etc/shells: the account has /bin/sh.

struct VsftpdOptions {
    // 0: a free port chosen at each start; a fixed port is held under a shared lock file.
    std::uint16_t port = 0;
    // Lines appended to the generated vsftpd.conf, e.g. "ascii_upload_enable=YES".
    std::vector<std::string> extraConfig;
};

class VsftpdServer : public ServerPeer {
public:
    explicit VsftpdServer(VsftpdOptions options = {})
        : ServerPeer("vsftpd", options.port), extraConfig_(std::move(options.extraConfig)) {
        user_ = AccountName;
    }
    ~VsftpdServer() override { Stop(); }

protected:
    // vsftpd enters the served folder as the account, so every folder above it must be
    // traversable by others; TMPDIR may point below a private home.
    fs::path FolderParent() const override { return "/tmp"; }

    bool Available() override {
        if (geteuid() != 0)
            return SkipBecause("skipped: vsftpd needs root");
        if (access(VsftpdPath, X_OK) != 0)
            return Fail(std::string("vsftpd: ") + VsftpdPath + " is missing (package vsftpd)",
                        false);
        return true;
    }

    bool Prepare() override {
        if (!EnsureAccount(false))
            return false;
        std::error_code problem;
        fs::create_directories(Root(), problem);
        fs::create_directories(Folder() / "empty", problem);
        if (problem)
            return Fail("vsftpd: cannot create folders in " + Folder().string() + ": " +
                            problem.message(),
                        false);
        chmod(Folder().c_str(), 0711);
        chmod((Folder() / "empty").c_str(), 0555);
        if (chown(Root().c_str(), uid_, gid_) != 0 || chmod(Root().c_str(), 0755) != 0)
            return Fail("vsftpd: cannot hand " + Root().string() + " to " + user_ + ": " +
                            std::strerror(errno),
                        false);
        return true;
    }

    bool WriteConfig() override {
        std::vector<std::string> lines = {
            "listen=YES",
            "listen_ipv6=NO",
            "background=NO",
            "listen_address=127.0.0.1",
            "listen_port=" + std::to_string(Port()),
            "anonymous_enable=NO",
            "local_enable=YES",
            "write_enable=YES",
            "local_umask=022",
            "seccomp_sandbox=NO",
            "connect_from_port_20=NO",
            "pam_service_name=vsftpd",
            "userlist_enable=NO",
            "tcp_wrappers=NO",
            "secure_chroot_dir=" + (Folder() / "empty").string(),
            // The account's "/" is this instance's served folder.
            "local_root=" + Root().string(),
            "chroot_local_user=YES",
            "allow_writeable_chroot=YES",
            "syslog_enable=NO",
            "xferlog_enable=YES",
            "xferlog_std_format=NO",
            "log_ftp_protocol=YES",
            "vsftpd_log_file=" + ProtocolLog().string(),
        };
        lines.insert(lines.end(), extraConfig_.begin(), extraConfig_.end());
        // vsftpd refuses a config that others may write.
        const fs::path path = Folder() / "vsftpd.conf";
        if (!WriteBytes(path, JoinLines(lines)) || chmod(path.c_str(), 0600) != 0)
            return Fail("vsftpd: cannot write " + path.string(), false);
        return true;
    }

    std::vector<std::string> Command() const override {
        return {VsftpdPath, (Folder() / "vsftpd.conf").string()};
    }

    bool LogOnStdin() const override { return true; }

    std::vector<fs::path> LogFiles() const override { return {OutputLog(), ProtocolLog()}; }

    // A login proves that the account, its password and PAM work; a wrong password is set again
    // once (someone may have changed it).
    bool AfterGreeting() override {
        std::string reply;
        if (TryLogin(reply))
            return true;
        if (ReplyCode(reply) == 530 && EnsureAccount(true) && TryLogin(reply))
            return true;
        return Fail("vsftpd on 127.0.0.1:" + std::to_string(Port()) + " refused the login of " +
                    user_ + ": " + (reply.empty() ? std::string("no reply\n") : reply));
    }

    bool Adopt(const fs::path& path) override { return chown(path.c_str(), uid_, gid_) == 0; }

private:
    fs::path ProtocolLog() const { return Folder() / "vsftpd.log"; }

    bool TryLogin(std::string& reply) {
        // vsftpd answers a wrong password only after PAM's delay (about 2 to 3 s).
        const auto deadline = Clock::now() + StartPatience;
        ControlConnection connection;
        reply.clear();
        if (!connection.Connect(Port(), deadline))
            return false;
        if (!connection.ReadReply(deadline))
            return false;
        const std::optional<std::string> user = connection.Command("USER " + user_, deadline);
        if (!user || ReplyCode(*user) != 331) {
            reply = user.value_or("");
            return false;
        }
        const std::optional<std::string> pass = connection.Command("PASS " + password_, deadline);
        reply = pass.value_or("");
        if (ReplyCode(reply) != 230)
            return false;
        connection.Command("QUIT", deadline);
        return true;
    }

    // Creates the account once, under a lock shared by all test processes; `resetPassword` sets
    // the stored password again.
    bool EnsureAccount(bool resetPassword) {
        const fs::path base = AccountBase;
        const fs::path home = base / "home";
        const fs::path passwordFile = base / "password";
        std::error_code problem;
        fs::create_directories(home, problem);
        if (problem)
            return Fail("vsftpd: cannot create " + home.string() + ": " + problem.message(), false);
        chmod(base.c_str(), 0755);
        chmod(home.c_str(), 0755);

        FileLock lock;
        std::string why;
        if (!lock.Acquire(base / "lock", 30s, why))
            return Fail("vsftpd: " + why, false);

        const fs::path commandLog = Folder() / "account.log";
        bool created = false;
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        getpwnam_r(AccountName, &entry, buffer.data(), buffer.size(), &found);
        if (found == nullptr) {
            const int code =
                RunCommand({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home",
                            "--home-dir", home.string(), "--shell", "/bin/sh", "--comment",
                            "zimbril FTP test account", AccountName},
                           "", commandLog);
            getpwnam_r(AccountName, &entry, buffer.data(), buffer.size(), &found);
            if (found == nullptr)
                return Fail("vsftpd: cannot create the account " + std::string(AccountName) +
                                " (useradd exit code " + std::to_string(code) + ")\n" +
                                LogText(commandLog),
                            false);
            created = true;
        } else if (home != found->pw_dir) {
            RunCommand({"/usr/sbin/usermod", "--home", home.string(), AccountName}, "", commandLog);
        }
        uid_ = found->pw_uid;
        gid_ = found->pw_gid;

        std::optional<std::string> stored = ReadBytes(passwordFile);
        if (stored && !stored->empty() && stored->back() == '\n')
            stored->pop_back();
        if (!stored || stored->empty()) {
            stored = RandomText(16);
            const fs::path fresh = base / "password.new";
            if (!WriteBytes(fresh, *stored + "\n") || chmod(fresh.c_str(), 0600) != 0)
                return Fail("vsftpd: cannot write " + fresh.string(), false);
            fs::rename(fresh, passwordFile, problem);
            resetPassword = true;
        }
        if (created || resetPassword) {
            const int code =
                RunCommand({"/usr/sbin/chpasswd"}, std::string(AccountName) + ":" + *stored + "\n",
                           commandLog);
            if (code != 0)
                return Fail("vsftpd: chpasswd failed (exit code " + std::to_string(code) + ")\n" +
                                LogText(commandLog),
                            false);
        }
        password_ = *stored;
        return true;
    }

    std::vector<std::string> extraConfig_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// ---------------------------------------------------------------------------------------------
// ftp-proxy: relays "USER name@host:port" to host:port, "USER name@host" to host:21 (always 21,
// whatever DestinationPort says) and a plain "USER name" to destinationAddress:destinationPort.
// Active mode works without further config: it connects to the client's PORT address (it must
// be the client's own address), from port 20 when it runs as root.

struct ProxyOptions {
    // 0: a free port chosen at each start; a fixed port is held under a shared lock file.
    std::uint16_t port = 0;
    // Where a login without "@host" goes. Loopback only.
    std::string destinationAddress = "127.0.0.1";
    std::uint16_t destinationPort = 21;
    // Lines sent as "220-..." before the greeting's last line (WelcomeMessage).
    std::vector<std::string> welcomeLines;
    // The greeting's last line after "220 "; empty: the proxy's own ("HOST FTP server (Version
    // ...) ready.").
    std::string welcomeString;
    // Lines appended to the generated config.
    std::vector<std::string> extraConfig;
};

class FtpProxy : public Peer {
public:
    explicit FtpProxy(ProxyOptions options = {})
        : Peer("ftp-proxy", options.port), options_(std::move(options)) {}
    ~FtpProxy() override { Stop(); }

    // The USER argument that sends a login through the proxy to a server on 127.0.0.1.
    static std::string LoginName(std::string_view user, std::uint16_t serverPort) {
        return std::string(user) + "@127.0.0.1:" + std::to_string(serverPort);
    }

    // The proxy's own log (what it received, what the server answered).
    std::string ProxyLog() const { return LogText(ProxyLogPath()); }

protected:
    bool Available() override {
        if (access(ProxyPath, X_OK) != 0)
            return Fail(std::string("ftp-proxy: ") + ProxyPath + " is missing (package ftp-proxy)",
                        false);
        return true;
    }

    bool Prepare() override {
        if (!IsLoopbackName(options_.destinationAddress))
            return Fail("ftp-proxy: destination " + options_.destinationAddress +
                            " is not a loopback address",
                        false);
        return true;
    }

    bool WriteConfig() override {
        std::vector<std::string> lines = {
            "[-Global-]",
            "ServerType standalone",
            "Listen 127.0.0.1",
            "Port " + std::to_string(Port()),
            "DestinationAddress " + options_.destinationAddress,
            "DestinationPort " + std::to_string(options_.destinationPort),
            "AllowMagicUser yes",
            "LogDestination " + ProxyLogPath().string(),
            "LogLevel DBG",
            "PidFile " + (Folder() / "ftp-proxy.pid").string(),
            // The default of 40 connections a minute is soon reached by a test suite.
            "ForkLimit 100000",
            "MaxClients 512",
            "TimeOut 600",
        };
        if (!options_.welcomeLines.empty()) {
            const fs::path welcome = Folder() / "welcome.txt";
            if (!WriteBytes(welcome, JoinLines(options_.welcomeLines)))
                return Fail("ftp-proxy: cannot write " + welcome.string(), false);
            lines.push_back("WelcomeMessage " + welcome.string());
        }
        if (!options_.welcomeString.empty())
            lines.push_back("WelcomeString " + options_.welcomeString);
        lines.insert(lines.end(), options_.extraConfig.begin(), options_.extraConfig.end());
        const fs::path path = Folder() / "ftp-proxy.conf";
        if (!WriteBytes(path, JoinLines(lines)))
            return Fail("ftp-proxy: cannot write " + path.string(), false);
        return true;
    }

    std::vector<std::string> Command() const override {
        // -d: standalone daemon, -n: in the foreground (the keeper watches it).
        return {ProxyPath, "-d", "-n", "-f", (Folder() / "ftp-proxy.conf").string()};
    }

    std::vector<fs::path> LogFiles() const override { return {OutputLog(), ProxyLogPath()}; }

private:
    fs::path ProxyLogPath() const { return Folder() / "ftp-proxy.log"; }

    ProxyOptions options_;
};

} // namespace ftppeer
