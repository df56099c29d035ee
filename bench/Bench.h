#pragma once
// What every group of rows shares: the options, the windows, the no-op host, one server object
// attached to it, and the tables being filled.
#include "bench/BenchWindows.h"
#include "bench/Measure.h"
#include "bench/NoopHost.h"
#include "server/QuorlinObject.h"

#include <vector>

namespace bench {

struct Bench {
    explicit Bench(const Options& given);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    Options options;
    BenchWindows windows;
    NoopHost host;
    CComPtr<IUnknown> identity;
    CQuorlin* server = nullptr;  // the object behind identity
    CComPtr<ITavCustTableReplay> replay;
    CComPtr<ITavCustomRecord> recorder;

    std::vector<Row> rows;         // as the host sees it: trace lines go to the platform's debug output
    std::vector<Row> stubbedRows;  // with the benchmark's OutputDebugStringW and IsChild returning at once
    std::vector<Row> applicationRows;  // a step through the channel to an application in another process
    std::string applicationNote;       // why that row was skipped or not measured, when it was
    std::vector<std::string> notes;
    std::vector<std::string> profiles;  // with --calls: each member's calls that its floor doesn't make
};

// The programs and DLLs of a build lie side by side: the path of one beside the benchmark.
void BesideBenchmark(const wchar_t* file, wchar_t (&path)[MAX_PATH]);

void AddRecorderRows(Bench& bench);
// The way for other windows with IsChild stubbed, against a plain COM call: the server's own part.
void AddOwnRecorderRows(Bench& bench);
// stubbed: the rows go to the second table, measured with the trace output stubbed.
void AddReplayRows(Bench& bench, bool stubbed);
void AddTraceRows(Bench& bench, bool stubbed);
void AddLoadRows(Bench& bench);
// Needs Quorlin.dll registered and the sample application beside the benchmark; without them it
// notes why it was skipped.
void AddApplicationRows(Bench& bench);
void NoteObjectMemory(Bench& bench);

void PrintTables(const Bench& bench);
// One line: the imported functions that path and floor call a different number of times per call.
std::string DescribeProfile(const std::string& name, const std::vector<ImportCalls>& path,
                            const std::vector<ImportCalls>& floor);

} // namespace bench
