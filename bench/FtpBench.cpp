// The FTP client against pyftpdlib on loopback, beside curl doing the same session with the
// same server: each side connects, logs in, transfers and quits. Prints the medians of several
// runs as "NAME: ours=<s>s peer=<s>s ratio=<ours/peer>":
//   ftp-download-1MB, ftp-download-48MB   RETR of a file of that size;
//   ftp-append-1MB, ftp-append-48MB       APPE of a file of that size;
//   ftp-exchange-small                    a whole score exchange: APPE of one line, then RETR of
//                                         a 10 kB list (curl: two processes, one per transfer).
// The client sends no TYPE, so the server moves its files as ASCII; curl is asked for ASCII
// too, so that both sides ask the server for the same work.
// And "wait-silent: cpu=<s>s wall=<s>s share=<%> sleep-loop-share=<%>": the processor time the
// client uses while it waits for the greeting of a server that never says anything, beside that
// of a loop of plain 2 ms sleeps as long.

#include "NMFtp.h"

#include "../tests/peers/ftp_Pyftpdlib.h"
#include "BenchSupport.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr std::size_t MB = 1024 * 1024;

// Text lines of 1 kB with CR LF, as a list would hold them but long, so that the server's
// line-end work in ASCII mode stays small beside the transfer itself.
std::string Lines(std::size_t size) {
    std::string line;
    for (std::size_t i = 0; i < 1022; ++i)
        line += static_cast<char>('a' + i * 7 % 26);
    line += "\r\n";
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += line;
    bytes.resize(size);
    return bytes;
}

// A list of short score lines of about `size` bytes.
std::string ScoreList(std::size_t size) {
    std::string bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i * 37 % 1000) + " Spieler " + std::to_string(i) + "\r\n";
    return bytes;
}

struct Bench {
    ftppeer::PyftpdlibServer server;
    fs::path local; // the client's side of the files

    std::string Url(const std::string& remoteFile) const {
        return FtpUrl(server.User(), server.Password(), server.Port(), remoteFile);
    }

    // Seconds of one session of the game's client with this server: connect and log in, the
    // transfers, QUIT.
    double TimedSession(const std::function<void(TNMFTP&)>& transfers) const {
        TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = server.User();
        ftp.Password = server.Password();
        const auto started = Clock::now();
        ftp.Connect();
        transfers(ftp);
        ftp.Disconnect();
        return Seconds(Clock::now() - started);
    }

    fs::path Local(const std::string& name) const { return local / name; }
    std::size_t ServedSize(const std::string& name) const {
        return static_cast<std::size_t>(fs::file_size(server.ServedPath(name)));
    }
};

using Side = std::function<double(Bench&)>;

struct Benchmark {
    Side ours;
    Side peer;
    int runs;
};

// ---- Downloads ----

Benchmark Download(std::size_t size) {
    const std::string name = "download-" + std::to_string(size);
    auto prepare = [=](Bench& bench) {
        if (!fs::exists(bench.server.ServedPath(name)))
            Check(bench.server.WriteServedFile(name, Lines(size)), "served file");
        fs::remove(bench.Local(name));
    };
    auto received = [=](Bench& bench) {
        Check(fs::file_size(bench.Local(name)) == size, name + ": size of the copy");
    };
    Side ours = [=](Bench& bench) {
        prepare(bench);
        const double seconds = bench.TimedSession(
            [&](TNMFTP& ftp) { ftp.Download(name, bench.Local(name).string()); });
        received(bench);
        return seconds;
    };
    Side peer = [=](Bench& bench) {
        prepare(bench);
        const auto started = Clock::now();
        // curl turns the CR LF of an ASCII download into LF: it writes a shorter file.
        Check(Run(Curl({"-o", bench.Local(name).string(), bench.Url(name)})), "curl RETR");
        const double seconds = Seconds(Clock::now() - started);
        Check(fs::file_size(bench.Local(name)) == size - size / 1024, name + ": curl's copy");
        return seconds;
    };
    return {ours, peer, size > MB ? 5 : 9};
}

// ---- Appends ----

Benchmark Append(std::size_t size) {
    const std::string name = "append-" + std::to_string(size);
    auto prepare = [=](Bench& bench) {
        if (!fs::exists(bench.Local(name)))
            Check(ftppeer::WriteBytes(bench.Local(name), Lines(size)), "local file");
        Check(bench.server.WriteServedFile(name, ""), "empty served file");
    };
    // The server stores ASCII lines with its own line end, LF. curl sends a CR before each
    // LF of the file, CR LF as CR CR LF, so its lines keep a CR.
    auto stored = [=](Bench& bench, std::size_t expected, const char* who) {
        Check(bench.ServedSize(name) == expected, name + ": stored by " + who);
    };
    Side ours = [=](Bench& bench) {
        prepare(bench);
        const double seconds = bench.TimedSession(
            [&](TNMFTP& ftp) { ftp.UploadAppend(bench.Local(name).string(), name); });
        stored(bench, size - size / 1024, "us");
        return seconds;
    };
    Side peer = [=](Bench& bench) {
        prepare(bench);
        const auto started = Clock::now();
        Check(Run(Curl({"-a", "-T", bench.Local(name).string(), bench.Url(name)})), "curl APPE");
        const double seconds = Seconds(Clock::now() - started);
        stored(bench, size, "curl");
        return seconds;
    };
    return {ours, peer, size > MB ? 5 : 9};
}

