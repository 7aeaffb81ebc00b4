// Many players at once against one score server as deployed (vsftpd with the kit's
// configuration, on loopback): 32 client processes at once, each doing 25 whole exchanges
// (log in, append its own numbered line, download the list, quit) through TNMFTP; then the same
// load by curl processes (one curl per exchange, the same commands on one connection). After
// every load the list must hold each of the 800 lines exactly once and whole, and no client may
// have seen an error. Runs once with an empty list and once with a list of 1 MB at the start,
// printing for each the exchanges per second and the 50th and 99th percentile of one exchange
// of ours, then "score-load: ours=<s>s peer=<s>s ratio=<ours/peer>" (and "score-load-1MB: ...")
// with the wall time of the whole load, medians of several runs.
//
// Usage: score_load_bench [score-load|score-load-1MB ...]; the clients are this program again,
// started as "score_load_bench client ours|curl PORT USER PASSWORD CLIENT FOLDER".

#include "NMFtp.h"

#include "../tests/peers/ftp_Deployed.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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

// One exchange by curl: APPE and RETR on one connection, active mode as the game. The server
// refuses SIZE, EPRT and PWD: curl is told to do without the first two, and goes on without PWD.
void CurlExchange(const ClientArguments& args, const fs::path& scoreFile,
                  const fs::path& listCopy) {
    const std::string url =
        "ftp://" + args.user + ":" + args.password + "@127.0.0.1:" + args.port + "/zimbril.tmp";
    std::vector<std::string> command = {"/usr/bin/curl", "-s", "-S"};
    for (const char* part : {"upload", "download"}) {
        if (std::string(part) == "download")
            command.push_back("--next");
        command.insert(command.end(),
                       {"--disable-eprt", "--ftp-port", "127.0.0.1", "--ignore-content-length"});
        if (std::string(part) == "upload")
            command.insert(command.end(), {"-a", "-T", scoreFile.string(), url});
        else
            command.insert(command.end(), {"-o", listCopy.string(), url});
    }
    std::vector<char*> argv = ftppeer::ArgumentVector(command);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start curl");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed (status " + std::to_string(status) + ")");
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
            if (args.kind == "ours")
                OursExchange(ftp, scoreFile, listCopy);
            else
                CurlExchange(args, scoreFile, listCopy);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "client %d, exchange %d: %s\n", args.client, exchange,
                         error.what());
            return 1;
        }
        std::printf("%.6f\n", Seconds(Clock::now() - started));
    }
    return 0;
}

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

Load RunLoad(const ftppeer::DeployedVsftpd& server, const std::string& kind,
             const std::string& start, const fs::path& folder) {
    if (!server.WriteList(start))
        Die("cannot reset the list");
    std::vector<pid_t> pids;
    const auto started = Clock::now();
    for (int client = 0; client < Clients; ++client) {
        std::vector<std::string> command = {"/proc/self/exe",
                                            "client",
                                            kind,
                                            std::to_string(server.Port()),
                                            server.User(),
                                            server.Password(),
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
        Die(kind + ": " + std::to_string(failed) + " clients saw an error\n" + server.LogTail());
    CheckList(server.ReadServedFile(ftppeer::ScoreListName).value_or(""), start, kind);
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

void Measure(const ftppeer::DeployedVsftpd& server, const std::string& name,
             const std::string& start, const fs::path& folder) {
    std::vector<double> ours, peer, exchanges;
    for (int run = 0; run < Runs; ++run) {
        Load load = RunLoad(server, "ours", start, folder);
        ours.push_back(load.wall);
        exchanges.insert(exchanges.end(), load.exchanges.begin(), load.exchanges.end());
        peer.push_back(RunLoad(server, "curl", start, folder).wall);
    }
    std::sort(exchanges.begin(), exchanges.end());
    const int total = Clients * ExchangesPerClient;
    std::fprintf(stderr,
                 "%s: each of the %d lines once and whole after every load (list of %zu bytes at "
                 "the start)\n",
                 name.c_str(), total, start.size());
    std::printf("%s ours: %d exchanges by %d processes, %.1f exchanges/s, one exchange p50=%.3fs "
                "p99=%.3fs\n",
                name.c_str(), total, Clients, total / Median(ours), Percentile(exchanges, 0.50),
                Percentile(exchanges, 0.99));
    std::printf("%s: ours=%.3fs peer=%.3fs ratio=%.2f\n", name.c_str(), Median(ours), Median(peer),
                Median(ours) / Median(peer));
    std::fflush(stdout);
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
        names = {"score-load", "score-load-1MB"};
    ftppeer::DeployedVsftpd server(ZIMBRIL_SCORE_SERVER_SCRIPT);
    if (!server.Start()) {
        if (!server.Skipped())
            Die(server.Error());
        std::fprintf(stderr, "score-load: %s\n", server.Error().c_str());
        return 0;
    }
    const fs::path folder = server.Folder() / "clients";
    fs::create_directories(folder);
    for (const std::string& name : names) {
        if (name == "score-load")
            Measure(server, name, "", folder);
        else if (name == "score-load-1MB")
            Measure(server, name, MegabyteList(), folder);
        else
            Die("no benchmark " + name);
    }
    return 0;
}
