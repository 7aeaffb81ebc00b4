#pragma once
// vsftpd as a real FTP server peer: needs root. Logs in the local account AccountName (created
// once, with a random password kept in AccountBase/password, readable by root only), jailed into
// this instance's served folder through local_root + chroot_local_user. Login goes through Debian's
// stock PAM service "vsftpd", which requires a shell listed in /etc/shells: the account has
// /bin/sh.

#include "ftp_Peer.h"

namespace ftppeer {

// The local account that vsftpd serves. One fixed account for all test processes: each vsftpd
// instance has its own config whose local_root (and chroot) is its own served folder, so parallel
// tests never change the account and never see each other's files.
inline constexpr const char* AccountName = "zkftp";
inline constexpr const char* AccountBase = "/var/lib/zkftp";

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

} // namespace ftppeer
