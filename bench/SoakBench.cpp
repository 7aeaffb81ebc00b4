// 1000 score-list exchanges from one client against pyftpdlib on loopback, as the results
// screen runs them (connect and log in, append the score line, download the list, quit), beside
// Python's ftplib (one long-lived process sending the same commands) and curl doing the same
// exchanges with the same server, interleaved in changing order, so that all sides meet a list
// of the same length. Every exchange checks what it moved: the server's list gained the side's
// line at its end, and the copy it fetched is that list. Prints open descriptors, hidden windows
// and resident memory of our client at the start and at the end (they must not grow), checks
// at the end that the list holds each side's line of every exchange once, and ends with
// "soak-1000: ours=<s>s peer=<s>s ratio=<ours/peer>" (the sums of the exchanges' times, ftplib
// as the peer) and the same against curl on "soak-1000-curl: ...".

#include "NMFtp.h"

#include "../tests/peers/ftp_Pyftpdlib.h"
#include "BenchSupport.h"
#include "FtplibPeer.h"
#include "ThreeSides.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace bench;
namespace fs = std::filesystem;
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

const char* Kind(Side side) {
    return side == Side::Ours ? "soak" : side == Side::Ftplib ? "ftplib" : "curl";
}

// The three sides and what they share: the server, its list, each side's score file and copy.
struct Soak {
    ftppeer::PyftpdlibServer& server;
    fs::path folder;
    TNMFTP ftp;
    FtplibPeer ftplib;
    std::string list; // the server's list as it must be now

    Soak(ftppeer::PyftpdlibServer& server, fs::path folder)
        : server(server), folder(std::move(folder)),
          ftplib("127.0.0.1", server.Port(), server.User(), server.Password()) {
        ftp.Host = "127.0.0.1";
        ftp.Port = server.Port();
        ftp.UserID = server.User();
        ftp.Password = server.Password();
        // One client for all exchanges, as the results screen holds one.
        ftp.OnConnect = [this](Psock::TComponent&) {
            ftp.UploadAppend(Path(Side::Ours, ".add"), "zimbril.tmp");
            ftp.Download("zimbril.tmp", Path(Side::Ours, ".tmp"));
            ftp.Disconnect();
        };
    }

    std::string Path(Side side, const char* extension) const {
        return (folder / (std::string(Kind(side)) + extension)).string();
    }

    Figures Exchange(Side side, int i) {
        const std::string line =
            std::to_string(i % 400) + " " + Kind(side) + " " + std::to_string(i);
        Check(ftppeer::WriteBytes(Path(side, ".add"), line + "\r\n"), "score file");
        fs::remove(Path(side, ".tmp"));
        // The server keeps the lines that come in ASCII with LF; curl's keep a CR (it sends
        // CR LF as CR CR LF), and curl's copy comes with LF alone.
        list += line + (side == Side::Curl ? "\r\n" : "\n");
        std::string fetched = list;
        Figures figures;
        if (side == Side::Ours) {
            const double processorBefore = ProcessorNow();
            const auto started = Clock::now();
            ftp.Connect();
            figures = {Seconds(Clock::now() - started), ProcessorNow() - processorBefore};
            fetched = AsciiSent(list);
        } else if (side == Side::Ftplib) {
            const PeerSession session =
                ftplib.Run({"exchange", Path(side, ".add"), "zimbril.tmp", Path(side, ".tmp")});
            fetched = AsciiSent(list);
            Check(session.sent == line.size() + 2 && session.received == fetched.size(),
                  "what ftplib moved");
            figures = {session.wall, session.processor};
        } else {
            const std::string url =
                FtpUrl(server.User(), server.Password(), server.Port(), "zimbril.tmp");
            const auto started = Clock::now();
            Check(Run(Curl({"-a", "-T", Path(side, ".add"), url})), "curl upload");
            Check(Run(Curl({"-o", Path(side, ".tmp"), url})), "curl download");
            figures = {Seconds(Clock::now() - started), 0};
            fetched = WithoutCr(AsciiSent(list));
        }
        Check(server.ReadServedFile("zimbril.tmp") == list,
              std::string("the list after exchange ") + std::to_string(i) + " of " + Kind(side));
        Check(ftppeer::ReadBytes(Path(side, ".tmp")) == fetched,
              std::string("the copy of exchange ") + std::to_string(i) + " of " + Kind(side));
        return figures;
    }

    // What the server sends of a file in ASCII: every line with CR LF.
    static std::string AsciiSent(const std::string& stored) {
        std::string sent;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (stored[i] == '\n' && (i == 0 || stored[i - 1] != '\r'))
                sent += '\r';
            sent += stored[i];
        }
        return sent;
    }
    // What curl writes of an ASCII download: CR LF as LF.
    static std::string WithoutCr(const std::string& sent) {
        std::string written;
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (!(sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n'))
                written += sent[i];
        return written;
    }
};

double Sum(const std::vector<Figures>& runs) {
    return std::accumulate(runs.begin(), runs.end(), 0.0,
                           [](double sum, const Figures& figures) { return sum + figures.wall; });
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
    const fs::path folder = server.Folder() / "client";
    fs::create_directories(folder);
    Check(server.WriteServedFile("zimbril.tmp", ""), "empty list");

    Soak soak(server, folder);
    Report("start");
    Results results;
    for (int i = 0; i < Exchanges; ++i)
        for (const Side side : RunOrder(i))
            results.Of(side).push_back(soak.Exchange(side, i));
    Report("end");
    const std::string list = server.ReadServedFile("zimbril.tmp").value_or("");
    for (const Side side : {Side::Ours, Side::Ftplib, Side::Curl})
        CheckList(list, Kind(side));
    std::fprintf(stderr, "soak: the list holds each side's line of each of the %d exchanges once\n",
                 Exchanges);
    const double ours = Sum(results.ours);
    Results::PrintWalls("soak-1000", ours, Sum(results.ftplib));
    Results::PrintWalls("soak-1000-curl", ours, Sum(results.curl));
    return 0;
}
