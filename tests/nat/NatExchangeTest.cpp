// The game's whole exchange (login, append one line, download the list, QUIT) from a player
// behind real NAT routers built of network namespaces, against real FTP servers in the server
// namespace: pyftpdlib (with its passive port range) and vsftpd.

#include "NatNetwork.h"

#include "NMFtp.h"

#include "../peers/ftp_Vsftpd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using nattest::NatNetwork;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* PassiveRange = "60000-60099";
constexpr const char* ActiveText = "Datenverbindung aktiv (PORT)";
constexpr const char* PassiveText = "Datenverbindung passiv (PASV)";
constexpr const char* FallbackText = "Aktive Datenverbindung gescheitert, weiter im Passivmodus";

enum class Server { Pyftpdlib, Vsftpd };

// What one exchange left behind.
struct Outcome {
    std::string error;
    std::vector<std::string> statuses;
    std::string downloaded;
    std::chrono::steady_clock::duration took{};

    bool Reported(std::string_view text) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
};

class NatExchange : public testing::Test {
protected:
    void TearDown() override { network.Down(); }

    // The served folder, the server started in the server namespace on `address`:21, and its
    // greeting awaited from the player's side at `reached` (the address the player sees).
    bool StartServer(Server server, const std::string& address, const std::string& reached,
                     std::string& why) {
        if (!folder.Create("/tmp", "zimbril-nat-", why))
            return false;
        root = folder.Path() / "root";
        fs::create_directories(root);
        std::vector<std::string> command;
        bool logOnStdin = false;
        if (server == Server::Pyftpdlib) {
            user = "tester";
            password = "secret";
            command = {ftppeer::PythonPath,
                       "-I",
                       "-m",
                       "pyftpdlib",
                       "-i",
                       address,
                       "-p",
                       "21",
                       "-w",
                       "-d",
                       root.string(),
                       "-u",
                       user,
                       "-P",
                       password,
                       "-r",
                       PassiveRange,
                       "-D"};
        } else {
            if (!PrepareVsftpd(address, why))
                return false;
            command = {ftppeer::VsftpdPath, (folder.Path() / "vsftpd.conf").string()};
            logOnStdin = true;
        }
        if (!network.StartServer(command, folder.Path(), logOnStdin, why))
            return false;
        return AwaitGreeting(reached, why);
    }

