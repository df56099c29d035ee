// The two tables and what their columns mean.
#include "bench/Bench.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace bench {

namespace {

void PrintNanoseconds(double ns)
{
    if (ns < 0)
        std::printf(" %10s", "");
    else
        std::printf(ns < 100 ? " %10.1f" : " %10.0f", ns);
}

void PrintRatio(double ratio)
{
    // Zero means that there is no ratio: the default without a second floor, and what MedianRatio
    // gives when no round had a floor time above zero.
    if (ratio <= 0)
        std::printf(" %7s", "");
    else
        std::printf(" %7.2f", ratio);
}

// A dash says that nothing was counted, as distinct from 0.00, which is a measured zero.
void PrintCount(double count, bool counted)
{
    if (counted)
        std::printf(" %6.2f", count);
    else
        std::printf(" %6s", "-");
}

// floor2 names the second floor: "+trace", or "local" for the step on an application.
void PrintHeader(const char* title, const char* floor2 = "+trace")
{
    const std::string floor2Time = std::string(floor2) + " ns";
    std::printf("\n%s\n", title);
    // The field widths repeat those of PrintRow, and the group titles span their columns: 20
    // characters cover three fields of 6 with two spaces between, 13 cover two fields with one. A
    // width changed in one place has to change in the others.
    std::printf("%-42s %10s %10s %7s %10s %7s %8s  %-20s  %-13s %6s\n", "", "", "", "", "floor", "", "",
                "heap blocks", "our requests", "trace");
    std::printf("%-42s %10s %10s %7s %10s %7s %8s  %6s %6s %6s  %6s %6s %6s\n", "hot path", "ns/call", "floor ns",
                "ratio", floor2Time.c_str(), "ratio", "iters", "path", "floor", floor2, "path", "floor", "lines");
}

void PrintRow(const Row& row)
{
    std::printf("%-42s", row.name.c_str());
    PrintNanoseconds(row.time.path);
    PrintNanoseconds(row.time.floor);
    PrintRatio(row.time.ratio);
    PrintNanoseconds(row.time.floor2);
    PrintRatio(row.time.ratio2);
    std::printf(" %8ld ", row.iterations);
    bool heap = Counting::HeapCounted();
    PrintCount(row.pathCounts.heapBlocks, heap);
    PrintCount(row.floorCounts.heapBlocks, heap);
    // Blank, not a dash, when the row has no second floor: there is nothing that could have been
    // counted.
    if (row.hasFloor2)
        PrintCount(row.floor2Counts.heapBlocks, heap);
    else
        std::printf(" %6s", "");
    std::printf(" ");
    // Our requests need both the row's code in this module and a working import counter; the trace
    // lines below depend on the row alone.
    bool own = row.ownCounted && Counting::OwnCounted();
    PrintCount(row.pathCounts.ownRequests, own);
    PrintCount(row.floorCounts.ownRequests, own);
    PrintCount(row.pathCounts.traceLines, row.ownCounted);
    std::printf("\n");
}

void PrintWarnings(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        if (!row.warning.empty())
            std::printf("warning: %s: %s\n", row.name.c_str(), row.warning.c_str());
}

const char* const kLegend[] = {
    "ns/call, floor ns: medians over the rounds of the time per call; ratio: the median over the rounds of",
    "  path / floor, each round's path block paired with the floor block timed beside it.",
    "floor: ProcessMessage for other windows: the IsChild call; grid mouse move: a COM call on a trivial object",
    "  of the benchmark's own; replay members: their host calls made directly on the same no-op host, with the",
    "  same argument arrays and method-name strings; names and trace lines: one wsprintfW of the same text and",
    "  the VariantChangeType conversions it needs; DLL load: LoadLibrary and FreeLibrary of an empty DLL.",
    "floor +trace: the floor plus what the server must do besides it: one trace line per member access, built as",
    "  the floor builds lines and written with OutputDebugStringW, and the window rectangle of each click point.",
    "heap blocks: RtlAllocateHeap calls per call on this thread from any module, counted at ntdll's hot-patched",
    "  entry (strings served from oleaut32's cache of freed strings reach no heap).",
    "our requests: calls per call from the code linked into the benchmark (server and floors) to the allocating",
    "  functions it imports (malloc/new, HeapAlloc, CoTaskMemAlloc, SysAlloc*, SafeArray allocators), counted",
    "  through the benchmark's import address table; '-' where the code runs in another module.",
    "application in another process: a one-step replay request (SetCellData) through the channel to the agent in",
    "  the sample application; floor: a ping round trip on that channel plus the same step replayed in this",
    "  process on the host's own grid, with the grid's repaint that follows (the application's follows too);",
    "  local: that step alone. Heap blocks: this process's alone.",
    "trace lines: OutputDebugStringW calls per call of the path.",
};

} // namespace

