// The whole small score exchange (login, APPE of one line, RETR of a 10 kB list, QUIT) in
// passive mode beside the same exchange in active mode, with the same pyftpdlib on loopback in
// the same run, the two taking turns. Every run checks that the list it fetched holds the line
// it appended. Prints the medians as
//   ftp-exchange-passive: ours=<s>s peer=<s>s ratio=<ours/peer>
// (ours = passive, peer = active).

#include "NMFtp.h"

#include "../tests/peers/ftp_Pyftpdlib.h"
#include "BenchSupport.h"

#include <QCoreApplication>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int Runs = 31;

// A list of short score lines of about `size` bytes.
std::string ScoreList(std::size_t size) {
    std::string bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i * 37 % 1000) + " Spieler " + std::to_string(i) + "\r\n";
    return bytes;
}

class Exchange {
public:
    explicit Exchange(ftppeer::PyftpdlibServer& server)
        : server_(server), local_(server.Folder() / "client") {
        fs::create_directories(local_);
    }

    // Seconds of one whole exchange, checked.
    double Timed(bool passive, int run) {
        const std::string line = std::to_string(run) + (passive ? " passive" : " active");
        Check(server_.WriteServedFile(List, ScoreList(10 * 1000)), "served list");
        Check(ftppeer::WriteBytes(local_ / "score.add", line + "\r\n"), "score line");
        fs::remove(local_ / List);
        TNMFTP ftp;
        ftp.Host = "127.0.0.1";
        ftp.Port = server_.Port();
        ftp.UserID = server_.User();
        ftp.Password = server_.Password();
        ftp.Passive = passive;
        const auto started = Clock::now();
        ftp.Connect();
        ftp.UploadAppend((local_ / "score.add").string(), List);
        ftp.Download(List, (local_ / List).string());
        ftp.Disconnect();
        const double seconds = Seconds(Clock::now() - started);
        const std::string copy = ftppeer::ReadBytes(local_ / List).value_or("");
        Check(copy.find(line) != std::string::npos, "the list holds the line of run " + line);
        Check(ftp.Passive == passive, "the exchange kept its mode");
        return seconds;
    }

private:
    static constexpr const char* List = "zimbril.tmp";
    ftppeer::PyftpdlibServer& server_;
    fs::path local_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ftppeer::PyftpdlibServer server;
    Check(server.Start(), server.Error());
    Exchange exchange(server);
    // One of each first: the first connection loads what every later one finds loaded.
    exchange.Timed(true, -1);
    exchange.Timed(false, -1);
    std::vector<double> passive;
    std::vector<double> active;
    for (int run = 0; run < Runs; ++run) {
        // Alternating which goes first, so that neither always follows the other.
        if (run % 2 == 0) {
            passive.push_back(exchange.Timed(true, run));
            active.push_back(exchange.Timed(false, run));
        } else {
            active.push_back(exchange.Timed(false, run));
            passive.push_back(exchange.Timed(true, run));
        }
    }
    PrintRatio("ftp-exchange-passive", Median(passive), Median(active));
    return 0;
}
