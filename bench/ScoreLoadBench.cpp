// Many players at once against the score server (scripts/score-server, "ours") and, in the same
// run, against the former vsftpd kit (vsftpd with the kit's configuration, "peer"), both on
// loopback: 32 client processes at once, each doing 25 whole exchanges (log in, append its own
// numbered line, download the list, quit) through the game's TNMFTP. After every load the list
// must hold each of the 800 lines exactly once and whole, and no client may have seen an error.
// score-load starts with an empty list, score-load-1MB with a list of 1 MB; each prints the
// exchanges per second and the 50th and 99th percentile of one exchange for both servers, then
// "score-load: ours=<s>s peer=<s>s ratio=<ours/peer>" with the wall time of the whole load,
// medians of several runs. score-stall times one honest exchange while another session trickles
// an APPE one byte every 2 s beside it: "score-stall: ours=<s>s peer=<s>s ratio=..".
// The peer needs root; without it the benchmark says so and ends.
//
// Usage: score_load_bench [score-load|score-load-1MB|score-stall ...]; the clients are this
// program again, started as "score_load_bench client KIND PORT USER PASSWORD CLIENT FOLDER".

#include "NMFtp.h"

#include "../tests/peers/ftp_Deployed.h"
#include "../tests/peers/ftp_ScoreServer.h"
#include "../tests/peers/psock_Peer.h"

#include "BenchSupport.h"

#include <QCoreApplication>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Clients = 32;
constexpr int ExchangesPerClient = 25;
constexpr int Runs = 3;

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

std::string ScoreLine(const std::string& kind, int client, int exchange) {
    return std::to_string((client * 37 + exchange * 11) % 400) + " " + kind + " c" +
           std::to_string(client) + " e" + std::to_string(exchange) + "\r\n";
}

// ---- One client process ----

// A file of client `client` in `folder`: "c<client><suffix>". Built piece by piece: GCC 12 warns
// of an overlapping copy in a literal added to a temporary string.
fs::path ClientFile(const fs::path& folder, int client, const char* suffix) {
    std::string name = "c";
    name += std::to_string(client);
    name += suffix;
    return folder / name;
}

struct ClientArguments {
    std::string kind, port, user, password;
    int client = 0;
    fs::path folder;
};

// One exchange as the results screen runs it.
void OursExchange(TNMFTP& ftp, const fs::path& scoreFile, const fs::path& listCopy) {
    ftp.OnConnect = [&](Psock::TComponent&) {
        ftp.UploadAppend(scoreFile.string(), "zimbril.tmp");
        ftp.Download("zimbril.tmp", listCopy.string());
        ftp.Disconnect();
    };
    ftp.Connect();
}

// Prints the seconds of each exchange, one a line; exits 1 at the first error.
int RunClient(const ClientArguments& args) {
    const fs::path scoreFile = ClientFile(args.folder, args.client, ".add");
    const fs::path listCopy = ClientFile(args.folder, args.client, ".tmp");
    TNMFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = std::stoi(args.port);
    ftp.UserID = args.user;
    ftp.Password = args.password;
    for (int exchange = 0; exchange < ExchangesPerClient; ++exchange) {
        std::ofstream(scoreFile, std::ios::binary | std::ios::trunc)
            << ScoreLine(args.kind, args.client, exchange);
        const auto started = Clock::now();
        try {
            OursExchange(ftp, scoreFile, listCopy);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "client %d, exchange %d: %s\n", args.client, exchange,
                         error.what());
            return 1;
        }
        std::printf("%.6f\n", Seconds(Clock::now() - started));
    }
    return 0;
}

// ---- The servers ----

// What a load needs of a server, whichever it is.
struct Target {
    std::string name;
    std::uint16_t port;
    std::string user, password;
    std::function<bool(const std::string&)> writeList;
    std::function<std::string()> readList;
    std::function<std::string()> logTail;
};

// ---- The load ----

struct Load {
    double wall = 0;
    std::vector<double> exchanges; // seconds of each exchange
};

