#pragma once
// The FTP benchmarks run three sides on the same server in one run: the game's client, ftplib
// (the peer of the figures) and curl (a second column). Their order changes from run to run so
// that none always runs first or after the same side: ours and ftplib alternate (ABAB...), and
// curl runs first and last by turns.

#include "BenchSupport.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

enum class Side { Ours, Ftplib, Curl };

// The order of the sides in run `run`.
inline std::array<Side, 3> RunOrder(int run) {
    switch (run % 4) {
    case 0:
        return {Side::Ours, Side::Ftplib, Side::Curl};
    case 1:
        return {Side::Ftplib, Side::Ours, Side::Curl};
    case 2:
        return {Side::Curl, Side::Ours, Side::Ftplib};
    default:
        return {Side::Curl, Side::Ftplib, Side::Ours};
    }
}

// Seconds of processor time of this whole process, on the clock that Python's
// time.process_time() reads too.
inline double ProcessorNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What one side's run took: wall seconds, and processor seconds of the client process.
struct Figures {
    double wall = 0;
    double processor = 0;
};

// The figures of every run, per side.
struct Results {
    std::vector<Figures> ours, ftplib, curl;

    std::vector<Figures>& Of(Side side) {
        return side == Side::Ours ? ours : side == Side::Ftplib ? ftplib : curl;
    }
    static std::vector<double> Walls(const std::vector<Figures>& runs) {
        std::vector<double> walls;
        for (const Figures& figures : runs)
            walls.push_back(figures.wall);
        return walls;
    }
    static std::vector<double> Processors(const std::vector<Figures>& runs) {
        std::vector<double> seconds;
        for (const Figures& figures : runs)
            seconds.push_back(figures.processor);
        return seconds;
    }

    // "NAME: ours=..s peer=..s ratio=.." with ftplib as the peer, then the same against curl
    // on a line "NAME-curl: ...". Five decimals: an exchange takes a few milliseconds.
    void PrintMedians(const std::string& name) const {
        const double oursWall = Median(Walls(ours));
        PrintWalls(name, oursWall, Median(Walls(ftplib)));
        PrintWalls(name + "-curl", oursWall, Median(Walls(curl)));
    }
    static void PrintWalls(const std::string& name, double ours, double peer) {
        std::printf("%s: ours=%.5fs peer=%.5fs ratio=%.2f\n", name.c_str(), ours, peer,
                    ours / peer);
        std::fflush(stdout);
    }
    // "NAME-cpu: ours=..ms peer=..ms ratio=..": the client process's processor time per run.
    void PrintProcessorMedians(const std::string& name) const {
        const double oursMs = 1000 * Median(Processors(ours));
        const double peerMs = 1000 * Median(Processors(ftplib));
        std::printf("%s-cpu: ours=%.3fms peer=%.3fms ratio=%.2f\n", name.c_str(), oursMs, peerMs,
                    oursMs / peerMs);
        std::fflush(stdout);
    }
};

// Runs `runs` rounds of the three sides in the changing order; `run(side, index)` runs one.
inline Results RunSides(const std::string& name, int runs,
                        const std::function<Figures(Side, int)>& run) {
    Results results;
    for (int index = 0; index < runs; ++index) {
        for (const Side side : RunOrder(index))
            results.Of(side).push_back(run(side, index));
        std::fprintf(stderr,
                     "%s run %d: ours=%.4fs ftplib=%.4fs curl=%.4fs; processor ours=%.4fs "
                     "ftplib=%.4fs\n",
                     name.c_str(), index + 1, results.ours.back().wall, results.ftplib.back().wall,
                     results.curl.back().wall, results.ours.back().processor,
                     results.ftplib.back().processor);
    }
    return results;
}

} // namespace bench