// Merges two lists of per-call counts by function name and keeps the functions whose counts
// differ. The result is one line such as "SelectCell: SysAllocString 3/1", path first and floor
// second.
std::string DescribeProfile(const std::string& name, const std::vector<ImportCalls>& path,
                            const std::vector<ImportCalls>& floor)
{
    std::map<std::string, std::pair<double, double>> both;
    // Indexing the map creates a missing entry with both counts at zero, so a function called on
    // one side only shows as 2/0 or 0/2.
    for (const ImportCalls& calls : path)
        both[calls.function].first = calls.perCall;
    for (const ImportCalls& calls : floor)
        both[calls.function].second = calls.perCall;
    std::vector<std::pair<std::string, std::pair<double, double>>> differing;
    for (const auto& entry : both)
        if (entry.second.first != entry.second.second)
            differing.push_back(entry);
    // Sorted by path minus floor, largest first: 3/1 comes before 1/0, and 0/2, where the floor
    // calls more, goes to the end. The map can't be sorted by value, hence the copy into a vector.
    std::sort(differing.begin(), differing.end(), [](const auto& a, const auto& b) {
        return a.second.first - a.second.second > b.second.first - b.second.second;
    });
    std::string line = name + ":";
    char text[160];
    for (const auto& entry : differing) {
        // %g keeps whole counts short, 2 instead of 2.000000. An entry longer than 159 characters
        // is cut, not overrun.
        std::snprintf(text, sizeof(text), " %s %g/%g", entry.first.c_str(), entry.second.first, entry.second.second);
        line += text;
    }
    // Without any difference the line is just the name and its colon.
    return line;
}

// Only prints: the rows, notes and profiles must have been collected in the Bench before. Warnings
// come after the tables and notes, so they stand together and not between the figures, and the
// legend closes the output.
void PrintTables(const Bench& bench)
{
    std::printf("Quorlin benchmark: %d rounds per figure, medians; a no-op host; QueryPerformanceCounter at %.0f ns\n",
                bench.options.rounds, TickNanoseconds());
    if (!Counting::HeapCounted())
        std::printf("heap blocks: not counted (ntdll's RtlAllocateHeap has no hot-patch entry here)\n");
    PrintHeader("As the host sees it (trace lines go to the debug output):");
    for (const Row& row : bench.rows)
        PrintRow(row);
    PrintHeader("The server's own: the same with the benchmark's OutputDebugStringW and IsChild returning at once\n"
                "(other window: against a COM call on a trivial object):");
    for (const Row& row : bench.stubbedRows)
        PrintRow(row);
    // The header depends on there being rows; the loop after it needs no such test, as it prints
    // nothing for an empty list.
    if (!bench.applicationRows.empty())
        PrintHeader("The host on an application in another process:", "local");
    for (const Row& row : bench.applicationRows)
        PrintRow(row);
    std::printf("\n");
    if (!bench.applicationNote.empty())
        std::printf("%s\n", bench.applicationNote.c_str());
    for (const std::string& note : bench.notes)
        std::printf("%s\n", note.c_str());
    PrintWarnings(bench.rows);
    PrintWarnings(bench.stubbedRows);
    if (!bench.profiles.empty())
        std::printf("\nSystem functions called per call, server/floor with its trace lines, where they differ:\n");
    for (const std::string& profile : bench.profiles)
        std::printf("%s\n", profile.c_str());
    std::printf("\n");
    for (const char* line : kLegend)
        std::printf("%s\n", line);
}

} // namespace bench
