#pragma once
// What all real FTP peers share: their folder, their port, their keeper, the start-up probe that
// waits for the greeting, and their logs; and what the servers among them share: an account and
// a served folder.

#include "ftp_Control.h"
#include "ftp_Keeper.h"

namespace ftppeer {

// How long a peer waits for a fixed port (e.g. 21) that another test process holds.
inline constexpr auto PortLockPatience = 60s;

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

} // namespace ftppeer
