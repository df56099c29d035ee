// Member names and trace lines, each against the same text built the plain way.
#include "automation/Trace.h"
#include "bench/Bench.h"
#include "bench/TraceFloors.h"

namespace bench {

namespace {

// What the range query's line shows after the grid answered: the range, four zeros, shown.
void FillRangeAnswer(CTavSafeArray& args)
{
    const long values[] = {3, 2, 3, 2, 0, 0, 0, 0, 1};
    for (long k = 0; k < 9; ++k) {
        CComVariant value(values[k]);
        args.PutElement(&value, k, 0);
    }
}

} // namespace

void AddTraceRows(Bench& bench, bool stubbed)
{
    const long n = ReplayIterations(bench.options);
    const int rounds = bench.options.rounds;
    std::vector<Row>& rows = stubbed ? bench.stubbedRows : bench.rows;

    const char* const memberName = "member name EntryRC(%d,%d)";
    const char* const propertyName = "trace line, GetProperty of a text";
    const char* const invokeName = "trace line, RangeToTwips (9 arguments)";
    if (!stubbed && bench.options.Wanted(memberName)) {
        wchar_t name[kMemberNameLength];
        int row = 3;
        int col = 5;
        rows.push_back(Measure(
            memberName, RecorderIterations(bench.options), rounds,
            [&] { ComposeMemberName(name, L"EntryRC(%d,%d)", &row, &col, false); },
            [&] { FloorMemberName(name, row, col); }));
    }

    wchar_t line[kLineLength];
    CComVariant text(L"abc");
    auto propertyLine = [&] { FloorPropertyLine(line, L"GetProperty", L"EntryRC(3,5)", &text, S_OK); };
    auto propertyOutput = [&] {
        propertyLine();
        OutputDebugStringW(line);
    };
    if (bench.options.Wanted(propertyName))
        rows.push_back(Measure(
            propertyName, n, rounds, [&] { TraceProperty(L"GetProperty", L"EntryRC(3,5)", &text, S_OK); },
            propertyLine, &propertyOutput));

    CTavSafeArray args(9, 1, VT_VARIANT);
    FillRangeAnswer(args);
    CComVariant result;
    auto invokeLine = [&] { FloorInvokeLine(line, L"RangeToTwips", args, &result, S_OK); };
    auto invokeOutput = [&] {
        invokeLine();
        OutputDebugStringW(line);
    };
    if (bench.options.Wanted(invokeName))
        rows.push_back(Measure(
            invokeName, n, rounds, [&] { TraceInvoke(L"RangeToTwips", args, &result, S_OK); }, invokeLine,
            &invokeOutput));
}

} // namespace bench