// Every expected line once, whole, after the list as it was at the start; nothing else.
void CheckList(const std::string& list, const std::string& start, const std::string& kind) {
    if (list.compare(0, start.size(), start) != 0)
        Die(kind + ": the list as it was at the start is not intact");
    std::set<std::string> expected;
    for (int client = 0; client < Clients; ++client)
        for (int exchange = 0; exchange < ExchangesPerClient; ++exchange)
            expected.insert(ScoreLine(kind, client, exchange));
    std::size_t at = start.size();
    while (at < list.size()) {
        const std::size_t end = list.find("\r\n", at);
        if (end == std::string::npos)
            Die(kind + ": the list ends in a torn line");
        const std::string line = list.substr(at, end + 2 - at);
        if (expected.erase(line) != 1)
            Die(kind + ": a line that is torn, mixed or there twice: " + line);
        at = end + 2;
    }
    if (!expected.empty())
        Die(kind + ": " + std::to_string(expected.size()) + " lines are missing, e.g. " +
            *expected.begin());
}

Load RunLoad(const Target& server, const std::string& start, const fs::path& folder) {
    const std::string& kind = server.name;
    if (!server.writeList(start))
        Die("cannot reset the list");
    std::vector<pid_t> pids;
    const auto started = Clock::now();
    for (int client = 0; client < Clients; ++client) {
        std::vector<std::string> command = {"/proc/self/exe",
                                            "client",
                                            kind,
                                            std::to_string(server.port),
                                            server.user,
                                            server.password,
                                            std::to_string(client),
                                            folder.string()};
        const std::string times = ClientFile(folder, client, ".times").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, times.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv = ftppeer::ArgumentVector(command);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            Die("cannot start a client");
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    Load load{Seconds(Clock::now() - started), {}};
    if (failed != 0)
        Die(kind + ": " + std::to_string(failed) + " clients saw an error\n" + server.logTail());
    CheckList(server.readList(), start, kind);
    for (int client = 0; client < Clients; ++client) {
        std::ifstream times(ClientFile(folder, client, ".times"));
        for (double seconds; times >> seconds;)
            load.exchanges.push_back(seconds);
    }
    return load;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which `share` of the sorted values lie.
double Percentile(const std::vector<double>& sorted, double share) {
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void PrintFigures(const std::string& name, const std::string& kind, double wall,
                  std::vector<double> exchanges) {
    std::sort(exchanges.begin(), exchanges.end());
    const int total = Clients * ExchangesPerClient;
    std::printf("%s %s: %d exchanges by %d processes, %.1f exchanges/s, one exchange p50=%.3fs "
                "p99=%.3fs\n",
                name.c_str(), kind.c_str(), total, Clients, total / wall,
                Percentile(exchanges, 0.50), Percentile(exchanges, 0.99));
}

void Measure(const Target& ours, const Target& peer, const std::string& name,
             const std::string& start, const fs::path& folder) {
    std::vector<double> oursWall, peerWall, oursExchanges, peerExchanges;
    for (int run = 0; run < Runs; ++run) {
        Load load = RunLoad(ours, start, folder);
        oursWall.push_back(load.wall);
        oursExchanges.insert(oursExchanges.end(), load.exchanges.begin(), load.exchanges.end());
        load = RunLoad(peer, start, folder);
        peerWall.push_back(load.wall);
        peerExchanges.insert(peerExchanges.end(), load.exchanges.begin(), load.exchanges.end());
    }
    std::fprintf(stderr,
                 "%s: each of the %d lines once and whole after every load (list of %zu bytes at "
                 "the start)\n",
                 name.c_str(), Clients * ExchangesPerClient, start.size());
    PrintFigures(name, "ours", Median(oursWall), oursExchanges);
    PrintFigures(name, "peer", Median(peerWall), peerExchanges);
    std::printf("%s: ours=%.3fs peer=%.3fs ratio=%.2f\n", name.c_str(), Median(oursWall),
                Median(peerWall), Median(oursWall) / Median(peerWall));
    std::fflush(stdout);
}

// ---- A stalling session beside one honest exchange ----

constexpr auto TrickleEvery = std::chrono::seconds(2);
constexpr int TrickleBytes = 5; // 10 s of trickling at most

// Logs in, appends through PORT and sends its line one byte every 2 s, until `stop`.
void Trickle(const Target& server, const std::atomic<bool>& stop, std::atomic<bool>& started) {
    const auto deadline = ftppeer::Clock::now() + std::chrono::seconds(30);
    ftppeer::ControlConnection control;
    if (!control.Connect(server.port, deadline))
        Die("trickle: no connection");
    control.ReadReply(deadline);
    control.Command("USER " + server.user, deadline);
    control.Command("PASS " + server.password, deadline);
    const int listener = psockpeer::ListenOnLoopback(1);
    const unsigned port = psockpeer::LocalPort(listener);
    control.Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                        std::to_string(port % 256),
                    deadline);
    control.Command("APPE zimbril.tmp", deadline);
    if (!psockpeer::WaitFor(listener, POLLIN, 10'000))
        Die("trickle: the server did not connect");
    psockpeer::Connection data(accept(listener, nullptr, nullptr));
    close(listener);
    const std::string line = "1 trickle\r\n";
    for (int sent = 0; sent < TrickleBytes && !stop; ++sent) {
        send(data.Handle(), line.data() + sent, 1, MSG_NOSIGNAL);
        started = true;
        for (auto waited = std::chrono::milliseconds(0); waited < TrickleEvery && !stop;
             waited += std::chrono::milliseconds(50))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The seconds of one honest exchange of the game's client with a trickling APPE beside it.
double StalledExchange(const Target& server, const fs::path& folder) {
    if (!server.writeList("5 Ann\r\n"))
        Die("cannot reset the list");
    std::atomic<bool> stop = false, started = false;
    std::thread trickler([&] { Trickle(server, stop, started); });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const fs::path scoreFile = folder / "honest.add";
    std::ofstream(scoreFile, std::ios::binary | std::ios::trunc) << "7 honest\r\n";
    TNMFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.port;
    ftp.UserID = server.user;
    ftp.Password = server.password;
    const auto begun = Clock::now();
    try {
        OursExchange(ftp, scoreFile, folder / "honest.tmp");
    } catch (const std::exception& error) {
        Die(server.name + ": the honest exchange failed: " + error.what());
    }
    const double seconds = Seconds(Clock::now() - begun);
    stop = true;
    trickler.join();
    if (server.readList().find("7 honest\r\n") == std::string::npos)
        Die(server.name + ": the honest line is not in the list");
    return seconds;
}

// About a megabyte of score lines.
std::string MegabyteList() {
    std::string list;
    for (int i = 0; list.size() < 1'000'000; ++i)
        list += std::to_string(i % 400) + " filler " + std::to_string(i) + "\r\n";
    return list;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "client") {
        QCoreApplication application(argc, argv);
        return RunClient({argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7]});
    }
    QCoreApplication application(argc, argv);
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        names = {"score-load", "score-load-1MB", "score-stall"};
    // All players come from 127.0.0.1 and the lists go past the default budget: the limits per
    // address and the trimming are off for the load.
    ftppeer::ScoreServerPeer ours(ZIMBRIL_SCORE_SERVER_SCRIPT,
                                  {"--budget", std::to_string(64 << 20), "--max-per-address", "0",
                                   "--connections-per-minute", "0"});
    ftppeer::DeployedVsftpd peer(ZIMBRIL_VSFTPD_KIT_SCRIPT);
    if (!peer.Start()) {
        if (!peer.Skipped())
            Die(peer.Error());
        std::fprintf(stderr, "score-load: %s\n", peer.Error().c_str());
        return 0;
    }
    if (!ours.Start())
        Die(ours.Error());
    const Target oursTarget{"ours",
                            ours.Port(),
                            ours.User(),
                            ours.Password(),
                            [&](const std::string& list) { return ours.WriteList(list); },
                            [&] { return ours.ReadServedFile("zimbril.tmp").value_or(""); },
                            [&] { return ours.LogTail(); }};
    const Target peerTarget{"peer",
                            peer.Port(),
                            peer.User(),
                            peer.Password(),
                            [&](const std::string& list) { return peer.WriteList(list); },
                            [&] { return peer.ReadServedFile("zimbril.tmp").value_or(""); },
                            [&] { return peer.LogTail(); }};
    const fs::path folder = ours.Folder() / "clients";
    fs::create_directories(folder);
    for (const std::string& name : names) {
        if (name == "score-load")
            Measure(oursTarget, peerTarget, name, "", folder);
        else if (name == "score-load-1MB")
            Measure(oursTarget, peerTarget, name, MegabyteList(), folder);
        else if (name == "score-stall")
            bench::PrintRatio("score-stall", StalledExchange(oursTarget, folder),
                              StalledExchange(peerTarget, folder));
        else
            Die("no benchmark " + name);
    }
    return 0;
}
