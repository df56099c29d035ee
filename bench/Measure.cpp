#include "bench/Measure.h"

#include <algorithm>

namespace bench {

namespace {

// A replay step or a trace line costs about as much as a few hundred recorder calls; a DLL load as
// some thousands; a step on an application in another process, some milliseconds, as a thousand.
const long kReplayShare = 200;
const long kLoadShare = 5000;
const long kApplicationShare = 1000;

} // namespace

long RecorderIterations(const Options& options)
{
    return std::max(1L, options.iterations);
}

long ReplayIterations(const Options& options)
{
    return std::max(1L, options.iterations / kReplayShare);
}

long LoadIterations(const Options& options)
{
    return std::max(1L, options.iterations / kLoadShare);
}

long ApplicationIterations(const Options& options)
{
    return std::max(1L, options.iterations / kApplicationShare);
}

double TickNanoseconds()
{
    static double nanoseconds = 0;
    if (nanoseconds == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        nanoseconds = 1e9 / static_cast<double>(frequency.QuadPart);
    }
    return nanoseconds;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double MedianRatio(const std::vector<double>& paths, const std::vector<double>& floors)
{
    std::vector<double> ratios;
    for (size_t k = 0; k < paths.size() && k < floors.size(); ++k)
        if (floors[k] > 0)
            ratios.push_back(paths[k] / floors[k]);
    return Median(ratios);
}

} // namespace bench