    // The game's exchange from the player namespace, as the results screen runs it.
    Outcome Exchange(const std::string& host) {
        Outcome outcome;
        const fs::path add = folder.Path() / "zimbril.add";
        const fs::path list = folder.Path() / "zimbril.tmp";
        ftppeer::WriteBytes(add, "42 Ann\r\n");
        if (!network.EnterPlayer()) {
            outcome.error = "cannot enter the player namespace";
            return outcome;
        }
        {
            TNMFTP ftp;
            ftp.Host = host;
            ftp.UserID = user;
            ftp.Password = password;
            ftp.ReportLevel = 4;
            ftp.OnStatus = [&](Psock::TComponent&, const std::string& text) {
                outcome.statuses.push_back(text);
            };
            ftp.OnConnect = [&](Psock::TComponent&) {
                ftp.UploadAppend(add.string(), "zimbril.tmp");
                ftp.Download("zimbril.tmp", list.string());
                ftp.Disconnect();
            };
            const auto start = std::chrono::steady_clock::now();
            try {
                ftp.Connect();
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            outcome.took = std::chrono::steady_clock::now() - start;
        }
        network.LeavePlayer();
        outcome.downloaded = ftppeer::ReadBytes(list).value_or("(no list)");
        return outcome;
    }

    // The served list. pyftpdlib stores in its default ASCII type (LF line ends), vsftpd
    // stores the bytes as they came.
    std::string Stored() const {
        return ftppeer::ReadBytes(root / "zimbril.tmp").value_or("(nothing stored)");
    }

    // How often the player's line stands in the served list.
    std::size_t TimesStored() const {
        const std::string list = Stored();
        std::size_t count = 0;
        for (std::size_t at = list.find("42 Ann"); at != std::string::npos;
             at = list.find("42 Ann", at + 1))
            ++count;
        return count;
    }

    // The commands the server received, from pyftpdlib's debug log.
    std::vector<std::string> Wire() const {
        std::vector<std::string> verbs;
        std::istringstream log(network.ServerLog());
        for (std::string line; std::getline(log, line);) {
            const std::size_t at = line.find("] <- ");
            if (at != std::string::npos) {
                const std::string command = line.substr(at + 5);
                verbs.push_back(command.substr(0, command.find(' ')));
            }
        }
        return verbs;
    }

    std::string Explain(const Outcome& outcome) const {
        std::string text = "error: " + outcome.error + "\nstatuses:\n";
        for (const std::string& s : outcome.statuses)
            text += "  " + s + (s.empty() || s.back() != '\n' ? "\n" : "");
        return text + "server log:\n" + ftppeer::LastLines(network.ServerLog(), 40);
    }

    NatNetwork network;
    ftppeer::TempFolder folder;
    fs::path root;
    std::string user;
    std::string password;

private:
    // vsftpd's account and password come from the loopback fixture, which makes sure they
    // exist; this instance serves its own folder on `address` with a passive range.
    bool PrepareVsftpd(const std::string& address, std::string& why) {
        {
            ftppeer::VsftpdServer account;
            if (!account.Start())
                return why = account.Error(), false;
            user = account.User();
            password = account.Password();
        }
        passwd* entry = getpwnam(user.c_str());
        if (!entry || chown(root.c_str(), entry->pw_uid, entry->pw_gid) != 0)
            return why = "cannot hand the served folder to " + user, false;
        chmod(folder.Path().c_str(), 0711);
        const fs::path empty = folder.Path() / "empty";
        fs::create_directories(empty);
        chmod(empty.c_str(), 0555);
        const std::vector<std::string> lines = {"listen=YES",
                                                "listen_ipv6=NO",
                                                "background=NO",
                                                "listen_address=" + address,
                                                "listen_port=21",
                                                "anonymous_enable=NO",
                                                "local_enable=YES",
                                                "write_enable=YES",
                                                "local_umask=022",
                                                "seccomp_sandbox=NO",
                                                "connect_from_port_20=NO",
                                                "pam_service_name=vsftpd",
                                                "userlist_enable=NO",
                                                "tcp_wrappers=NO",
                                                "secure_chroot_dir=" + empty.string(),
                                                "local_root=" + root.string(),
                                                "chroot_local_user=YES",
                                                "allow_writeable_chroot=YES",
                                                "syslog_enable=NO",
                                                "pasv_enable=YES",
                                                "pasv_min_port=60000",
                                                "pasv_max_port=60099",
                                                "log_ftp_protocol=YES",
                                                "xferlog_enable=YES",
                                                "xferlog_std_format=NO",
                                                "vsftpd_log_file=" +
                                                    (folder.Path() / "vsftpd.log").string()};
        const fs::path config = folder.Path() / "vsftpd.conf";
        if (!ftppeer::WriteBytes(config, ftppeer::JoinLines(lines)) ||
            chmod(config.c_str(), 0600) != 0)
            return why = "cannot write " + config.string(), false;
        return true;
    }

    // A greeting read from the player's side, through whatever routers stand between.
    bool AwaitGreeting(const std::string& address, std::string& why) {
        if (!network.EnterPlayer())
            return why = "cannot enter the player namespace", false;
        const auto deadline = std::chrono::steady_clock::now() + ftppeer::StartPatience;
        bool greeted = false;
        while (!greeted && std::chrono::steady_clock::now() < deadline) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(21);
            target.sin_addr.s_addr = inet_addr(address.c_str());
            const timeval patience{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            char reply[4] = {};
            if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
                recv(fd, reply, 3, MSG_WAITALL) == 3)
                greeted = std::string(reply) == "220";
            close(fd);
            if (!greeted)
                std::this_thread::sleep_for(100ms);
        }
        network.LeavePlayer();
        if (!greeted)
            why = "the server did not greet on " + address + ":21\n" + network.ServerLog();
        return greeted;
    }
};

// Starts what a row needs or skips it with the machine's reason.
#define BUILD_OR_SKIP(scenario, server, address, reached)                                          \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!network.Up(scenario, why))                                                            \
            GTEST_SKIP() << why;                                                                   \
        if (!StartServer(server, address, reached, why)) {                                         \
            if (why.rfind("skipped", 0) == 0)                                                      \
                GTEST_SKIP() << why;                                                               \
            FAIL() << why;                                                                         \
        }                                                                                          \
    } while (false)

class NatWithoutHelper : public NatExchange, public testing::WithParamInterface<Server> {};

