// Memory: every allocation the server makes inside one operation fails in turn, the strings,
// arrays and host references of a run of every operation are accounted for, and a long run of
// mixed calls on one server object keeps the process's private bytes flat. AllocationFailure,
// LeakAccounting and Soak are the three; kSweepScript is the registry script the sweep applies
// under kSweepKey, and kSoakBound how far the private bytes may grow.
#include "platform/Registrar.h"
#include "engine/DebugOutput.h"
#include "support/CaseName.h"
#include "support/QuickGrid.h"
#include "support/RegistryTree.h"
#include "support/ReliabilityRig.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>

using quorlin_host::DebugLine;
using quorlin_host::DebugOutputListener;

namespace quorlin_test {
namespace {

Outcome Guarded(const std::function<Outcome()>& body, const std::string& what)
{
    try {
        return body();
    } catch (...) {
        ADD_FAILURE() << "an exception left the server: " << what;
        return Outcome{E_UNEXPECTED, -1, ""};
    }
}

// The reports a replay member owes the host for a step it was asked for: the step report (under
// the member's own name) and the error report, or the error report alone.
enum class Owed { StepAndError, ErrorOnly };

const std::map<std::string, Owed> kOwedReports = {
    {"SelectCell", Owed::StepAndError},   {"ActivateCell", Owed::StepAndError},
    {"SelectRow", Owed::StepAndError},    {"ActivateRow", Owed::StepAndError},
    {"SelectColumn", Owed::StepAndError}, {"ActivateColumn", Owed::StepAndError},
    {"SetCellData", Owed::StepAndError},  {"GetCellData", Owed::StepAndError},
    {"RowCount", Owed::ErrorOnly},        {"ColumnCount", Owed::ErrorOnly},
};

// A step that ran out of memory before its reports still reports: the one allocation that failed
// is behind it, so the reports' own allocations succeed.
// Answers whether the operation owes any.
bool CheckReportsAfterOutOfMemory(const Operation& operation, const Rig& rig, const std::string& what)
{
    const auto owed = kOwedReports.find(operation.name);
    if (owed == kOwedReports.end())
        return false;
    EXPECT_EQ(std::vector<HRESULT>{E_OUTOFMEMORY}, rig.host.errors) << what << ": the error report";
    if (owed->second == Owed::ErrorOnly) {
        EXPECT_TRUE(rig.host.reported.empty()) << what;
        return true;
    }
    EXPECT_EQ(1u, rig.host.reported.size()) << what << ": the step report";
    if (rig.host.reported.size() == 1) {
        const std::wstring name(operation.name, operation.name + std::strlen(operation.name));
        EXPECT_EQ(name, rig.host.reported[0].method) << what;
        EXPECT_EQ(TAV_REPLAY_FAILED, rig.host.reported[0].value) << what << ": the step's status";
    }
    return true;
}

// One run of an operation under a session, on a rig of its own; the rig's checks are made here.
// reportsChecked counts the runs that ran out of memory in a step that owes reports.
Outcome OnRig(const Operation& operation, alloc::Session& session, const std::string& what, long& reportsChecked)
{
    Rig rig;
    if (operation.setup)
        operation.setup(rig);
    rig.ClearLogs();
    rig.session = &session;
    Outcome got = Guarded([&] { return operation.run(rig); }, what);
    rig.session = nullptr;
    if (got.hr == E_OUTOFMEMORY &&
        CheckReportsAfterOutOfMemory(operation, rig, what + " (" + session.FailedCall() + ")"))
        ++reportsChecked;
    EXPECT_TRUE(Unharmed(rig)) << what;
    EXPECT_EQ(0, rig.ReferencesLeft()) << what;
    return got;
}

struct SweepFigures {
    long points = 0;
    long reportsChecked = 0;
    std::map<std::string, long> byCall;
};

// One run of what a sweep fails in: the session to arm around the server's call, and what the run
// is, for the failure messages; a run that ran out of memory in a step that owes reports checks
// them and counts itself in reportsChecked.
typedef std::function<Outcome(alloc::Session&, const std::string&, long& reportsChecked)> SweptRun;

// Fails the kth allocation point for every k until the run goes through. Each answer is either
// E_OUTOFMEMORY, or the failure was absorbed and the run answers exactly as without it.
SweepFigures Sweep(const std::string& name, const SweptRun& once)
{
    SweepFigures figures;
    alloc::Session counting;
    const Outcome baseline = once(counting, name + " without failures", figures.reportsChecked);
    figures.points = counting.Points();
    EXPECT_EQ("", LeakText(counting.Left())) << name;
    for (long k = 1; k <= figures.points + 1; ++k) {
        alloc::Session session(k);
        const std::string what = name + ", allocation point " + std::to_string(k);
        const Outcome got = once(session, what, figures.reportsChecked);
        const std::string failed = what + " (" + session.FailedCall() + ")";
        EXPECT_EQ(k <= figures.points, session.Failed()) << failed;
        if (got.hr != E_OUTOFMEMORY) {
            EXPECT_EQ(baseline.hr, got.hr) << failed;
            EXPECT_EQ(baseline.status, got.status) << failed;
            EXPECT_EQ(baseline.out, got.out) << failed;
        }
        EXPECT_EQ("", LeakText(session.Left())) << failed;
        if (session.Failed())
            ++figures.byCall[session.FailedCall()];
    }
    return figures;
}

// The server object itself: the class's creator builds it with operator new.
Outcome CreateObject(alloc::Session& session, const std::string& what)
{
    const LONG locks = _pAtlModule->GetLockCount();
    CComPtr<IUnknown> object;
    HRESULT hr;
    {
        alloc::Session::Armed armed(session);
        hr = CQuorlin::_CreatorClass::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    }
    Outcome outcome{hr, -1, object ? "created" : ""};
    object.Release();
    EXPECT_EQ(locks, _pAtlModule->GetLockCount()) << what;
    return outcome;
}

const wchar_t kSweepKey[] = L"Software\\QuorlinFuzz\\Sweep";
const wchar_t kSweepScript[] =
    L"HKCU { NoRemove Software { NoRemove QuorlinFuzz { ForceRemove Sweep = s 'top' {\r\n"
    L"  val Name = s '%MODULE%'\r\n  val Count = d 7\r\n  Sub { val Bin = b 0A0B\r\n  Deeper = s 'x''y' }\r\n"
    L"} } } }\r\n";

// A registry script, applied or refused whole: a refused one leaves the subtree as it was.
Outcome ApplyScript(bool registering, alloc::Session& session, const std::string& what)
{
    DeleteRegistryTree(HKEY_CURRENT_USER, kSweepKey);
    if (!registering) {
        EXPECT_EQ(S_OK, CRegObject().StringRegister(L"HKCU { NoRemove Software { NoRemove QuorlinFuzz { Sweep { "
                                                    L"val Name = s 'C:\\x' Sub { Deeper } } } } }"));
    }
    const std::string before = RegistryTree(HKEY_CURRENT_USER, kSweepKey);
    HRESULT hr;
    {
        CRegObject registrar;
        alloc::Session::Armed armed(session);
        hr = registrar.AddReplacement(L"MODULE", L"C:\\x");
        if (SUCCEEDED(hr))
            hr = registering ? registrar.StringRegister(kSweepScript) : registrar.StringUnregister(kSweepScript);
    }
    const std::string after = RegistryTree(HKEY_CURRENT_USER, kSweepKey);
    if (FAILED(hr)) {
        EXPECT_EQ(before, after) << what << ": a refused script changed the registry";
    }
    DeleteRegistryTree(HKEY_CURRENT_USER, kSweepKey);
    return Outcome{hr, -1, after};
}

// What one AllocationFailure case sweeps: an operation, the object's creation, or a script.
struct SweptCase {
    std::string name;
    SweptRun once;
};

std::vector<SweptCase> SweptCases()
{
    std::vector<SweptCase> cases;
    for (const Operation& operation : AllOperations())
        cases.push_back({operation.name, [operation](alloc::Session& s, const std::string& what, long& reports) {
                             return OnRig(operation, s, what, reports);
                         }});
    cases.push_back({"CreateInstance", [](alloc::Session& s, const std::string& w, long&) { return CreateObject(s, w); }});
    cases.push_back({"registry script, register",
                     [](alloc::Session& s, const std::string& w, long&) { return ApplyScript(true, s, w); }});
    cases.push_back({"registry script, unregister",
                     [](alloc::Session& s, const std::string& w, long&) { return ApplyScript(false, s, w); }});
    return cases;
}

void PrintFigures(const std::string& name, const SweepFigures& figures)
{
    std::string byCall;
    for (const auto& entry : figures.byCall)
        byCall += " " + entry.first + " " + std::to_string(entry.second);
    std::printf("[ figures  ] allocation failure, %s: %ld allocation points swept;%s; %ld steps out of memory, "
                "each with its reports\n",
                name.c_str(), figures.points, byCall.c_str(), figures.reportsChecked);
}

// googletest shows a case's parameter by what it sweeps, not by its bytes.
void PrintTo(const SweptCase& swept, std::ostream* os)
{
    *os << swept.name;
}

// One case per sweep, so that a failure names it and the sweeps spread over shards. The hooks are
// the process's, the same for every case: they are listed once, after the suite's cases.
class AllocationFailure : public ::testing::TestWithParam<SweptCase> {
protected:
    static void TearDownTestSuite()
    {
        std::printf("[ figures  ] hooked:");
        for (const std::string& hooked : alloc::Patched())
            std::printf(" %s", hooked.c_str());
        std::printf("\n");
    }
};

TEST_P(AllocationFailure, EveryPointOfTheRun)
{
    const SweptCase& swept = GetParam();
    PrintFigures(swept.name, Sweep(swept.name, swept.once));
}

INSTANTIATE_TEST_SUITE_P(, AllocationFailure, ::testing::ValuesIn(SweptCases()),
                         [](const ::testing::TestParamInfo<SweptCase>& info) { return CaseName(info.param.name); });

// ---- Leak accounting over a run of every operation

TEST(LeakAccounting, EveryOperationOnOneLedger)
{
    alloc::Session ledger;
    long operations = 0;
    for (const Operation& operation : AllOperations()) {
        Rig rig;
        if (operation.setup)
            operation.setup(rig);
        rig.session = &ledger;
        Guarded([&] { return operation.run(rig); }, operation.name);
        rig.session = nullptr;
        EXPECT_EQ(0, rig.ReferencesLeft()) << operation.name;
        ++operations;
    }
    const alloc::Outstanding left = ledger.Left();
    EXPECT_EQ("", LeakText(left));
    EXPECT_GT(left.madeStrings, 0);
    EXPECT_GT(left.madeArrays, 0);
    std::printf("[ figures  ] leak accounting: %ld operations, %ld strings and %ld arrays made by the server, "
                "%ld strings, %ld arrays, %ld data blocks and 0 host references outstanding\n",
                operations, left.madeStrings, left.madeArrays, left.strings, left.arrays, left.data);
}

// ---- Soak: one server object, many mixed calls

// Wine leaves PrivateUsage at 0 and reports the process's private commit as PagefileUsage, which
// is what Windows reports for both.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// Every member access writes a trace line, and under Wine the exception that carries a debug line
// to a debugger costs far more than the call itself. With no debugger to hear it, the soak's
// process takes the lines and drops them.
void Drop(const DebugLine&) {}

// The server talks to the host double directly (the shield keeps every object it ever handed out,
// which is right for counting references but grows over a million calls), and the double serves a
// grid that answers quickly; the recorder still sees the simulated grid's real windows.
struct Soaker {
    Rig& rig;
    CComPtr<IDispatch> quick = Attach(rig);

