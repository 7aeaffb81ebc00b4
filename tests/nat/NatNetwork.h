#pragma once
// A small network of namespaces for one test (built by netns.sh), an FTP server started inside
// its server namespace, and the test's own thread moved into the player namespace while the
// client runs. The namespaces carry the test process's id, so that a crashed test's are swept
// away by the next one; they are removed when the network object ends, whatever happened.

#include "../peers/ftp_Keeper.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace nattest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* IpPath = "/usr/sbin/ip";
inline constexpr const char* NftPath = "/usr/sbin/nft";
inline constexpr const char* NamespaceBase = "zkn";

// Runs a command and gives its exit code and output.
inline int Run(std::vector<std::string> arguments, std::string& output) {
    std::error_code ignored;
    const fs::path log =
        fs::temp_directory_path() / ("zimbril-nat-" + std::to_string(getpid()) + ".log");
    fs::remove(log, ignored);
    const int code = ftppeer::RunCommand(std::move(arguments), "", log);
    output = ftppeer::ReadBytes(log).value_or("");
    fs::remove(log, ignored);
    return code;
}

class NatNetwork {
public:
    NatNetwork() : prefix_(NamespaceBase + std::to_string(getpid())) {}
    NatNetwork(const NatNetwork&) = delete;
    NatNetwork& operator=(const NatNetwork&) = delete;
    ~NatNetwork() { Down(); }

    // Builds the scenario; false with the reason when this machine cannot.
    bool Up(const std::string& scenario, std::string& why) {
        if (geteuid() != 0)
            return why = "skipped: building network namespaces needs root", false;
        for (const char* tool : {IpPath, NftPath})
            if (access(tool, X_OK) != 0)
                return why = std::string("skipped: ") + tool +
                             " is missing (scripts/install-deps installs iproute2 and nftables)",
                       false;
        std::string output;
        Run({ZIMBRIL_NETNS_SCRIPT, "sweep", NamespaceBase}, output);
        Run({ZIMBRIL_NETNS_SCRIPT, "down", prefix_}, output);
        built_ = true;
        if (Run({ZIMBRIL_NETNS_SCRIPT, "up", prefix_, scenario}, output) != 0)
            return why = "skipped: no network namespaces here (" + scenario + "): " + output, false;
        return true;
    }

    std::string Namespace(const std::string& role) const { return prefix_ + "-" + role; }

    // The server's command, run inside the server namespace under a keeper.
    bool StartServer(std::vector<std::string> command, const fs::path& folder, bool logOnStdin,
                     std::string& why) {
        command.insert(command.begin(), {IpPath, "netns", "exec", Namespace("server")});
        log_ = folder / "server.log";
        return server_.Start(std::move(command), folder, log_, logOnStdin, why);
    }

    std::string ServerLog() const { return ftppeer::ReadBytes(log_).value_or(""); }

    // Moves the calling thread (the GUI thread: the client's sockets are made on it) into the
    // player namespace, or back.
    bool EnterPlayer() {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int player =
            open(("/run/netns/" + Namespace("player")).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = home_ >= 0 && player >= 0 && setns(player, CLONE_NEWNET) == 0;
        if (player >= 0)
            close(player);
        return entered;
    }

    void LeavePlayer() {
        if (home_ < 0)
            return;
        setns(home_, CLONE_NEWNET);
        close(home_);
        home_ = -1;
    }

    void Down() {
        LeavePlayer();
        server_.Stop();
        if (!built_)
            return;
        std::string output;
        Run({ZIMBRIL_NETNS_SCRIPT, "down", prefix_}, output);
        built_ = false;
    }

private:
    std::string prefix_;
    bool built_ = false;
    int home_ = -1;
    ftppeer::KeptProcess server_;
    fs::path log_;
};

} // namespace nattest
