#pragma once
// The keeper: every real peer runs under this small process. vsftpd's sessions put themselves
// into sessions of their own and outlive the listener, and where init does not reap orphans (as in
// some containers) they would stay as zombies, so killing the server's process group is not
// enough. The keeper is a child subreaper: whatever the server forks comes back to it, and on
// SIGTERM it sends SIGTERM to all of it, SIGKILL after a bound, and reaps every process before it
// exits. It also tears everything down by itself when the test process dies.

#include "ftp_Tools.h"

namespace ftppeer {

// How long the keeper waits after SIGTERM before it uses SIGKILL.
inline constexpr auto StopPatience = 3s;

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

} // namespace ftppeer
