// The score server (scripts/score-server): the game's own exchange works through it, everything
// else the game's account could try is refused and leaves the list as it was, and the script
// leaves nothing running when it is stopped. The protocol's finer rules, the hostile sessions and
// the load are tested by the Python tests beside this file.

#include "UploadTest.h"

#include "../peers/ftp_ScoreServer.h"
#include "../peers/psock_Peer.h"

#include <sys/mount.h>

#include <cstdio>
#include <map>

namespace {

using ftppeer::ControlConnection;
using ftppeer::ReplyCode;
using ftppeer::ScoreServerPeer;
using namespace std::chrono_literals;

class DeployedScoreServer : public UploadTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        UseServer(server.Port(), server.User(), server.Password());
        Result->FTP->StallTimeOut = 5000;
        Main->Show();
        EndRoundWithScore(0);
    }

    std::string List() const { return server.ReadServedFile("zimbril.tmp").value_or("(none)"); }

    ScoreServerPeer server{ZIMBRIL_SCORE_SERVER_SCRIPT};
};

TEST_F(DeployedScoreServer, TheGamesExchangeWorksTwice) {
    PlayerName = "";
    Upload("Ann");
    Result->CmdPlay->click();
    EndRoundWithScore(12);
    Upload(std::nullopt);
    EXPECT_EQ(List(), "0 Ann\r\n12 Ann\r\n") << server.LogTail();
    EXPECT_EQ(ListShown(), (QStringList{"0 Ann", "12 Ann"}));
    EXPECT_EQ(Result->StatusBar->PanelText(), "OK");
    EXPECT_TRUE(reports.empty()) << reports.front() << "\n" << server.LogTail();
}

// The server's refusal of an append is what the player sees: a full disk, on a small filesystem
// mounted over the list's folder (root only).
class ScoreServerOnAFullDisk : public UploadTest {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: mounting a small filesystem needs root";
        ASSERT_TRUE(server.Start()) << server.Error();
        server.Stop();
        if (mount("tmpfs", server.Root().c_str(), "tmpfs", 0, "size=4k") != 0)
            GTEST_SKIP() << "skipped: tmpfs cannot be mounted here";
        mounted = true;
        // The list fills the filesystem to its last byte.
        ASSERT_TRUE(server.WriteList("1 " + std::string(4096 - 4, 'x') + "\r\n"));
        ASSERT_TRUE(server.Start()) << server.Error();
        UseServer(server.Port(), server.User(), server.Password());
        Main->Show();
        EndRoundWithScore(12);
    }

    void TearDown() override {
        server.Stop();
        if (mounted)
            umount(server.Root().c_str());
        UploadTest::TearDown();
    }

    ScoreServerPeer server{ZIMBRIL_SCORE_SERVER_SCRIPT};
    bool mounted = false;
};

TEST_F(ScoreServerOnAFullDisk, TheGameShowsTheRefusalAndTheListStaysWhole) {
    Upload("Ann");
    EXPECT_EQ(Result->StatusBar->PanelText(), "552 Score list full: no room on the server's disk.");
    EXPECT_EQ(TakeReports().size(), 1u);
    EXPECT_EQ(server.ReadServedFile("zimbril.tmp")->size(), 4096u) << server.LogTail();
}

// ---- An attacker with the game's account, on a raw control connection ----

// A data port on 127.0.0.1 for PORT. Should the server connect, it gets `payload` (what an
// attacker would store) and whatever it sends is kept.
class DataPort {
public:
    DataPort() : listener_(psockpeer::ListenOnLoopback(1)) {}
    ~DataPort() { close(listener_); }

    std::string PortCommand() const {
        const unsigned port = psockpeer::LocalPort(listener_);
        return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }

    // What the server sent, or nothing when it never connected.
    std::optional<std::string> Served(std::string_view payload) const {
        if (!psockpeer::WaitFor(listener_, POLLIN, 500))
            return std::nullopt;
        psockpeer::Connection data(accept(listener_, nullptr, nullptr));
        try {
            data.SendAll(payload);
        } catch (const std::runtime_error&) {
        }
        shutdown(data.Handle(), SHUT_WR);
        return data.ReceiveAll();
    }

private:
    int listener_;
};

struct Attack {
    const char* name;
    std::vector<std::string> commands; // each must be refused
    bool withData = false;             // a PORT to a live data port before each command
    bool gameLogin = true;             // logged in with the game's account first
};