    static CComPtr<IDispatch> Attach(Rig& rig)
    {
        CComPtr<IDispatch> grid;
        grid.Attach(NewQuickGrid());
        rig.host.SetAutomationObject(grid);
        rig.host.onMouse = nullptr;
        rig.Server().SetHost(rig.host.Host());
        return grid;
    }
    std::mt19937 random{20261218};
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    CComPtr<ITavCustomRecord> recorder = rig.Recorder();
    long calls = 0;

    long Pick(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); }
    CComVariant Row() { return CComVariant(Pick(1, 40)); }
    CComVariant Col() { return CComVariant(Pick(1, 12)); }
    void Expect(HRESULT want, HRESULT got, const char* what)
    {
        ++calls;
        if (got != want)
            ADD_FAILURE() << what << " answered " << std::hex << got << " at call " << std::dec << calls;
    }
    HRESULT Message(HWND window, UINT message, LPARAM lParam)
    {
        tagTavRecordMsgStatus status;
        return recorder->ProcessMessage(static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)), message, 0, lParam,
                                        &status);
    }
    // A point of the grid's client area: a heading, a cell or neither.
    LPARAM AnyPoint() { return MAKELPARAM(Pick(0, 600), Pick(0, 200)); }

    void Step()
    {
        switch (Pick(0, 11)) {
        case 0: Expect(S_OK, replay->SelectCell(Row(), Col(), 0), "SelectCell"); break;
        case 1: Expect(S_OK, replay->ActivateCell(Row(), Col(), 0), "ActivateCell"); break;
        case 2: Expect(S_OK, replay->SelectRow(Row(), 0), "SelectRow"); break;
        case 3: Expect(S_OK, replay->SelectColumn(Col(), 2), "SelectColumn"); break;
        case 4: Expect(S_OK, replay->SetCellData(Row(), Col(), CComBSTR(L"soaked")), "SetCellData"); break;
        case 5: {
            CComBSTR text;
            Expect(S_OK, replay->GetCellData(Row(), Col(), &text), "GetCellData");
            break;
        }
        case 6: {
            long rows = 0;
            short cols = 0;
            Expect(S_OK, replay->get_RowCount(&rows), "RowCount");
            Expect(S_OK, replay->get_ColumnCount(&cols), "ColumnCount");
            break;
        }
        case 7: Expect(S_OK, replay->MakeCellVisible(Row(), Col()), "MakeCellVisible"); break;
        case 8: {
            CComVariant x, y;
            Expect(S_OK, rig.Server().GetCellScreenPoint(Row(), Col(), &x, &y), "GetCellScreenPoint");
            break;
        }
        case 9: {
            const LPARAM cell = AnyPoint();
            Expect(S_OK, Message(rig.grid.Window(), WM_LBUTTONDOWN, cell), "LBUTTONDOWN");
            Expect(S_OK, Message(rig.grid.Window(), WM_LBUTTONUP, cell), "LBUTTONUP");
            break;
        }
        case 10:
            Expect(S_OK, Message(rig.grid.Window(), WM_KEYDOWN, 0), "KEYDOWN");
            SetQuickGridActive(quick, Pick(1, 40), Pick(1, 12));
            Expect(S_OK, Message(rig.grid.Window(), WM_KEYUP, 0), "KEYUP");
            break;
        default:
            Expect(S_OK, Message(rig.grid.Editor(), WM_KEYDOWN, 0), "editor KEYDOWN");
            Expect(S_OK, Message(rig.grid.Editor(), WM_KILLFOCUS, 0), "editor KILLFOCUS");
            break;
        }
        if (calls % 1000 < 3)
            rig.ClearLogs();

    }
};

