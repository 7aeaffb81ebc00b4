// The FTP client against pyftpdlib on loopback, beside Python's ftplib (one long-lived process
// sending the same commands: USER, PASS, PORT, APPE or RETR, QUIT, in active mode) and curl,
// each doing the same session with the same server in the same run, in changing order. Every
// run checks what it moved: the bytes of the downloaded copy, or what the server stored.
// Prints the medians of the runs as "NAME: ours=<s>s peer=<s>s ratio=<ours/peer>" with ftplib
// as the peer, and "NAME-curl: ..." with curl:
//   ftp-download-1MB, ftp-download-48MB   RETR of a file of that size;
//   ftp-append-1MB, ftp-append-48MB       APPE of a file of that size;
//   ftp-exchange-small                    a whole score exchange: APPE of one line, then RETR of
//                                         a 10 kB list (curl: two processes, one per transfer);
//                                         also "ftp-exchange-small-cpu: ours=<ms>ms peer=<ms>ms
//                                         ratio=..", the client process's processor time.
// A session of ours runs from Connect to the end of Disconnect on a client made beforehand, as
// the results screen holds one; ftplib's from its connect to its closed connection.
// The client sends no TYPE, so the server moves its files as ASCII; ftplib sends none either and
// curl is asked for ASCII, so that all sides ask the server for the same work.
// And "wait-silent: cpu=<s>s wall=<s>s share=<%> sleep-loop-share=<%>": the processor time the
// client uses while it waits for the greeting of a server that never says anything, beside that
// of a loop of plain 2 ms sleeps as long.

#include "NMFtp.h"

#include "../tests/peers/ftp_Pyftpdlib.h"
#include "BenchSupport.h"
#include "FtplibPeer.h"
#include "ThreeSides.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// `from` with every `what` replaced by `with`.
std::string Replaced(const std::string& from, const std::string& what, const std::string& with) {
    std::string result;
    result.reserve(from.size());
    std::size_t start = 0;
    for (std::size_t found; (found = from.find(what, start)) != std::string::npos;
         start = found + what.size())
        result.append(from, start, found - start).append(with);
    return result.append(from, start);
}

// What a server of this system sends for a file in ASCII: every bare LF as CR LF.
std::string AsAsciiSent(const std::string& stored) {
    return Replaced(Replaced(stored, "\r\n", "\n"), "\n", "\r\n");
}

struct Bench {
    ftppeer::PyftpdlibServer server;
    fs::path local; // the client's side of the files
    std::unique_ptr<FtplibPeer> ftplib;

    std::string Url(const std::string& remoteFile) const {
        return FtpUrl(server.User(), server.Password(), server.Port(), remoteFile);
    }

    // One session of the game's client with this server: connect and log in, the transfers,
    // QUIT.
    Figures TimedSession(const std::function<void(TNMFTP&)>& transfers) const {
        TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = server.User();
        ftp.Password = server.Password();
        const double processorBefore = ProcessorNow();
        const auto started = Clock::now();
        ftp.Connect();
        transfers(ftp);
        ftp.Disconnect();
        return {Seconds(Clock::now() - started), ProcessorNow() - processorBefore};
    }

    // One session of curl for each transfer, each its own process.
    Figures TimedCurl(const std::vector<std::vector<std::string>>& transfers) const {
        const auto started = Clock::now();
        for (const auto& transfer : transfers)
            Check(Run(Curl(transfer)), "curl " + transfer.front());
        return {Seconds(Clock::now() - started), 0};
    }

    Figures TimedFtplib(const std::vector<std::string>& request, std::uint64_t sent,
                        std::uint64_t received) const {
        const PeerSession session = ftplib->Run(request);
        Check(session.sent == sent && session.received == received,
              "ftplib moved " + std::to_string(session.sent) + " and " +
                  std::to_string(session.received) + " bytes");
        return {session.wall, session.processor};
    }

    fs::path Local(const std::string& name) const { return local / name; }
    std::string Served(const std::string& name) const {
        return server.ReadServedFile(name).value_or("(missing)");
    }
};

using SideRun = std::function<Figures(Bench&, Side)>;

struct Benchmark {
    SideRun run;
    int runs;
    bool processorLine = false;
};

const char* SideName(Side side) {
    return side == Side::Ours ? "ours" : side == Side::Ftplib ? "ftplib" : "curl";
}

// ---- Downloads ----

