// 64 MB through the socket component (CaptureFile, SendFile) against a plain blocking copy over
// the same kind of loopback connection, both with the file on disk. Prints the medians of
// several runs as "NAME: ours=<s>s peer=<s>s ratio=<ours/peer>".

#include "Psock.h"

#include "../tests/peers/psock_Peer.h"
#include "BenchSupport.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench;
using psockpeer::Connection;

// The exact byte count that every size check compares against: 64 × 1024 × 1024 = 67,108,864.
constexpr std::size_t FileSize = 64u * 1024 * 1024;
constexpr int Runs = 5;

// Built once and shared by every benchmark; the process id in the name keeps two bench processes
// running at once from writing the same file.
const std::filesystem::path& BenchFile() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("psock_bench_" + std::to_string(getpid()));
    return path;
}

const std::string& Payload() {
    // Built on first use and kept for the whole process, so the peer's sends and WritePayloadFile
    // use identical bytes; each byte is bits 24–31 of the product, e.g. i = 1 gives 158.
    static const std::string bytes = [] {
        std::string data(FileSize, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 2654435761u >> 24);
        return data;
    }();
    return bytes;
}

// A client socket of this process connected to the peer, blocking.
int ConnectBlocking(std::uint16_t port) {
    // No non-blocking flag is set, so the recv and SendAll calls on this handle wait instead of
    // returning early.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = psockpeer::Loopback(port);
    Check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    return fd;
}

// The peer of a download: on "go" it sends the payload and closes.
void SendPayloadOnGo(Connection& connection) {
    // Waiting for the line means the payload only starts after the measuring side has started its
    // clock.
    connection.ReceiveLine();
    connection.SendAll(Payload());
}

// The peer of an upload: takes everything until the close.
psockpeer::Session ReceiveAllInto(std::size_t& received) {
    // `received` is captured by reference, so the caller must keep it alive and Join before
    // reading it.
    return [&received](Connection& connection) { received = connection.ReceiveAll().size(); };
}

// Connecting happens before the clock starts, so only the transfer is timed; the clock stops when
// CaptureFile returns, before the peer thread is joined.
double CaptureOurs() {
    psockpeer::Server peer(SendPayloadOnGo);
    TPowersock sock;
    sock.Host = "127.0.0.1";
    sock.Port = peer.Port();
    sock.Connect();
    const auto started = Clock::now();
    sock.Writeln("go");
    sock.CaptureFile(BenchFile().string());
    const auto elapsed = Clock::now() - started;
    peer.Join();
    Check(std::filesystem::file_size(BenchFile()) == FileSize, "capture size");
    return Seconds(elapsed);
}

double CapturePeer() {
    psockpeer::Server peer(SendPayloadOnGo);
    Connection connection(ConnectBlocking(peer.Port()));
    const auto started = Clock::now();
    connection.SendAll("go\r\n");
    // Opening with trunc and closing before the clock stops puts the disk write inside the timing,
    // as it is for CaptureFile.
    std::ofstream file(BenchFile(), std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(16384);
    std::size_t total = 0;
    // The loop ends on 0 (peer closed) or −1; `total` lets a short transfer fail the check.
    for (ssize_t n; (n = recv(connection.Handle(), chunk.data(), chunk.size(), 0)) > 0;) {
        file.write(chunk.data(), n);
        total += static_cast<std::size_t>(n);
    }
    file.close();
    const auto elapsed = Clock::now() - started;
    peer.Join();
    Check(total == FileSize, "peer capture size");
    return Seconds(elapsed);
}

// Needs BenchFile already on disk (needsFile). The clock runs through Join, so the time covers
// delivery to the peer, not just handing bytes over.
double SendOurs() {
    std::size_t received = 0;
    psockpeer::Server peer(ReceiveAllInto(received));
    TPowersock sock;
    sock.Host = "127.0.0.1";
    sock.Port = peer.Port();
    sock.Connect();
    const auto started = Clock::now();
    sock.SendFile(BenchFile().string());
    // Closing is what ends the peer's ReceiveAll; without it Join would not return.
    sock.Disconnect();
    peer.Join(); // until the peer has all of it
    const auto elapsed = Clock::now() - started;
    Check(received == FileSize, "send size");
    return Seconds(elapsed);
}

double SendPeer() {
    std::size_t received = 0;
    psockpeer::Server peer(ReceiveAllInto(received));
    // Kept on the heap so it can be closed with reset() before Join, matching SendOurs.
    auto connection = std::make_unique<Connection>(ConnectBlocking(peer.Port()));
    const auto started = Clock::now();
    std::ifstream file(BenchFile(), std::ios::binary);
    std::vector<char> chunk(16384);
    // `gcount()` lets a final partial chunk through; here 64 MB is 4096 full chunks, and the next
    // read of 0 bytes ends the loop.
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount())
        connection->SendAll(
            std::string_view(chunk.data(), static_cast<std::size_t>(file.gcount())));
    connection.reset(); // close
    peer.Join();
    const auto elapsed = Clock::now() - started;
    Check(received == FileSize, "peer send size");
    return Seconds(elapsed);
}

void WritePayloadFile() {
    std::ofstream file(BenchFile(), std::ios::binary | std::ios::trunc);
    file.write(Payload().data(), static_cast<std::streamsize>(Payload().size()));
}

struct Benchmark {
    std::function<double()> ours;
    std::function<double()> peer;
    bool needsFile;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A std::map, so with no arguments the benchmarks run in name order.
    const std::map<std::string, Benchmark> benchmarks = {
        {"socket-capture-64MB", {CaptureOurs, CapturePeer, false}},
        {"socket-send-64MB", {SendOurs, SendPeer, true}},
    };
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        for (const auto& [name, benchmark] : benchmarks)
            names.push_back(name);
    for (const std::string& name : names) {
        const auto found = benchmarks.find(name);
        if (found == benchmarks.end()) {
            std::fprintf(stderr, "unknown benchmark %s\n", name.c_str());
            // Stops at the first unknown name with exit code 2; results of earlier names are
            // already printed.
            return 2;
        }
        std::vector<double> ours, peer;
        for (int run = 0; run < Runs; ++run) {
            // The payload file is rewritten before each pair of runs, outside any timing.
            if (found->second.needsFile)
                WritePayloadFile();
            // Alternate the order so neither side always runs with a warm cache.
            if (run % 2 == 0) {
                ours.push_back(found->second.ours());
                peer.push_back(found->second.peer());
            } else {
                peer.push_back(found->second.peer());
                ours.push_back(found->second.ours());
            }
            // Per-run figures go to stderr, so stdout carries only the PrintRatio lines.
            std::fprintf(stderr, "%s run %d: ours=%.3fs peer=%.3fs\n", name.c_str(), run + 1,
                         ours.back(), peer.back());
        }
        // Removed after all runs of this benchmark.
        std::filesystem::remove(BenchFile());
        PrintRatio(name.c_str(), Median(ours), Median(peer));
    }
    return 0;
}
