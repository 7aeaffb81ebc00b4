#pragma once
// The score server's former kit, the load benchmarks' peer: vsftpd with the kit's configuration,
// started by `bench/vsftpd-kit/run` on 127.0.0.1 at a free port, with a temporary list folder and
// log; nothing else differs from how the kit deployed it. Needs root (the script creates the
// account, hands the list file to it and starts vsftpd).
//
// Usage:
//     ftppeer::DeployedVsftpd server(ZIMBRIL_VSFTPD_KIT_SCRIPT);
//     if (!server.Start()) {
//         if (server.Skipped())                  // "skipped: ... needs root"
//             GTEST_SKIP() << server.Error();
//         FAIL() << server.Error();
//     }
//     // client → 127.0.0.1:server.Port(), server.User(), server.Password();
//     // server.ReadServedFile("zimbril.tmp"), server.LogTail() on failure.
// The script runs under the peers' keeper (ftp_Keeper.h), so nothing it forked outlives the peer.

#include "ftp_Control.h"
#include "ftp_Keeper.h"

namespace ftppeer {

// The score account the tests log in with: a system account without a shell, as deployed. Its
// password is made once and kept in ScoreAccountBase/password (root only), so that test
// processes running side by side set the same one.
inline constexpr const char* ScoreAccountName = "zkscore";
inline constexpr const char* ScoreAccountBase = "/var/lib/zkscore";

class DeployedVsftpd {
public:
    explicit DeployedVsftpd(fs::path script) : script_(std::move(script)) {}
    DeployedVsftpd(const DeployedVsftpd&) = delete;
    DeployedVsftpd& operator=(const DeployedVsftpd&) = delete;
    ~DeployedVsftpd() { Stop(); }

    // Starts the script and waits for its "listening" line. False with Error() set when it could
    // not; Skipped() tells that the test should be skipped instead.
    bool Start() {
        if (keeper_.Running())
            return true;
        if (!Prepare())
            return false;
        std::string why;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            port_ = FreeLoopbackPort();
            std::error_code ignored;
            fs::remove(OutputLog(), ignored);
            if (!keeper_.Start(Command(), Folder(), OutputLog(), false, why))
                return Fail(why);
            if (AwaitListening())
                return true;
            keeper_.Stop();
            // Another process took the port between our choice and vsftpd's bind.
            if (LogText(OutputLog()).find("could not bind") == std::string::npos)
                return Fail("the vsftpd kit did not start on 127.0.0.1:" + std::to_string(port_) +
                            "\n" + LogTail());
        }
        return Fail("the vsftpd kit found no free port\n" + LogTail());
    }

    // SIGTERM to the script (which stops vsftpd); the keeper makes sure nothing stays.
    void Stop() { keeper_.Stop(); }

    std::uint16_t Port() const { return port_; }
    std::string User() const { return ScoreAccountName; }
    const std::string& Password() const { return password_; }
    const std::string& Error() const { return error_; }
    bool Skipped() const { return skipped_; }
    const fs::path& Folder() const { return folder_.Path(); }
    // The list's folder, "/" of the account.
    fs::path Root() const { return Folder() / "list"; }

    std::optional<std::string> ReadServedFile(std::string_view name) const {
        return ReadBytes(Root() / std::string(name));
    }

    // Rewrites the list in place: it keeps the owner and mode the script gave it.
    bool WriteList(std::string_view bytes) const {
        return WriteBytes(Root() / "zimbril.tmp", bytes);
    }

    // The names in the list's folder.
    std::vector<std::string> ServedNames() const {
        std::vector<std::string> names;
        std::error_code problem;
        for (const fs::directory_entry& entry : fs::directory_iterator(Root(), problem))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The last lines of the script's output (with vsftpd's start-up faults) and of vsftpd's log.
    std::string LogTail(std::size_t lines = 25) const {
        std::string text;
        for (const fs::path& log : {OutputLog(), Folder() / "vsftpd.log"})
            text += "--- last lines of " + log.string() + " ---\n" +
                    LastLines(LogText(log), lines) + "\n";
        return text;
    }

    // The command that starts the server as Start() does, on the port chosen last; with
    // Prepare() and ChoosePort() a test can run it itself (to signal the script directly).
    std::vector<std::string> Command() const {
        return {PythonPath,
                "-I",
                script_.string(),
                "--port",
                std::to_string(port_),
                "--root",
                Root().string(),
                "--user",
                ScoreAccountName,
                "--password",
                password_,
                "--log",
                (Folder() / "vsftpd.log").string()};
    }

    // Picks a free port for Command() without starting anything.
    void ChoosePort() { port_ = FreeLoopbackPort(); }

    // Whether the server can run here; makes the folder and the password that Command() uses.
    bool Prepare() {
        error_.clear();
        if (geteuid() != 0)
            return SkipBecause("skipped: the vsftpd kit needs root");
        if (access(VsftpdPath, X_OK) != 0)
            return Fail(std::string(VsftpdPath) + " is missing (package vsftpd)");
        std::string why;
        // vsftpd enters the list folder as the account: the folders above must let it through.
        if (!folder_.Exists() && !folder_.Create("/tmp", "zimbril-deployed-", why))
            return Fail(why);
        chmod(Folder().c_str(), 0711);
        return !password_.empty() || LoadPassword();
    }

private:
    fs::path OutputLog() const { return Folder() / "output.log"; }
    static std::string LogText(const fs::path& log) { return ReadBytes(log).value_or(""); }

    bool AwaitListening() {
        const std::string line = "score-server: listening on 127.0.0.1:" + std::to_string(port_);
        // Creating the account and setting its password come first.
        const auto deadline = Clock::now() + 2 * StartPatience;
        while (Clock::now() < deadline) {
            if (LogText(OutputLog()).find(line) != std::string::npos)
                return true;
            if (!keeper_.Running())
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool LoadPassword() {
        std::error_code problem;
        fs::create_directories(ScoreAccountBase, problem);
        FileLock lock;
        std::string why;
        if (problem || !lock.Acquire(fs::path(ScoreAccountBase) / "lock", 30s, why))
            return Fail("cannot keep the test account's password in " +
                        std::string(ScoreAccountBase) + ": " + why + problem.message());
        const fs::path file = fs::path(ScoreAccountBase) / "password";
        std::string stored = ReadBytes(file).value_or("");
        if (stored.empty()) {
            stored = RandomText(16);
            if (!WriteBytes(file, stored) || chmod(file.c_str(), 0600) != 0)
                return Fail("cannot write " + file.string());
        }
        password_ = stored;
        return true;
    }

    bool Fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    bool SkipBecause(std::string why) {
        skipped_ = true;
        error_ = std::move(why);
        return false;
    }

    fs::path script_;
    std::uint16_t port_ = 0;
    std::string password_;
    std::string error_;
    bool skipped_ = false;
    // The process stops before its folder goes.
    TempFolder folder_;
    KeptProcess keeper_;
};

} // namespace ftppeer
