// A short fuzz run with a fixed seed; fuzz_long runs the same fuzzers for as long as asked.
#include "platform/Registrar.h"
#include "support/Fuzz.h"
#include "support/RegistryTree.h"
#include "support/ReliabilityRig.h"
#include "support/TraceLines.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace quorlin_test {
namespace {

const unsigned kSeed = 20261218;

void Expect(const char* what, const fuzz::Report& report)
{
    std::printf("[ figures  ] fuzz %s: seed %u, %ld iterations, %zu findings\n", what, kSeed, report.iterations,
                report.findings.size());
    for (const std::string& finding : report.findings)
        ADD_FAILURE() << finding;
}

TEST(Fuzz, ReplayMembersWithRandomVariants)
{
    Expect("replay members", fuzz::Replay(kSeed, 0, 700));
}

TEST(Fuzz, RandomMessageSequences)
{
    Expect("message sequences", fuzz::Recorder(kSeed, 0, 800));
}

TEST(Fuzz, RandomRegistryScripts)
{
    Expect("registry scripts", fuzz::RegistryScripts(kSeed, 0, 1500));
}

// ---- The fuzzers' check of the debug output: what passes for a trace line and what does not.

struct TraceLineCase {
    std::string line;
    bool good;
};

const std::string kCutLine = "Func = GetProperty, Prop = EntryRC(3,5), Val = " + std::string(1023 - 47, '9');

const TraceLineCase kTraceLineCases[] = {
    {"Func = GetProperty, Prop = EntryRC(3,5), Val = hello, hr = 0", true},
    {"Func = SetProperty, Prop = TopRow, Val = 40, hr = 80004005", true},
    {"Func = GetProperty, Prop = Sheet, Val = , hr = 80020005", true},
    {"Func = GetProperty, Prop = EntryRC(-1,2147483647), Val = a, b, hr = 1, hr = 0", true},
    {"InvokeMethod Func = RangeToTwips, Vars = [1, 3, 2, 3, 2, 0, 0, 0, 0], Val = 1, hr = 0", true},
    {"InvokeMethod Func = SetActiveCell, Vars = [], Val = , hr = 80040205", true},
    {"InvokeMethod Func = Sheet.Select, Vars = [1], Val = , hr = 0", true},
    {kCutLine, true},
    {kCutLine + "9", false},                                                    // longer than the buffer
    {kCutLine.substr(0, 1022), false},                                          // cut before the end
    {"Func = GetProperty, Prop = EntryRC(3,5), Val = hello, hr = 00", false},   // a leading zero
    {"Func = GetProperty, Prop = EntryRC(3,5), Val = hello, hr = 8000ffff", false},  // lower case
    {"Func = GetProperty, Prop = EntryRC(3,5), Val = hello", false},
    {"Func = GetProperty, Prop = EntryRC(3,), Val = x, hr = 0", false},
    {"Func = GetProperty, Prop = , Val = x, hr = 0", false},
    {"Func = Property, Prop = Sheet, Val = 1, hr = 0", false},
    {"InvokeMethod Func = TwipsToRC, Vars = [1, 2, Val = 1, hr = 0", false},
    {"InvokeMethod Func = , Vars = [], Val = , hr = 0", false},
    {"InvokeMethod Func = TwipsToRC, Vars = 1, 2], Val = 1, hr = 0", false},
    {"something else", false},
    {"", false},
};

TEST(FuzzTraceLines, OnlyWholeTraceLinesOrLinesCutAtTheirBufferPass)
{
    for (const TraceLineCase& c : kTraceLineCases)
        EXPECT_EQ(c.good, TraceLineFault(c.line).empty()) << c.line.substr(0, 120) << ": " << TraceLineFault(c.line);
}

// ---- What the fuzz found: each of these scripts was applied halfway, its first entries written
// before the registry refused a later name. Now the registrar refuses them before writing.

struct RefusedScript {
    const char* what;
    std::wstring body;  // under HKCU\Software\QuorlinFuzz
};

const std::wstring kLongKeyName(300, L'n');
const std::wstring kLongValueName(16384, L'v');

const RefusedScript kRefusedScripts[] = {
    {"a key name that begins with a backslash", L"val first = s 'x' First { } '\\lead' { }"},
    {"a key name longer than the registry allows", L"First { } '" + kLongKeyName + L"'"},
    {"a path with one name too long", L"First { } 'a\\" + kLongKeyName + L"'"},
    {"a value name longer than the registry allows", L"First { val '" + kLongValueName + L"' = s 'x' }"},
    {"a deletion of a key named with a leading backslash", L"First { } Delete '\\lead'"},
};

const wchar_t kFuzzKey[] = L"Software\\QuorlinFuzz";

std::wstring Wrapped(const std::wstring& body)
{
    return L"HKCU { NoRemove Software { NoRemove QuorlinFuzz { " + body + L" } } }";
}

TEST(FuzzFound, ScriptsTheRegistryWouldRefuseHalfwayAreRefusedWhole)
{
    for (const RefusedScript& c : kRefusedScripts) {
        SCOPED_TRACE(c.what);
        for (bool registering : {true, false}) {
            DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
            // What unregistration could remove is there beforehand.
            ASSERT_EQ(S_OK, CRegObject().StringRegister(Wrapped(L"val first = s 'x' First { }").c_str()));
            const std::string before = RegistryTree(HKEY_CURRENT_USER, kFuzzKey);
            CRegObject registrar;
            const std::wstring script = Wrapped(c.body);
            EXPECT_EQ(DISP_E_EXCEPTION,
                      registering ? registrar.StringRegister(script.c_str()) : registrar.StringUnregister(script.c_str()));
            EXPECT_EQ(before, RegistryTree(HKEY_CURRENT_USER, kFuzzKey)) << (registering ? "register" : "unregister");
        }
    }
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
}

// The dispatch fuzz found an object argument keeping one reference more after a call with too few
// arguments: Wine 8's ITypeInfo::Invoke takes it and refuses the call (DISP_E_BADPARAMCOUNT) before
// anything of the server runs, so the reference is the platform's. The server is never reached.
TEST(FuzzFound, DispatchCallWithTooFewArgumentsNeverReachesTheServer)
{
    Rig rig;
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    const DISPID kActivateCell = 0x15;
    CComVariant row(3L), result;
    DISPPARAMS params = {&row, nullptr, 1, 0};
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, replay->Invoke(kActivateCell, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                   &params, &result, nullptr, nullptr));
    EXPECT_TRUE(rig.host.log.empty());
    EXPECT_EQ(VT_EMPTY, result.vt);
    EXPECT_EQ(3, row.lVal);
    replay.Release();
    EXPECT_EQ(0, rig.ReferencesLeft());
}

} // namespace
} // namespace quorlin_test
