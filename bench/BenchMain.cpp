// The benchmark, run on demand: every figure is a ratio against its floor, both measured side by side
// in this one run. Usage: quorlin_bench [--quick] [--iterations N] [--rounds R] [--calls] [--only TEXT]
// --calls adds, for each replay member, the system functions it calls more or less often than the
// floor with its trace lines does: where the server's own time goes. --only TEXT measures only the
// paths whose names contain TEXT.
#include "bench/Bench.h"
#include "platform/ComModule.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The module object of this program: the server objects it builds lock it.
CComModule _Module;

namespace bench {

namespace {

const long kQuickIterations = 1000;
const int kQuickRounds = 3;

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--quick") == 0) {
            options.iterations = kQuickIterations;
            options.rounds = kQuickRounds;
        } else if (std::strcmp(argv[k], "--iterations") == 0 && k + 1 < argc) {
            options.iterations = std::atol(argv[++k]);
        } else if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
            options.rounds = std::atoi(argv[++k]);
        } else if (std::strcmp(argv[k], "--calls") == 0) {
            options.calls = true;
        } else if (std::strcmp(argv[k], "--only") == 0 && k + 1 < argc) {
            options.only = argv[++k];
        } else {
            return false;
        }
    }
    return options.iterations > 0 && options.rounds > 0;
}

int Run(const Options& options)
{
    Bench bench(options);
    if (!bench.windows.Created() || !bench.recorder || !bench.replay) {
        std::fprintf(stderr, "quorlin_bench: no windows or no server object (is there a display?)\n");
        return 1;
    }
    std::fprintf(stderr, "quorlin_bench: recorder\n");
    AddRecorderRows(bench);
    std::fprintf(stderr, "quorlin_bench: replay\n");
    AddReplayRows(bench, false);
    AddTraceRows(bench, false);
    std::fprintf(stderr, "quorlin_bench: DLL load\n");
    AddLoadRows(bench);
    std::fprintf(stderr, "quorlin_bench: application in another process\n");
    AddApplicationRows(bench);
    NoteObjectMemory(bench);
    std::fprintf(stderr, "quorlin_bench: system calls stubbed\n");
    Counting::StubSystemCalls(true);
    AddOwnRecorderRows(bench);
    AddReplayRows(bench, true);
    AddTraceRows(bench, true);
    Counting::StubSystemCalls(false);
    PrintTables(bench);
    return 0;
}

} // namespace

Bench::Bench(const Options& given) : options(given), host(windows.grid)
{
    auto object = new CComObject<CQuorlin>();
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    server = object;
    server->SetHost(host.Host());
    identity->QueryInterface(IID_ITavCustomReplay, reinterpret_cast<void**>(&replay));
    identity->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&recorder));
}

Bench::~Bench() = default;

} // namespace bench

int main(int argc, char** argv)
{
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: quorlin_bench [--quick] [--iterations N] [--rounds R] [--calls] [--only TEXT]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
    bench::Counting::Install();
    int status = bench::Run(options);
    _Module.Term();
    CoUninitialize();
    return status;
}
