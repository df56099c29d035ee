#pragma once
// Timing side by side. Each round times a block of calls of the path and a block of each of its
// floors, in an order that alternates from round to round; times are the medians over the rounds, in
// nanoseconds per call, and a ratio is the median of the rounds' own ratios, since a system call's
// speed can shift between rounds and pairing within a round keeps that shift out of the ratio. The
// files that instantiate these loops are optimised, so the loop adds well under a nanosecond; what
// the loops call is compiled as the server is.
#include "bench/Counting.h"

#include <windows.h>

#include <string>
#include <vector>

namespace bench {

struct Options {
    long iterations = 100000;  // per block for the fastest paths; slower paths take a fixed share
    int rounds = 9;
    bool calls = false;  // also profile the replay members by the system functions they call
    std::string only;    // when set, only the paths whose names contain it
    bool Wanted(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// Iterations per block for each kind of path, from the one count the command line gives.
long RecorderIterations(const Options& options);
long ReplayIterations(const Options& options);
long LoadIterations(const Options& options);
long ApplicationIterations(const Options& options);

double TickNanoseconds();
double Median(std::vector<double> values);

template <class Fn>
double NanosecondsPerCall(Fn& fn, long iterations)
{
    LARGE_INTEGER start;
    LARGE_INTEGER stop;
    QueryPerformanceCounter(&start);
    for (long i = 0; i < iterations; ++i)
        fn();
    QueryPerformanceCounter(&stop);
    return (stop.QuadPart - start.QuadPart) * TickNanoseconds() / iterations;
}

struct Timing {
    double path = 0;
    double floor = 0;
    double floor2 = -1;  // negative when the path has no second floor
    double ratio = 0;
    double ratio2 = 0;
};

// The median of path[k] / floor[k] over the rounds.
double MedianRatio(const std::vector<double>& paths, const std::vector<double>& floors);

// One line of a table: the figures of a path against its floor, and what each allocates per call.
struct Row {
    std::string name;
    Timing time;
    long iterations = 0;
    PerCall pathCounts;
    PerCall floorCounts;
    PerCall floor2Counts;
    bool ownCounted = true;  // false where the path runs in another module than the benchmark
    bool hasFloor2 = false;
    std::string warning;     // set when the floor no longer makes the server's host calls
};

// Nothing, for paths without a second floor.
struct NoFloor {
    void operator()() const {}
};

template <class Path, class Floor, class Floor2 = NoFloor>
Timing TimeSideBySide(Path& path, Floor& floor, long iterations, int rounds, Floor2* floor2 = nullptr)
{
    std::vector<double> paths, floors, floors2;
    for (int round = 0; round < rounds; ++round) {
        bool pathFirst = round % 2 == 0;
        if (pathFirst)
            paths.push_back(NanosecondsPerCall(path, iterations));
        floors.push_back(NanosecondsPerCall(floor, iterations));
        if (floor2)
            floors2.push_back(NanosecondsPerCall(*floor2, iterations));
        if (!pathFirst)
            paths.push_back(NanosecondsPerCall(path, iterations));
    }
    Timing timing;
    timing.path = Median(paths);
    timing.floor = Median(floors);
    timing.ratio = MedianRatio(paths, floors);
    if (floor2) {
        timing.floor2 = Median(floors2);
        timing.ratio2 = MedianRatio(paths, floors2);
    }
    return timing;
}

// Warms both up (first-use costs stay out of the figures), then times and counts them.
template <class Path, class Floor, class Floor2 = NoFloor>
Row Measure(const std::string& name, long iterations, int rounds, Path path, Floor floor, Floor2* floor2 = nullptr)
{
    for (int k = 0; k < 3; ++k) {
        path();
        floor();
        if (floor2)
            (*floor2)();
    }
    Row row;
    row.name = name;
    row.iterations = iterations;
    row.time = TimeSideBySide(path, floor, iterations, rounds, floor2);
    row.hasFloor2 = floor2 != nullptr;
    row.pathCounts = Counting::Count(path, iterations);
    row.floorCounts = Counting::Count(floor, iterations);
    if (floor2)
        row.floor2Counts = Counting::Count(*floor2, iterations);
    return row;
}

} // namespace bench