TEST_F(DeployedScoreServer, AttacksWithTheGamesAccountAreRefusedAndTheListStays) {
    const std::string list = "5 Ann\r\n7 Bob\r\n";
    ASSERT_TRUE(server.WriteList(list));
    const std::vector<Attack> attacks = {
        {"delete the list", {"DELE zimbril.tmp"}},
        {"overwrite the list", {"STOR zimbril.tmp"}, true},
        {"store a unique file", {"STOU zimbril.tmp"}, true},
        {"rename the list", {"RNFR zimbril.tmp", "RNTO gone.tmp"}},
        {"make or remove a folder", {"MKD attic", "RMD attic"}},
        {"change the list's mode", {"SITE CHMOD 666 zimbril.tmp"}},
        {"list the folder", {"LIST", "NLST"}, true},
        {"fetch a file outside", {"RETR /etc/passwd", "RETR ../../../../etc/passwd"}, true},
        {"append to a new file", {"APPE other.tmp"}, true},
        {"leave the folder", {"CWD /", "CWD .."}},
        {"ask sizes and times", {"SIZE zimbril.tmp", "MDTM zimbril.tmp"}},
        {"extended passive mode", {"EPSV"}},
        {"log in anonymously", {"USER anonymous", "PASS guest@example.org"}, false, false},
        {"log in as another user", {"USER root", "PASS secret"}, false, false},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const auto deadline = ftppeer::Clock::now() + 10s;
        ControlConnection control;
        ASSERT_TRUE(control.Connect(server.Port(), deadline));
        ASSERT_EQ(ReplyCode(control.ReadReply(deadline).value_or("")), 220);
        if (attack.gameLogin) {
            ASSERT_EQ(ReplyCode(control.Command("USER " + server.User(), deadline).value_or("")),
                      331);
            ASSERT_EQ(
                ReplyCode(control.Command("PASS " + server.Password(), deadline).value_or("")),
                230);
        }
        std::string seen;
        for (const std::string& command : attack.commands) {
            DataPort data;
            if (attack.withData) {
                ASSERT_EQ(ReplyCode(control.Command(data.PortCommand(), deadline).value_or("")),
                          200);
            }
            // A refusal may end the session: no reply then.
            const std::string reply = control.Command(command, deadline).value_or("(closed)\r\n");
            seen += "  " + command + " -> " + reply.substr(0, reply.find('\r')) + "\n";
            const int code = ReplyCode(reply);
            EXPECT_TRUE(code == 0 || code >= 400) << command << " -> " << reply;
            // The server may have connected at PORT already; it sends nothing for a refusal.
            if (attack.withData) {
                EXPECT_EQ(data.Served("9 Mallory\r\n").value_or(""), "") << command;
            }
        }
        std::printf("%s:\n%s", attack.name, seen.c_str());
    }
    EXPECT_EQ(List(), list);
    EXPECT_EQ(server.ServedNames(), std::vector<std::string>{"zimbril.tmp"});
}

// ---- Stopping the script ----

// The processes below `ancestor`, found through their parents.
std::vector<pid_t> Descendants(pid_t ancestor) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : ftppeer::fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ftppeer::ReadBytes(entry.path() / "stat").value_or("");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2)
            parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.contains(up) ? parents[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Whether `pid` still runs (a zombie runs no more).
bool StillRuns(pid_t pid) {
    const std::string stat =
        ftppeer::ReadBytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

class ScoreServerScript : public testing::TestWithParam<int> {};

TEST_P(ScoreServerScript, EndsWithItsSessionsAndKeepsTheList) {
    // Started once to make its folder and stopped: the script is then run by hand.
    ScoreServerPeer server{ZIMBRIL_SCORE_SERVER_SCRIPT};
    ASSERT_TRUE(server.Start()) << server.Error();
    server.Stop();
    // An existing list is kept as it is.
    ASSERT_TRUE(server.WriteList("3 kept\r\n"));
    std::vector<std::string> command = server.Command();
    std::vector<char*> argv = ftppeer::ArgumentVector(command);
    const std::string output = (server.Folder() / "script.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t script = -1;
    ASSERT_EQ(posix_spawn(&script, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<pid_t> below;
    // Whatever happens, nothing of this test outlives it.
    struct Cleanup {
        pid_t& script;
        std::vector<pid_t>& below;
        ~Cleanup() {
            for (pid_t pid : below)
                kill(pid, SIGKILL);
            if (script > 0 && !ftppeer::ReapWithin(script, 0s)) {
                kill(script, SIGKILL);
                waitpid(script, nullptr, 0);
            }
        }
    } cleanup{script, below};

    const std::string listening =
        "score-server: listening on 127.0.0.1:" + std::to_string(server.Port());
    const auto deadline = ftppeer::Clock::now() + 20s;
    while (ftppeer::ReadBytes(output).value_or("").find(listening) == std::string::npos) {
        ASSERT_LT(ftppeer::Clock::now(), deadline) << server.LogTail();
        std::this_thread::sleep_for(20ms);
    }
    // One session logged in, one only greeted: both must end with the script.
    ControlConnection loggedIn, greeted;
    ASSERT_TRUE(loggedIn.Connect(server.Port(), deadline));
    loggedIn.ReadReply(deadline);
    loggedIn.Command("USER " + server.User(), deadline);
    ASSERT_EQ(ReplyCode(loggedIn.Command("PASS " + server.Password(), deadline).value_or("")), 230);
    ASSERT_TRUE(greeted.Connect(server.Port(), deadline));
    greeted.ReadReply(deadline);
    below = Descendants(script);

    kill(script, GetParam());
    const std::optional<int> status = ftppeer::ReapWithin(script, 10s);
    ASSERT_TRUE(status) << "the script did not end";
    script = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.LogTail();
    for (pid_t pid : below)
        EXPECT_FALSE(StillRuns(pid)) << "process " << pid << " outlived the script";
    EXPECT_TRUE(ftppeer::ListeningSocketInodes(server.Port()).empty());
    EXPECT_EQ(server.ReadServedFile("zimbril.tmp"), "3 kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, ScoreServerScript, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

} // namespace