// The host double keeps no growing log: it is cleared every thousand calls, and what a cleared
// vector keeps for later is part of the warm-up. A bound of 0 checks no growth.
void Soak(long total, SIZE_T bound)
{
    DebugOutputListener quiet(Drop);
    Rig rig;
    Soaker soaker{rig};
    const long warmUp = total / 10;
    while (soaker.calls < warmUp)
        soaker.Step();
    const SIZE_T before = PrivateBytes();
    while (soaker.calls < total)
        soaker.Step();
    rig.ClearLogs();
    const SIZE_T after = PrivateBytes();
    const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    std::printf("[ figures  ] soak: %ld calls on one server object (%ld of warm-up); private bytes %lu after the "
                "warm-up, %lu at the end: growth %lld bytes, bound %lu\n",
                soaker.calls, warmUp, static_cast<unsigned long>(before), static_cast<unsigned long>(after), growth,
                static_cast<unsigned long>(bound));
    if (bound) {
        EXPECT_LT(growth, static_cast<long long>(bound));
    }
    soaker.replay.Release();
    soaker.recorder.Release();
    rig.host.SetAutomationObject(nullptr);
    EXPECT_EQ(0, rig.ReferencesLeft());
}

const SIZE_T kSoakBound = 1024 * 1024;

// The number of calls its run asks for in QUORLIN_SOAK_CALLS (the suite's reliability_soak asks
// for a million); else three hundred, too few for growth to mean anything, but each of them checked
// under the heap checks of the program's own run, where one call may cost tens of milliseconds.
long SoakCalls()
{
    const char* calls = std::getenv("QUORLIN_SOAK_CALLS");
    return calls ? std::strtol(calls, nullptr, 10) : 0;
}

TEST(Soak, MixedCallsOnOneServer)
{
    const long calls = SoakCalls();
    if (calls > 0)
        Soak(calls, kSoakBound);
    else
        Soak(300, 0);
}

} // namespace
} // namespace quorlin_test
