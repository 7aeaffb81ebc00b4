// The results screen's load step (read the local list copy, sort it into the list box, show it
// scrolled to its end, paint it) for two lists:
// - list-1M: 1 000 000 score lines, beside GNU `sort -f` of the same file. Prints
//   "list-1M: ours=<s>s peer=<s>s ratio=<r>" (wall time),
//   "list-1M-peak: ours=<MB>MB peer=<MB>MB ratio=<r>" (peak resident memory, ours with the list
//   shown) and "list-1M-pause: ours=<ms>ms" (the longest time without handling messages).
// - list-worst: 64 MiB of bare CR LF (33 554 432 empty lines). Prints
//   "list-worst: ours=<s>s peak=<MB>MB pause=<ms>ms".
// Figures are medians of several runs.

#include "Application.h"
#include "files.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmResult.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char ListCopy[] = "c:\\zimbril.tmp";

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes the list copy piece by piece, so that making it leaves no mark on the peak.
void WriteListCopy(const std::function<bool(std::string&)>& nextPiece) {
    std::ofstream file(platform::MapFileName(ListCopy), std::ios::binary | std::ios::trunc);
    std::string piece;
    while (nextPiece(piece)) {
        file << piece;
        piece.clear();
    }
}

// Random scores and names, each line ended by CR LF, as the server's list is downloaded.
void WriteScoreList(int lines) {
    std::mt19937 random(2411);
    const char* names[] = {"Ann", "bob", "Cleo", "J\xC3\xBCrgen", "max", "MAX", "Zoe", "x"};
    int written = 0;
    WriteListCopy([&](std::string& piece) {
        for (int i = 0; i < 10000 && written < lines; ++i, ++written)
            piece += std::to_string(random() % 400) + " " + names[random() % 8] +
                     std::to_string(random() % 1000) + "\r\n";
        return !piece.empty();
    });
}

void WriteBareLineEnds(std::size_t bytes) {
    std::size_t written = 0;
    WriteListCopy([&](std::string& piece) {
        for (; written < bytes && piece.size() < (1u << 20); written += 2)
            piece += "\r\n";
        return !piece.empty();
    });
}

// The peak resident memory of this process, in MB, counted again from now on.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

struct Load {
    double seconds, peakMB, longestPauseMs;
};

Load OursOnce(int expectedLines) {
    Result->WorldList->Clear();
    Result->WorldList->hide();
    QApplication::processEvents();
    ResetPeak();
    // A timer that should tick every millisecond: the longest gap is the longest stall.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    const auto started = Clock::now();
    sinceTick.start();
    ticker.start();
    Result->LoadWorldList();
    Result->WorldList->show();
    Result->WorldList->SetTopIndex(Result->WorldList->Count() - 1);
    // A long list is laid out in batches: the load ends when its end is in view.
    const int visibleRows = Result->WorldList->viewport()->height() / 13;
    while (Result->WorldList->TopIndex() != expectedLines - visibleRows)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Result->repaint();
    ticker.stop();
    longest = std::max(longest, sinceTick.elapsed());
    const double seconds = Seconds(Clock::now() - started);
    if (Result->WorldList->Count() != expectedLines) {
        std::fprintf(stderr, "benchmark failed: %d entries\n", Result->WorldList->Count());
        std::exit(1);
    }
    return {seconds, PeakMB(), static_cast<double>(longest)};
}

struct Peer {
    double seconds, peakMB;
};

Peer PeerOnce(const std::string& path) {
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execlp("sort", "sort", "-f", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark failed: sort -f\n");
        std::exit(1);
    }
    return {Seconds(Clock::now() - started), usage.ru_maxrss / 1024.0};
}

void MillionLines() {
    constexpr int Lines = 1'000'000, Runs = 5;
    WriteScoreList(Lines);
    const std::string path = platform::MapFileName(ListCopy).string();
    std::vector<double> ours, peer, ourPeak, peerPeak, pauses;
    for (int run = 0; run < Runs; ++run) {
        const Load load = OursOnce(Lines);
        const Peer sorted = PeerOnce(path);
        ours.push_back(load.seconds);
        ourPeak.push_back(load.peakMB);
        pauses.push_back(load.longestPauseMs);
        peer.push_back(sorted.seconds);
        peerPeak.push_back(sorted.peakMB);
        std::fprintf(stderr, "list-1M run %d: ours=%.3fs %.1fMB pause=%.0fms peer=%.3fs %.1fMB\n",
                     run + 1, load.seconds, load.peakMB, load.longestPauseMs, sorted.seconds,
                     sorted.peakMB);
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("list-1M: ours=%.3fs peer=%.3fs ratio=%.2f\n", o, p, o / p);
    const double om = Median(ourPeak), pm = Median(peerPeak);
    std::printf("list-1M-peak: ours=%.1fMB peer=%.1fMB ratio=%.2f\n", om, pm, om / pm);
    std::printf("list-1M-pause: ours=%.0fms\n", Median(pauses));
}

void BareLineEnds() {
    constexpr std::size_t Bytes = 64u << 20;
    constexpr int Runs = 3;
    WriteBareLineEnds(Bytes);
    std::vector<double> seconds, peaks, pauses;
    for (int run = 0; run < Runs; ++run) {
        const Load load = OursOnce(int(Bytes / 2));
        seconds.push_back(load.seconds);
        peaks.push_back(load.peakMB);
        pauses.push_back(load.longestPauseMs);
        std::fprintf(stderr, "list-worst run %d: ours=%.3fs %.1fMB pause=%.0fms\n", run + 1,
                     load.seconds, load.peakMB, load.longestPauseMs);
    }
    std::printf("list-worst: ours=%.3fs peak=%.1fMB pause=%.0fms\n", Median(seconds), Median(peaks),
                Median(pauses));
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "list-1M";
    QTemporaryDir folder;
    setenv("XDG_DATA_HOME", folder.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
    QApplication runtime(argc, argv);
    TApplication application;
    application.SetTitle(QStringLiteral("Zimbril knocking"));
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    Result->Show();
    if (which == "list-worst")
        BareLineEnds();
    else
        MillionLines();
    return 0;
}
