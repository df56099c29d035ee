#pragma once
// What every fuzzer is made of: Dice, the seeded generator of one iteration; Findings, which names
// the fuzzer, seed and iteration of each finding; Run, the loop that gives each iteration its own
// Dice and keeps g_now (the iteration running, for a crash report) current; Bytes for findings'
// texts.
#include "support/AllocationFaults.h"
#include "support/Fuzz.h"
#include "support/Text.h"

#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace quorlin_test {
namespace fuzz {

struct Now {
    const char* fuzzer = "";
    unsigned seed = 0;
    long iteration = 0;
};
extern Now g_now;

const size_t kMostFindings = 40;

class Dice {
public:
    Dice(unsigned seed, long iteration) : rng_(seed * 2654435761u ^ static_cast<unsigned>(iteration) * 40503u) {}
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    unsigned Bits() { return rng_(); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    template <class T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937 rng_;
};

class Findings {
public:
    Findings(Report& report, const char* fuzzer, unsigned seed) : report_(report), fuzzer_(fuzzer), seed_(seed) {}
    void Start(long iteration)
    {
        iteration_ = iteration;
        g_now = {fuzzer_, seed_, iteration};
        ++report_.iterations;
    }
    void Add(const std::string& what)
    {
        if (report_.findings.size() < kMostFindings)
            report_.findings.push_back(std::string(fuzzer_) + ", seed " + std::to_string(seed_) + ", iteration " +
                                       std::to_string(iteration_) + ": " + what);
    }
    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            Add(what);
    }
    // A check against the fuzz's model of an answer, which holds only while no allocation failed.
    void CheckModel(bool ok, const std::string& what)
    {
        if (!Allocating())
            Check(ok, what);
    }
    // Whether an allocation the iteration made to fail has failed.
    bool Allocating() const { return ledger && ledger->Failed(); }
    const alloc::Session* ledger = nullptr;

private:
    Report& report_;
    const char* fuzzer_;
    unsigned seed_;
    long iteration_ = 0;
};

std::string Bytes(const void* data, size_t size);

template <class Once>
Report Run(Report& report, const char* fuzzer, unsigned seed, long first, long iterations, Once&& once)
{
    Findings findings(report, fuzzer, seed);
    const DWORD start = GetTickCount();
    for (long i = first; i < first + iterations; ++i) {
        findings.Start(i);
        Dice dice(seed, i);
        once(dice, findings, i);
    }
    report.milliseconds = GetTickCount() - start;
    g_now = Now();
    return report;
}

template <class Once>
Report Run(const char* fuzzer, unsigned seed, long first, long iterations, Once&& once)
{
    Report report;
    return Run(report, fuzzer, seed, first, iterations, once);
}

} // namespace fuzz
} // namespace quorlin_test
