// A world list of 1 000 000 lines through the results screen's load step (load the local copy,
// fill the sorted list, show it scrolled to its end, paint it) against GNU `sort -f` of the
// same file. Also prints the longest time the screen went without handling its messages
// during the load, and the program's peak memory with the list shown.
// Prints "list-1M: ours=<s>s peer=<s>s ratio=<ours/peer>" (medians of several runs).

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
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Lines = 1'000'000;
constexpr int Runs = 5;

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Random scores and names, each line ended by CR LF, as the server's list is downloaded.
std::string ListBytes() {
    std::mt19937 random(2411);
    const char* names[] = {"Ann", "bob", "Cleo", "J\xC3\xBCrgen", "max", "MAX", "Zoe", "x"};
    std::string bytes;
    bytes.reserve(Lines * 16);
    for (int i = 0; i < Lines; ++i) {
        bytes += std::to_string(random() % 400) + " " + names[random() % 8] +
                 std::to_string(random() % 1000) + "\r\n";
    }
    return bytes;
}

struct Load {
    double seconds;
    double longestPauseMs;
};

Load OursOnce() {
    // A timer that should tick every millisecond: the longest gap is the longest stall.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    Result->WorldList->Clear();
    Result->WorldList->hide();
    QApplication::processEvents();
    const auto started = Clock::now();
    sinceTick.start();
    ticker.start();
    Result->WorldData.Clear();
    Result->WorldData.LoadFromFile("c:\\zimbril.tmp");
    Result->FillWorldList();
    Result->WorldList->show();
    Result->WorldList->SetTopIndex(Result->WorldList->Count() - 1);
    Result->repaint();
    ticker.stop();
    const double seconds = Seconds(Clock::now() - started);
    if (Result->WorldList->Count() != Lines) {
        std::fprintf(stderr, "benchmark failed: %d entries\n", Result->WorldList->Count());
        std::exit(1);
    }
    return {seconds, static_cast<double>(longest)};
}

double PeerOnce(const std::string& path) {
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execlp("sort", "sort", "-f", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "benchmark failed: sort -f\n");
        std::exit(1);
    }
    return Seconds(Clock::now() - started);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    setenv("XDG_DATA_HOME", folder.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
    QApplication runtime(argc, argv);
    TApplication application;
    application.SetTitle(QStringLiteral("Zimbril knocking"));
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    platform::WriteFileBytes("c:\\zimbril.tmp", ListBytes());
    const std::string path = platform::MapFileName("c:\\zimbril.tmp").string();
    Result->Show();

    std::vector<double> ours, peer, pauses;
    for (int run = 0; run < Runs; ++run) {
        const Load load = OursOnce();
        ours.push_back(load.seconds);
        pauses.push_back(load.longestPauseMs);
        peer.push_back(PeerOnce(path));
        std::fprintf(stderr, "list-1M run %d: ours=%.3fs peer=%.3fs longest pause=%.0fms\n",
                     run + 1, ours.back(), peer.back(), pauses.back());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "list-1M: longest pause %.0f ms (median), peak memory %.1f MB\n",
                 Median(pauses), usage.ru_maxrss / 1024.0);
    const double o = Median(ours), p = Median(peer);
    std::printf("list-1M: ours=%.3fs peer=%.3fs ratio=%.2f\n", o, p, o / p);
    return 0;
}