// Before: PORT named 10.77.0.2, the server refused it, and the player saw a 501 box. Now the
// client sees its private address and the server's public one and goes passive at once.
TEST_P(NatWithoutHelper, GoesPassiveStoresOneLineAndDownloadsTheList) {
    BUILD_OR_SKIP("nat", GetParam(), "198.51.100.2", "198.51.100.2");
    const Outcome outcome = Exchange("198.51.100.2");
    ASSERT_EQ(outcome.error, "") << Explain(outcome);
    EXPECT_EQ(TimesStored(), 1u) << Stored();
    EXPECT_EQ(outcome.downloaded, "42 Ann\r\n");
    EXPECT_TRUE(outcome.Reported(PassiveText)) << Explain(outcome);
    EXPECT_FALSE(outcome.Reported(ActiveText)) << Explain(outcome);
}

INSTANTIATE_TEST_SUITE_P(Servers, NatWithoutHelper,
                         testing::Values(Server::Pyftpdlib, Server::Vsftpd), [](const auto& info) {
                             return info.param == Server::Pyftpdlib ? "Pyftpdlib" : "Vsftpd";
                         });

TEST_F(NatExchange, NatWithTheKernelsFtpHelperWorks) {
    BUILD_OR_SKIP("nat-helper", Server::Pyftpdlib, "198.51.100.2", "198.51.100.2");
    const Outcome outcome = Exchange("198.51.100.2");
    ASSERT_EQ(outcome.error, "") << Explain(outcome);
    EXPECT_EQ(TimesStored(), 1u) << Stored();
    EXPECT_EQ(outcome.downloaded, "42 Ann\r\n");
}

// Where the server reaches the player (one network, no router between), the wire stays exactly
// as before. (Test builds connect to no private address, so this network is a documentation
// one; the choice for two private ends is the FtpDataWay table's.)
TEST_F(NatExchange, OneNetworkStaysActiveWithTheSameWire) {
    BUILD_OR_SKIP("lan", Server::Pyftpdlib, "192.0.2.3", "192.0.2.3");
    const Outcome outcome = Exchange("192.0.2.3");
    ASSERT_EQ(outcome.error, "") << Explain(outcome);
    EXPECT_EQ(Wire(),
              (std::vector<std::string>{"USER", "PASS", "PORT", "APPE", "PORT", "RETR", "QUIT"}))
        << Explain(outcome);
    EXPECT_EQ(outcome.downloaded, "42 Ann\r\n");
    EXPECT_TRUE(outcome.Reported(ActiveText));
    EXPECT_FALSE(outcome.Reported(PassiveText));
}

// The server behind its own router announces 10.88.0.2 in its 227; the data goes to the
// address the player reached it at.
TEST_F(NatExchange, ServerBehindItsOwnNatGetsTheDataAtItsPublicAddress) {
    BUILD_OR_SKIP("server-nat", Server::Pyftpdlib, "10.88.0.2", "198.51.100.2");
    const Outcome outcome = Exchange("198.51.100.2");
    ASSERT_EQ(outcome.error, "") << Explain(outcome);
    EXPECT_TRUE(outcome.Reported("(10,88,0,2,")) << Explain(outcome);
    EXPECT_TRUE(outcome.Reported("Passive Datenverbindung zu 198.51.100.2:600"))
        << Explain(outcome);
    EXPECT_EQ(TimesStored(), 1u) << Stored();
    EXPECT_EQ(outcome.downloaded, "42 Ann\r\n");
}

// The player's public address looks reachable, but a firewall drops every connection towards
// it. pyftpdlib answers PORT only once its own connect has given up (30 s); then the upload
// goes passive on the same login. Bound: that time-out plus one passive exchange, well within
// the stall time (60 s) that any reply may take.
TEST_F(NatExchange, FirewallThatDropsConnectionsToThePlayerFallsBackToPassive) {
    BUILD_OR_SKIP("firewall", Server::Pyftpdlib, "198.51.100.2", "198.51.100.2");
    const Outcome outcome = Exchange("198.51.100.2");
    ASSERT_EQ(outcome.error, "") << Explain(outcome);
    EXPECT_TRUE(outcome.Reported(ActiveText));
    EXPECT_TRUE(outcome.Reported(FallbackText));
    EXPECT_EQ(TimesStored(), 1u) << Stored();
    EXPECT_EQ(outcome.downloaded, "42 Ann\r\n");
    EXPECT_LT(outcome.took, 45s);
}

} // namespace
