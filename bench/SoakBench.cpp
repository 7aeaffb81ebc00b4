// 1000 score-list exchanges in a row from one process against pyftpdlib on loopback, as the
// results screen runs them (connect and log in, append the score line, download the list,
// quit), beside curl doing the same exchanges. Prints open descriptors, hidden windows and
// resident memory at the start and at the end (they must not grow), checks that the server's
// list gained exactly one line per exchange, and ends with
// "soak-1000: ours=<s>s peer=<s>s ratio=<ours/peer>".

#include "NMFtp.h"

#include "../tests/peers/ftp_Pyftpdlib.h"
#include "BenchSupport.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace bench;
constexpr int Exchanges = 1000;

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

double ResidentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void Report(const char* when) {
    std::fprintf(stderr, "soak %s: %zu open descriptors, %zu hidden windows, %.1f MB resident\n",
                 when, OpenDescriptors(), platform::HiddenWindowCount(), ResidentMegabytes());
}

double Ours(const ftppeer::PyftpdlibServer& server, const std::filesystem::path& folder) {
    TNMFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.Port();
    ftp.UserID = server.User();
    ftp.Password = server.Password();
    const std::string scoreFile = (folder / "zimbril.add").string();
    const std::string listCopy = (folder / "zimbril.tmp").string();
    ftp.OnConnect = [&](Psock::TComponent&) {
        ftp.UploadAppend(scoreFile, "zimbril.tmp");
        ftp.Download("zimbril.tmp", listCopy);
        ftp.Disconnect();
    };
    Report("start");
    const auto started = Clock::now();
    for (int i = 0; i < Exchanges; ++i) {
        std::ofstream(scoreFile, std::ios::binary) << i % 400 << " soak " << i << "\r\n";
        ftp.Connect();
    }
    const double seconds = Seconds(Clock::now() - started);
    Report("end");
    return seconds;
}

double Peer(const ftppeer::PyftpdlibServer& server, const std::filesystem::path& folder) {
    const std::string url = FtpUrl(server.User(), server.Password(), server.Port(), "zimbril.tmp");
    const std::string scoreFile = (folder / "peer.add").string();
    const std::string listCopy = (folder / "peer.tmp").string();
    const auto upload = Curl({"-a", "-T", scoreFile, url});
    const auto download = Curl({"-o", listCopy, url});
    const auto started = Clock::now();
    for (int i = 0; i < Exchanges; ++i) {
        std::ofstream(scoreFile, std::ios::binary) << i % 400 << " curl " << i << "\r\n";
        Check(Run(upload), "curl upload");
        Check(Run(download), "curl download");
    }
    return Seconds(Clock::now() - started);
}

// Every line of `kind` 0 .. Exchanges-1 is in the list once, and nothing else of that kind.
void CheckList(const std::string& list, const std::string& kind) {
    std::multiset<std::string> seen;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find(" " + kind + " ") != std::string::npos)
            seen.insert(line.substr(line.find(kind)));
    }
    Check(seen.size() == Exchanges, kind + ": " + std::to_string(seen.size()) + " lines");
    for (int i = 0; i < Exchanges; ++i)
        Check(seen.count(kind + " " + std::to_string(i)) == 1, kind + " line " + std::to_string(i));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ftppeer::PyftpdlibServer server;
    Check(server.Start(), server.Error());
    const std::filesystem::path folder = server.Folder() / "client";
    std::filesystem::create_directories(folder);

    const double ours = Ours(server, folder);
    CheckList(server.ReadServedFile("zimbril.tmp").value_or(""), "soak");
    const double peer = Peer(server, folder);
    CheckList(server.ReadServedFile("zimbril.tmp").value_or(""), "curl");
    std::fprintf(stderr, "soak: the list holds each of the %d exchanges' lines once\n", Exchanges);
    PrintRatio("soak-1000", ours, peer);
    return 0;
}