// ---- A whole exchange ----

Benchmark Exchange() {
    const std::string list = "zimbril.tmp";
    auto prepare = [=](Bench& bench, const char* who) {
        Check(bench.server.WriteServedFile(list, ScoreList(10 * 1000)), "served list");
        Check(ftppeer::WriteBytes(bench.Local("score.add"), std::string("512 ") + who + "\r\n"),
              "score line");
        fs::remove(bench.Local(list));
    };
    auto gotList = [=](Bench& bench, const char* who) {
        const auto copy = ftppeer::ReadBytes(bench.Local(list)).value_or("");
        Check(copy.find(std::string("512 ") + who) != std::string::npos,
              std::string("the list ") + who + " fetched holds its line");
    };
    Side ours = [=](Bench& bench) {
        prepare(bench, "ours");
        const double seconds = bench.TimedSession([&](TNMFTP& ftp) {
            ftp.UploadAppend(bench.Local("score.add").string(), list);
            ftp.Download(list, bench.Local(list).string());
        });
        gotList(bench, "ours");
        return seconds;
    };
    Side peer = [=](Bench& bench) {
        prepare(bench, "curl");
        const auto started = Clock::now();
        Check(Run(Curl({"-a", "-T", bench.Local("score.add").string(), bench.Url(list)})),
              "curl APPE");
        Check(Run(Curl({"-o", bench.Local(list).string(), bench.Url(list)})), "curl RETR");
        const double seconds = Seconds(Clock::now() - started);
        gotList(bench, "curl");
        return seconds;
    };
    return {ours, peer, 31};
}

// ---- A wait on a silent server ----

// The share of processor time that a loop of plain 2 ms sleeps takes on this machine, for as
// long as `seconds`: what waking 500 times a second costs whatever a wait does when it wakes.
double SleepLoopShare(double seconds) {
    const double processorBefore = ProcessorSeconds();
    const auto started = Clock::now();
    while (Seconds(Clock::now() - started) < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(TPowersock::WaitPass));
    return (ProcessorSeconds() - processorBefore) / Seconds(Clock::now() - started);
}

// A server that takes the connection (the system's backlog does) and never says a word: the
// client waits for the greeting until its stall time ends the wait.
void WaitSilent() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(listen(listener, 1) == 0, "listen");
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TNMFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = ntohs(address.sin_port);
    ftp.UserID = "tester";
    ftp.Password = "secret";
    // A first, short wait loads what a program's first connection loads (the resolver's
    // modules, the socket layer); the measured wait is the one a player would sit through.
    ftp.StallTimeOut = 300;
    try {
        ftp.Connect();
    } catch (const std::exception&) {
    }
    ftp.StallTimeOut = 3000;
    const double processorBefore = ProcessorSeconds();
    const auto started = Clock::now();
    bool failed = false;
    try {
        ftp.Connect();
    } catch (const std::exception&) {
        failed = true; // the stall time ended the wait, as it should
    }
    const double wall = Seconds(Clock::now() - started);
    const double processor = ProcessorSeconds() - processorBefore;
    close(listener);
    Check(failed && wall >= 2.9, "the wait on the silent server ended by its stall time");
    const double floor = SleepLoopShare(wall);
    std::printf("wait-silent: cpu=%.3fs wall=%.3fs share=%.2f%% sleep-loop-share=%.2f%%\n",
                processor, wall, 100 * processor / wall, 100 * floor);
    std::fflush(stdout);
}

void Measure(const std::string& name, const Benchmark& benchmark, Bench& bench) {
    std::vector<double> ours, peer;
    for (int run = 0; run < benchmark.runs; ++run) {
        // Alternate the order so neither side always runs with a warm cache.
        if (run % 2 == 0) {
            ours.push_back(benchmark.ours(bench));
            peer.push_back(benchmark.peer(bench));
        } else {
            peer.push_back(benchmark.peer(bench));
            ours.push_back(benchmark.ours(bench));
        }
        std::fprintf(stderr, "%s run %d: ours=%.4fs peer=%.4fs\n", name.c_str(), run + 1,
                     ours.back(), peer.back());
    }
    PrintRatio(name.c_str(), Median(ours), Median(peer));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::map<std::string, Benchmark> benchmarks = {
        {"ftp-download-1MB", Download(MB)}, {"ftp-download-48MB", Download(48 * MB)},
        {"ftp-append-1MB", Append(MB)},     {"ftp-append-48MB", Append(48 * MB)},
        {"ftp-exchange-small", Exchange()},
    };
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty()) {
        for (const auto& [name, benchmark] : benchmarks)
            names.push_back(name);
        names.push_back("wait-silent");
    }
    Bench bench;
    Check(bench.server.Start(), bench.server.Error());
    bench.local = bench.server.Folder() / "client";
    fs::create_directories(bench.local);
    for (const std::string& name : names) {
        if (name == "wait-silent") {
            WaitSilent();
            continue;
        }
        const auto found = benchmarks.find(name);
        Check(found != benchmarks.end(), "unknown benchmark " + name);
        Measure(name, found->second, bench);
    }
    return 0;
}
