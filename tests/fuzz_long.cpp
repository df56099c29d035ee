// The fuzzers for as long as asked, on demand (ctest does not run it):
//   fuzz_long SEED ITERATIONS [FIRST] [--registration]
// Each fuzzer runs ITERATIONS iterations from FIRST (to run one found iteration again alone).
// --registration adds the registration counts through the DLL's exports, which write HKCR.
// It prints the iterations and every finding, and which iteration a crash came in.
#include "platform/ComModule.h"
#include "support/Fuzz.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

CComModule _Module;

namespace {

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

long Print(const char* what, const quorlin_test::fuzz::Report& report)
{
    std::printf("%s: %ld iterations, %zu findings\n", what, report.iterations, report.findings.size());
    for (const std::string& finding : report.findings)
        std::printf("  %s\n", finding.c_str());
    std::fflush(stdout);
    return static_cast<long>(report.findings.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: fuzz_long SEED ITERATIONS [FIRST] [--registration]\n");
        return 2;
    }
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const long iterations = std::strtol(argv[2], nullptr, 10);
    const long first = argc > 3 && argv[3][0] != '-' ? std::strtol(argv[3], nullptr, 10) : 0;
    bool registration = false;
    for (int i = 3; i < argc; ++i)
        registration = registration || std::strcmp(argv[i], "--registration") == 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
    SetUnhandledExceptionFilter(ReportCrash);
    std::printf("seed %u, iterations %ld from %ld\n", seed, iterations, first);
    long findings = Print("replay members", quorlin_test::fuzz::Replay(seed, first, iterations));
    findings += Print("message sequences", quorlin_test::fuzz::Recorder(seed, first, iterations));
    findings += Print("registry scripts", quorlin_test::fuzz::RegistryScripts(seed, first, iterations));
    if (registration)
        findings += Print("registration counts", quorlin_test::fuzz::RegistrationCounts(seed, first, iterations));
    _Module.Term();
    CoUninitialize();
    return findings ? 1 : 0;
}