Benchmark Download(std::size_t size) {
    const std::string name = "download-" + std::to_string(size);
    const auto content = std::make_shared<std::string>(Lines(size));
    return {[=](Bench& bench, Side side) {
                if (!fs::exists(bench.server.ServedPath(name)))
                    Check(bench.server.WriteServedFile(name, *content), "served file");
                const fs::path copy = bench.Local(name);
                fs::remove(copy);
                Figures figures;
                // curl turns the CR LF of an ASCII download into LF.
                std::string expected = *content;
                if (side == Side::Ours)
                    figures =
                        bench.TimedSession([&](TNMFTP& ftp) { ftp.Download(name, copy.string()); });
                else if (side == Side::Ftplib)
                    figures = bench.TimedFtplib({"retr", name, copy.string()}, 0, size);
                else {
                    figures = bench.TimedCurl({{"-o", copy.string(), bench.Url(name)}});
                    expected = Replaced(expected, "\r\n", "\n");
                }
                Check(ftppeer::ReadBytes(copy) == expected,
                      name + ": the copy of " + SideName(side));
                return figures;
            },
            size > MB ? 12 : 20};
}

// ---- Appends ----

Benchmark Append(std::size_t size) {
    const std::string name = "append-" + std::to_string(size);
    const auto content = std::make_shared<std::string>(Lines(size));
    return {[=](Bench& bench, Side side) {
                const fs::path source = bench.Local(name);
                if (!fs::exists(source))
                    Check(ftppeer::WriteBytes(source, *content), "local file");
                Check(bench.server.WriteServedFile(name, ""), "empty served file");
                Figures figures;
                // The server stores ASCII lines with its own line end, LF. curl sends a CR
                // before each LF of the file, CR LF as CR CR LF, so its lines keep a CR.
                std::string expected = Replaced(*content, "\r\n", "\n");
                if (side == Side::Ours)
                    figures = bench.TimedSession(
                        [&](TNMFTP& ftp) { ftp.UploadAppend(source.string(), name); });
                else if (side == Side::Ftplib)
                    figures = bench.TimedFtplib({"appe", source.string(), name}, size, 0);
                else {
                    figures = bench.TimedCurl({{"-a", "-T", source.string(), bench.Url(name)}});
                    expected = *content;
                }
                Check(bench.Served(name) == expected,
                      name + ": what the server stored for " + SideName(side));
                return figures;
            },
            size > MB ? 12 : 20};
}

// ---- A whole exchange ----

Benchmark Exchange() {
    const std::string list = "zimbril.tmp";
    const auto before = std::make_shared<std::string>(ScoreList(10 * 1000));
    return {[=](Bench& bench, Side side) {
                // The same list for every run: each side appends one line to it.
                Check(bench.server.WriteServedFile(list, *before), "served list");
                const std::string line = std::string("512 ") + SideName(side);
                const fs::path score = bench.Local("score.add");
                Check(ftppeer::WriteBytes(score, line + "\r\n"), "score line");
                const fs::path copy = bench.Local(list);
                fs::remove(copy);
                Figures figures;
                std::string stored = *before + line + "\n";
                std::string fetched = AsAsciiSent(stored);
                if (side == Side::Ours) {
                    figures = bench.TimedSession([&](TNMFTP& ftp) {
                        ftp.UploadAppend(score.string(), list);
                        ftp.Download(list, copy.string());
                    });
                } else if (side == Side::Ftplib) {
                    figures = bench.TimedFtplib({"exchange", score.string(), list, copy.string()},
                                                line.size() + 2, fetched.size());
                } else {
                    figures = bench.TimedCurl({{"-a", "-T", score.string(), bench.Url(list)},
                                               {"-o", copy.string(), bench.Url(list)}});
                    stored = *before + line + "\r\n";
                    fetched = Replaced(stored, "\r\n", "\n");
                }
                Check(bench.Served(list) == stored,
                      std::string("the list on the server after the exchange of ") +
                          SideName(side));
                Check(ftppeer::ReadBytes(copy) == fetched,
                      std::string("the list ") + SideName(side) + " fetched");
                return figures;
            },
            32, true};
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
    const Results results =
        RunSides(name, benchmark.runs, [&](Side side, int) { return benchmark.run(bench, side); });
    results.PrintMedians(name);
    if (benchmark.processorLine)
        results.PrintProcessorMedians(name);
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
    bench.ftplib = std::make_unique<FtplibPeer>("127.0.0.1", bench.server.Port(),
                                                bench.server.User(), bench.server.Password());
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
