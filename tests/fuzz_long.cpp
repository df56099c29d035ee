// The fuzzers for as long as asked, on demand (ctest does not run it):
//   fuzz_long SEED ITERATIONS [FIRST] [--registration] [--only FUZZER]
//   fuzz_long SEED --inputs N [--registration]
//   fuzz_long SEED --seconds S [--registration]
// The first form runs each fuzzer ITERATIONS iterations from FIRST (to run one found iteration
// again alone: --only replay, recorder, registry or registration picks one fuzzer). The others run
// rounds of every fuzzer, each round continuing the iteration numbers where the last one stopped,
// until N inputs (iterations of any fuzzer) or S seconds; tools/fuzz.sh runs one per core.
// --registration adds the registration counts through the DLL's exports, which write HKCR.
// It prints the iterations and every finding, which iteration a crash came in, and at the end
//   total: N inputs, C calls, F findings, T ms
#include "platform/ComModule.h"
#include "support/Fuzz.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

CComModule _Module;

namespace {

using quorlin_test::fuzz::Report;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    unsigned seed = 0;
    long iteration = 0;
    const char* fuzzer = quorlin_test::fuzz::Current(&seed, &iteration);
    std::printf("CRASH %08lX in %s, seed %u, iteration %ld\n", info->ExceptionRecord->ExceptionCode, fuzzer, seed,
                iteration);
    std::fflush(stdout);
    return EXCEPTION_CONTINUE_SEARCH;
}

struct Fuzzer {
    const char* option;  // its name for --only
    const char* what;
    Report (*run)(unsigned seed, long first, long iterations);
    long round;  // iterations of a campaign round, in proportion to what one costs
};

const Fuzzer kFuzzers[] = {
    {"replay", "replay members", quorlin_test::fuzz::Replay, 2000},
    {"recorder", "message sequences", quorlin_test::fuzz::Recorder, 2000},
    {"registry", "registry scripts", quorlin_test::fuzz::RegistryScripts, 400},
    {"registration", "registration counts", quorlin_test::fuzz::RegistrationCounts, 40},
};

const size_t kMostFindingsShown = 40;

struct Totals {
    long inputs = 0;
    long calls = 0;
    long findings = 0;

    void Add(const Fuzzer& fuzzer, const Report& report, bool print)
    {
        inputs += report.iterations;
        calls += report.calls;
        findings += static_cast<long>(report.findings.size());
        if (print) {
            std::printf("%s: %ld iterations, %zu findings, %lu ms", fuzzer.what, report.iterations,
                        report.findings.size(), report.milliseconds);
            if (report.calls)
                std::printf(", %ld calls (%.0f per second)", report.calls,
                            report.milliseconds ? report.calls * 1000.0 / report.milliseconds : 0.0);
            if (report.traceLines)
                std::printf(", %ld trace lines", report.traceLines);
            std::printf("\n");
        }
        for (const std::string& finding : report.findings)
            std::printf("  %s\n", finding.c_str());
        std::fflush(stdout);
    }
};

bool Selected(const Fuzzer& fuzzer, bool registration, const char* only)
{
    if (only)
        return std::strcmp(only, fuzzer.option) == 0;
    return registration || std::strcmp(fuzzer.option, "registration") != 0;
}

// Rounds of every selected fuzzer until the inputs or the time are used up; a round's reports are
// summed per fuzzer and printed at the end.
void Campaign(unsigned seed, long inputs, DWORD milliseconds, bool registration, Totals& totals)
{
    std::vector<const Fuzzer*> fuzzers;
    for (const Fuzzer& fuzzer : kFuzzers)
        if (Selected(fuzzer, registration, nullptr))
            fuzzers.push_back(&fuzzer);
    std::vector<Report> sums(fuzzers.size());
    std::vector<long> found(fuzzers.size());  // every finding, also those not kept to be shown
    const DWORD start = GetTickCount();
    Totals quiet;
    for (long round = 0;; ++round) {
        for (size_t k = 0; k < fuzzers.size(); ++k) {
            const bool timeUp = milliseconds && GetTickCount() - start >= milliseconds;
            if (timeUp || (inputs && quiet.inputs >= inputs))
                goto done;
            long count = fuzzers[k]->round;
            if (inputs && inputs - quiet.inputs < count)
                count = inputs - quiet.inputs;
            const Report report = fuzzers[k]->run(seed, round * fuzzers[k]->round, count);
            quiet.inputs += report.iterations;
            Report& sum = sums[k];
            sum.iterations += report.iterations;
            sum.calls += report.calls;
            sum.milliseconds += report.milliseconds;
            sum.traceLines += report.traceLines;
            found[k] += static_cast<long>(report.findings.size());
            for (const std::string& finding : report.findings)
                if (sum.findings.size() < kMostFindingsShown)
                    sum.findings.push_back(finding);
        }
    }
done:
    for (size_t k = 0; k < fuzzers.size(); ++k) {
        totals.Add(*fuzzers[k], sums[k], true);
        totals.findings += found[k] - static_cast<long>(sums[k].findings.size());
    }
}

int Usage()
{
    std::printf("usage: fuzz_long SEED ITERATIONS [FIRST] [--registration] [--only FUZZER]\n"
                "       fuzz_long SEED --inputs N | --seconds S [--registration]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    long iterations = 0, first = 0, inputs = 0, seconds = 0;
    bool registration = false;
    const char* only = nullptr;
    for (int i = 2; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--registration") == 0)
            registration = true;
        else if (std::strcmp(argv[i], "--only") == 0 && valued)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--inputs") == 0 && valued)
            inputs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0 && valued)
            seconds = std::strtol(argv[++i], nullptr, 10);
        else if (i == 2)
            iterations = std::strtol(argv[i], nullptr, 10);
        else if (i == 3)
            first = std::strtol(argv[i], nullptr, 10);
        else
            return Usage();
    }
    if (!iterations && !inputs && !seconds)
        return Usage();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
    SetUnhandledExceptionFilter(ReportCrash);
    const DWORD start = GetTickCount();
    Totals totals;
    if (iterations) {
        std::printf("seed %u, iterations %ld from %ld\n", seed, iterations, first);
        for (const Fuzzer& fuzzer : kFuzzers)
            if (Selected(fuzzer, registration, only))
                totals.Add(fuzzer, fuzzer.run(seed, first, iterations), true);
    } else {
        std::printf("seed %u, %s %ld\n", seed, inputs ? "inputs" : "seconds", inputs ? inputs : seconds);
        std::fflush(stdout);
        Campaign(seed, inputs, static_cast<DWORD>(seconds) * 1000, registration, totals);
    }
    std::printf("total: %ld inputs, %ld calls, %ld findings, %lu ms\n", totals.inputs, totals.calls, totals.findings,
                GetTickCount() - start);
    std::fflush(stdout);
    _Module.Term();
    CoUninitialize();
    return totals.findings ? 1 : 0;
}
