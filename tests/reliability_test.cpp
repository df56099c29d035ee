// Every host call the server makes, made to go wrong in turn: it fails (with several codes), the
// host hands out an object without the service's interface, or a grid read answers a value of an
// unexpected type. Each case is checked against the failure contract: the HRESULT it gives, the
// reports, the out values, no exception, the process intact, every reference back. FaultMatrix runs
// every case, one test case per operation; kInjectedCodes are the failures a host call is made to
// give.
#include "support/CaseName.h"
#include "support/CodePage.h"
#include "support/Gadget.h"
#include "support/HostFrames.h"
#include "support/ReliabilityRig.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <sstream>

using quorlin_sim::SimGrid;

namespace quorlin_test {
namespace {

const HRESULT kNotInView = static_cast<HRESULT>(0x80040205);
// E_NOTIMPL is the one code a replay member never reports as an error.
const HRESULT kInjectedCodes[] = {E_FAIL, E_ACCESSDENIED, E_NOTIMPL};

// ---- The rule: what the contract makes of one call going wrong

enum class Kind {
    Injected,    // the injected code passes up unchanged
    Baseline,    // absorbed: the operation answers as without the fault
    Ok,          // the call is skipped as a success and the operation goes on to S_OK
    NotInView,   // the click point can't report the cell in view: 0x80040205
    NoInput,     // a click without the input service: E_FAIL
    Conversion,  // the conversion's HRESULT (or, when the value converts, the baseline's)
    GridRefuses, // a skipped read left 0, and the grid has no row or column 0: E_INVALIDARG
    Unreached,   // the target cell can't be known to be active: E_FAIL, and no cell's text changes
};

struct Want {
    Kind kind;
    int status = -1;  // the recorder's status; -1: as in the baseline
};

const int kHandled = TAV_REC_MSG_HANDLED;
const int kDefault = TAV_REC_MSG_DEFAULT;
const int kContinue = TAV_REC_MSG_CONTINUE;

struct OddSlot {
    int element;  // -1: GetProperty's value; else the InvokeMethod argument written back
    Want want;
};

// One call of an operation's flow, in order, and what each fault at it gives.
struct CallRule {
    CallRule(std::string call, Want fail, Want noService, Want bare)
        : call(std::move(call)), fail(fail), noService(noService), bare(bare)
    {
    }

    std::string call;  // the log line starts with this
    Want fail;         // the call itself answers the injected code
    Want noService;    // its GetService answers the injected code
    Want bare;         // its GetService hands out an object without the service's interface
    std::vector<OddSlot> odd;
    VARTYPE readAs = VT_I4;  // the type the server converts the answer to
    bool report = false;     // a step or error report: what happens to it is not the step's
    bool prepare = false;    // the before-replay call: no hook runs after it fails
    bool multiByteOnly = false;
};

Want W(Kind kind, int status = -1)
{
    return {kind, status};
}

CallRule Prepare()
{
    CallRule rule{"BeforeReplay(", W(Kind::Injected), W(Kind::Injected), W(Kind::Baseline)};
    rule.prepare = true;
    return rule;
}

CallRule Report(const char* call)
{
    CallRule rule{call, W(Kind::Baseline), W(Kind::Baseline), W(Kind::Baseline)};
    rule.report = true;
    return rule;
}

// A select falls back to SelectWithoutClick when its click path fails, and on this grid that
// selection succeeds: whatever goes wrong in the click path, the step succeeds.
CallRule Absorbed(const char* call)
{
    CallRule rule{call, W(Kind::Baseline), W(Kind::Baseline), W(Kind::Baseline)};
    for (int element = 4; element <= 8; ++element)
        rule.odd.push_back({element, W(Kind::Baseline)});
    return rule;
}

// The click point fails with 0x80040205 for any failed query or scroll write, and for no window.
CallRule Point(const char* call)
{
    return {call, W(Kind::NotInView), W(Kind::NotInView), W(Kind::NotInView)};
}

// A first "RangeToTwips" that reports nothing leads to the scroll and the second query, whose
// answers replace all of the first one's.
CallRule FirstQuery()
{
    CallRule rule = Point("InvokeMethod(RangeToTwips");
    rule.bare = W(Kind::Baseline);
    for (int element = 4; element <= 8; ++element)
        rule.odd.push_back({element, W(Kind::Baseline)});
    return rule;
}

// The last query's x, y, cx and cy are converted to numbers; its shown must be 1.
CallRule LastQuery()
{
    CallRule rule = Point("InvokeMethod(RangeToTwips");
    for (int element = 4; element <= 7; ++element)
        rule.odd.push_back({element, W(Kind::Conversion)});
    rule.odd.push_back({8, W(Kind::NotInView)});
    return rule;
}

CallRule Click(const char* call)
{
    return {call, W(Kind::Injected), W(Kind::NoInput), W(Kind::NoInput)};
}

// A read or write whose result is the operation's; a skipped read answers 0 or an empty string.
CallRule Decisive(const char* call, VARTYPE readAs = VT_I4, int status = -1)
{
    CallRule rule{call, W(Kind::Injected, status), W(Kind::Injected, status), W(Kind::Ok, status)};
    if (std::string(call).rfind("GetProperty", 0) == 0)
        rule.odd.push_back({-1, W(Kind::Conversion, status)});
    rule.readAs = readAs;
    return rule;
}

CallRule BestEffort(const char* call)
{
    CallRule rule{call, W(Kind::Baseline), W(Kind::Baseline), W(Kind::Baseline)};
    if (std::string(call).rfind("GetProperty", 0) == 0)
        rule.odd.push_back({-1, W(Kind::Baseline)});
    return rule;
}

// Making the target cell active decides whether the text is written at all: skipped, the call
// would leave the text to land in the cell that is active instead.
CallRule MakeTargetActive(const char* call)
{
    CallRule rule = Decisive(call);
    rule.bare = W(Kind::Unreached);
    return rule;
}

// The first message asks the host for the grid's window; without one every window is another's.
CallRule FirstWindow()
{
    return {"GetWindow", W(Kind::Ok, kContinue), W(Kind::Ok, kContinue), W(Kind::Ok, kContinue)};
}

CallRule MultiByteOnly(CallRule rule)
{
    rule.multiByteOnly = true;
    return rule;
}

// "TwipsToRC" failing, or answering what doesn't convert, hits nothing: TAV_REC_MSG_DEFAULT. Skipped,
// it leaves row and column empty, which convert to 0: the column heading 0 is recorded.
CallRule HitTest()
{
    CallRule rule{"InvokeMethod(TwipsToRC", W(Kind::Injected, kDefault), W(Kind::Injected, kDefault),
                  W(Kind::Ok, kHandled)};
    rule.odd = {{2, W(Kind::Conversion, kDefault)}, {3, W(Kind::Conversion, kDefault)}};
    return rule;
}

CallRule Record(const char* call)
{
    return Decisive(call, VT_I4, kHandled);
}

// The sheet read of a release: a failed read counts as the same sheet, so the click path runs as
// without the fault; a skipped one reads sheet 0, another sheet than the stored one: a plain
// "Click" is recorded, which succeeds as well.
CallRule ReleaseSheet()
{
    CallRule rule = BestEffort("GetProperty(Sheet)");
    rule.bare = W(Kind::Ok, kHandled);
    return rule;
}

// The active cell read when an edit is committed: a skipped row or column read leaves 0.
CallRule EditCell(const char* call)
{
    CallRule rule = Decisive(call, VT_I4, kHandled);
    rule.bare = W(Kind::GridRefuses, kHandled);
    return rule;
}

enum class Reports { Step, ErrorOnly, None };

struct MatrixCase {
    const char* op;
    std::vector<CallRule> rules;
    Reports reports = Reports::None;
    // The out values when the result is a failure: before any hook ran, and after one ran.
    const char* outAfterPrepareFailed = nullptr;
    const char* outAfterHookFailed = nullptr;
};

std::vector<CallRule> SelectFlow(bool scrollsRow, bool scrollsCol, const char* report)
{
    std::vector<CallRule> rules = {Prepare(), Absorbed("GetWindow"), Absorbed("InvokeMethod(RangeToTwips")};
    if (scrollsRow)
        rules.push_back(Absorbed("SetProperty(TopRow"));
    if (scrollsCol)
        rules.push_back(Absorbed("SetProperty(LeftCol"));
    rules.push_back(Absorbed("InvokeMethod(RangeToTwips"));
    rules.push_back(Absorbed("MouseClick("));
    rules.push_back(Report(report));
    return rules;
}

std::vector<CallRule> PointFlow(bool scrollsRow, bool scrollsCol)
{
    std::vector<CallRule> rules = {Prepare(), Point("GetWindow"), FirstQuery()};
    if (scrollsRow)
        rules.push_back(Point("SetProperty(TopRow"));
    if (scrollsCol)
        rules.push_back(Point("SetProperty(LeftCol"));
    rules.push_back(LastQuery());
    return rules;
}

std::vector<CallRule> ActivateFlow(bool scrollsRow, bool scrollsCol, const char* report)
{
    std::vector<CallRule> rules = PointFlow(scrollsRow, scrollsCol);
    rules.push_back(Click("MouseDoubleClick("));
    rules.push_back(Report(report));
    return rules;
}

std::vector<CallRule> CommitFlow()
{
    return {EditCell("GetProperty(row)"), EditCell("GetProperty(col)"),
            Decisive("GetProperty(EntryRC(5,1))", VT_BSTR, kHandled), Record("RecordOperation(SetCellData")};
}

const std::vector<MatrixCase>& MatrixCases()
{
    static const std::vector<MatrixCase> cases = {
        {"SelectCell", SelectFlow(true, true, "ReportReplay(SelectCell"), Reports::Step},
        {"ActivateCell", ActivateFlow(true, true, "ReportReplay(ActivateCell"), Reports::Step},
        {"SelectRow", SelectFlow(true, false, "ReportReplay(SelectRow"), Reports::Step},
        {"ActivateRow", ActivateFlow(true, false, "ReportReplay(ActivateRow"), Reports::Step},
        {"SelectColumn", SelectFlow(false, true, "ReportReplay(SelectColumn"), Reports::Step},
        {"ActivateColumn", ActivateFlow(false, true, "ReportReplay(ActivateColumn"), Reports::Step},
        // Only the write of "Entry" decides; reading and restoring the active cell are best effort.
        {"SetCellData",
         {Prepare(), BestEffort("GetProperty(row)"), BestEffort("GetProperty(col)"),
          MakeTargetActive("InvokeMethod(SetActiveCell, [3, 2]"), Decisive("SetProperty(Entry"),
          BestEffort("InvokeMethod(SetActiveCell"), Report("ReportReplay(SetCellData")},
         Reports::Step},
        {"GetCellData",
         {Prepare(), Decisive("GetProperty(EntryRC(3,2))", VT_BSTR), Report("ReportReplay(GetCellData")},
         Reports::Step, "<null>", "<null>"},
        {"RowCount", {Prepare(), Decisive("GetProperty(LastRow)")}, Reports::ErrorOnly, "77", "-1"},
        {"ColumnCount", {Prepare(), Decisive("GetProperty(LastCol)")}, Reports::ErrorOnly, "77", "-1"},
        {"MakeCellVisible", PointFlow(true, true), Reports::None},
        {"GetCellProperty", {}, Reports::None},
        {"GetCellScreenPoint", PointFlow(true, true), Reports::None, "'old x','old y'", "'old x','old y'"},
        // SetHost never fails: a host that can't serve the setting leaves the flag alone.
        {"SetHost",
         {{"GetSetting(", W(Kind::Ok), W(Kind::Ok), W(Kind::Ok)}},
         Reports::None},
        {"LBUTTONDOWN", {FirstWindow(), Decisive("GetProperty(Sheet)", VT_I4, kHandled)}},
        {"LBUTTONUP same sheet",
         {ReleaseSheet(), MultiByteOnly(BestEffort("GetProperty(row)")), MultiByteOnly(BestEffort("GetProperty(col)")),
          HitTest(), Record("RecordOperation(SelectCell")}},
        {"LBUTTONUP other sheet", {ReleaseSheet(), Record("RecordOperation(Click")}},
        {"LBUTTONDBLCLK", {FirstWindow(), HitTest(), Record("RecordOperation(ActivateCell")}},
        {"KILLFOCUS with a pending edit", CommitFlow()},
        {"KEYDOWN",
         {FirstWindow(), Decisive("GetProperty(row)", VT_I4, kHandled), Decisive("GetProperty(col)", VT_I4, kHandled)}},
        // A skipped read of the active cell reads 0: a move to another cell, which is recorded.
        {"KEYUP with a move",
         {Decisive("GetProperty(row)", VT_I4, kHandled), Decisive("GetProperty(col)", VT_I4, kHandled),
          Record("RecordOperation(SelectCell")}},
        {"editor KEYDOWN",
         {FirstWindow(), MultiByteOnly(BestEffort("GetProperty(row)")), MultiByteOnly(BestEffort("GetProperty(col)"))}},
        {"editor KILLFOCUS", CommitFlow()},
    };
    return cases;
}

// ---- Where a fault can go: the calls of one baseline run

struct InjectionPoint {
    std::string name;  // the call's name, as FailCall takes it
    int nth = 0;       // among the calls of that name
    int serviceNth = 0;  // the GetService that obtained the service for it
    const CallRule* rule = nullptr;
};

bool Bookkeeping(const std::string& line)
{
    for (const char* prefix : {"GetService(", "QueryInterface(", "AddRef(", "Release("})
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::vector<CallRule> ApplicableRules(const MatrixCase& c, bool multiByte)
{
    std::vector<CallRule> rules;
    for (const CallRule& rule : c.rules)
        if (multiByte || !rule.multiByteOnly)
            rules.push_back(rule);
    return rules;
}

// The baseline's calls must be the flow the rules describe, in order.
::testing::AssertionResult Enumerate(const std::vector<std::string>& log, const std::vector<CallRule>& rules,
                                     std::vector<InjectionPoint>& points)
{
    std::map<std::string, int> seen;
    int services = 0, pendingService = 0;
    for (const std::string& line : log) {
        if (line.rfind("GetService(", 0) == 0) {
            pendingService = ++services;
            continue;
        }
        if (Bookkeeping(line))
            continue;
        if (points.size() >= rules.size() || line.rfind(rules[points.size()].call, 0) != 0)
            return ::testing::AssertionFailure() << "unexpected call " << line << " at place " << points.size();
        InjectionPoint point;
        point.name = line.substr(0, line.find('('));
        point.nth = ++seen[point.name];
        point.serviceNth = pendingService;
        point.rule = &rules[points.size()];
        points.push_back(point);
        pendingService = 0;
    }
    if (points.size() != rules.size())
        return ::testing::AssertionFailure() << "only " << points.size() << " of " << rules.size() << " calls came";
    return ::testing::AssertionSuccess();
}

// An object of the host that has no value: converting it to a number or a string fails.
struct Valueless : Gadget {
    Valueless() : Gadget(false) {}
};

struct OddValue {
    const char* what;
    CComVariant value;
};

std::vector<OddValue> OddValues(Valueless& object)
{
    CComVariant null;
    null.vt = VT_NULL;
    CComVariant dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    object.AddRef();
    return {{"text where a number belongs", CComVariant(L"x1")}, {"VT_NULL", null}, {"VT_DISPATCH", dispatch}};
}

enum class FaultKind { CallFails, ServiceFails, Bare, Odd };

struct Fault {
    FaultKind kind;
    HRESULT code = S_OK;
    int element = -1;
    const OddValue* odd = nullptr;
};

std::string Describe(const MatrixCase& c, const InjectionPoint& point, const Fault& fault)
{
    std::ostringstream text;
    text << c.op << ", call " << point.rule->call << " (" << point.name << " #" << point.nth << "): ";
    switch (fault.kind) {
    case FaultKind::CallFails: text << "fails with " << std::hex << fault.code; break;
    case FaultKind::ServiceFails: text << "its GetService fails with " << std::hex << fault.code; break;
    case FaultKind::Bare: text << "its service lacks the interface"; break;
    case FaultKind::Odd: text << "answers " << fault.odd->what << " in element " << fault.element; break;
    }
    return text.str();
}

// Sets the fault up on a fresh rig; the answers are rewritten by the shield, inside the host frame.
void Arrange(Rig& rig, const InjectionPoint& point, const Fault& fault, int& seen)
{
    switch (fault.kind) {
    case FaultKind::CallFails:
        rig.host.FailCall(point.name, fault.code, point.nth);
        break;
    case FaultKind::ServiceFails:
        rig.host.FailCall("GetService", fault.code, point.serviceNth);
        break;
    case FaultKind::Bare:
        rig.shield.ServeBareAt(point.serviceNth);
        break;
    case FaultKind::Odd:
        if (fault.element < 0) {
            rig.shield.onGetProperty = [&seen, &point, &fault](LPCWSTR, VARIANT* value, HRESULT& hr) {
                if (++seen == point.nth && SUCCEEDED(VariantClear(value)))
                    hr = VariantCopy(value, const_cast<CComVariant*>(&fault.odd->value));
            };
        } else {
            rig.shield.onInvokeMethod = [&seen, &point, &fault](BSTR, SAFEARRAY** args, VARIANT*, HRESULT& hr) {
                LONG at[2] = {0, fault.element};
                if (++seen == point.nth && args && *args)
                    hr = SafeArrayPutElement(*args, at, const_cast<CComVariant*>(&fault.odd->value));
            };
        }
        break;
    }
}

Want WantFor(const InjectionPoint& point, const Fault& fault)
{
    switch (fault.kind) {
    case FaultKind::CallFails: return point.rule->fail;
    case FaultKind::ServiceFails: return point.rule->noService;
    case FaultKind::Bare: return point.rule->bare;
    case FaultKind::Odd: break;
    }
    for (const OddSlot& slot : point.rule->odd)
        if (slot.element == fault.element)
            return slot.want;
    return W(Kind::Baseline);
}

HRESULT ConversionOf(const Fault& fault, VARTYPE type)
{
    if (fault.kind != FaultKind::Odd)
        return S_OK;
    CComVariant converted;
    return VariantChangeType(&converted, const_cast<VARIANT*>(static_cast<const VARIANT*>(&fault.odd->value)), 0,
                             type);
}

HRESULT ExpectedResult(const Want& want, const Fault& fault, const Outcome& baseline, VARTYPE readAs)
{
    switch (want.kind) {
    case Kind::Injected: return fault.code;
    case Kind::Baseline: return baseline.hr;
    case Kind::Ok: return S_OK;
    case Kind::NotInView: return kNotInView;
    case Kind::NoInput: return E_FAIL;
    case Kind::GridRefuses: return E_INVALIDARG;
    case Kind::Unreached: return E_FAIL;
    case Kind::Conversion: break;
    }
    HRESULT converted = ConversionOf(fault, readAs);
    return FAILED(converted) ? converted : baseline.hr;
}

int ExpectedStatus(const Want& want, const Fault& fault, const Outcome& baseline, VARTYPE readAs)
{
    if (want.kind == Kind::Conversion && SUCCEEDED(ConversionOf(fault, readAs)))
        return baseline.status;
    return want.status == -1 ? baseline.status : want.status;
}

// The reports a replay member owes the host: a step report of the outcome, and the error unless
// it is E_NOTIMPL.
void CheckReports(const MatrixCase& c, const Rig& rig, HRESULT hr, const std::string& what)
{
    const bool reportsError = c.reports != Reports::None && FAILED(hr) && hr != E_NOTIMPL;
    EXPECT_EQ(reportsError ? std::vector<HRESULT>{hr} : std::vector<HRESULT>{}, rig.host.errors) << what;
    if (c.reports != Reports::Step) {
        EXPECT_TRUE(rig.host.reported.empty()) << what;
        return;
    }
    ASSERT_EQ(1u, rig.host.reported.size()) << what;
    EXPECT_EQ(SUCCEEDED(hr) ? TAV_REPLAY_SUCCEEDED : TAV_REPLAY_FAILED, rig.host.reported[0].value) << what;
}

const Operation& OperationNamed(const char* name)
{
    static const std::vector<Operation> all = AllOperations();
    for (const Operation& operation : all)
        if (std::string(operation.name) == name)
            return operation;
    throw std::invalid_argument(name);
}

Outcome RunGuarded(const Operation& operation, Rig& rig, const std::string& what)
{
    try {
        return operation.run(rig);
    } catch (...) {
        ADD_FAILURE() << "an exception left the server: " << what;
        return Outcome{E_UNEXPECTED, -1, ""};
    }
}

void RunCase(const MatrixCase& c, const Operation& operation, const Outcome& baseline, const InjectionPoint& point,
             const Fault& fault, Valueless& object)
{
    const std::string what = Describe(c, point, fault);
    const LONG objectRefs = object.refs;
    Rig rig;
    if (operation.setup)
        operation.setup(rig);
    rig.ClearLogs();
    int seen = 0;
    Arrange(rig, point, fault, seen);
    const SimGrid::Snapshot before = rig.grid.State();
    alloc::Session ledger;
    rig.session = &ledger;
    Outcome got = RunGuarded(operation, rig, what);
    EXPECT_EQ("", LeakText(ledger.Left())) << what;
    rig.shield.onGetProperty = nullptr;
    rig.shield.onInvokeMethod = nullptr;

    const Want want = WantFor(point, fault);
    const HRESULT expected = ExpectedResult(want, fault, baseline, point.rule->readAs);
    EXPECT_EQ(expected, got.hr) << what;
    EXPECT_EQ(ExpectedStatus(want, fault, baseline, point.rule->readAs), got.status) << what;
    if (want.kind == Kind::Unreached) {
        EXPECT_EQ(before.texts, rig.grid.State().texts) << what;
    }
    if (!point.rule->report)
        CheckReports(c, rig, got.hr, what);
    const char* failedOut = point.rule->prepare ? c.outAfterPrepareFailed : c.outAfterHookFailed;
    if (FAILED(expected) && failedOut) {
        EXPECT_EQ(failedOut, got.out) << what;
    }
    EXPECT_TRUE(Unharmed(rig)) << what;
    EXPECT_EQ(0, rig.ReferencesLeft()) << what;
    EXPECT_EQ(objectRefs, object.refs) << what << ": the object handed over was not released";
}

std::vector<Fault> FaultsAt(const InjectionPoint& point, const std::vector<OddValue>& odd)
{
    std::vector<Fault> faults;
    for (HRESULT code : kInjectedCodes) {
        faults.push_back({FaultKind::CallFails, code});
        if (point.serviceNth)
            faults.push_back({FaultKind::ServiceFails, code});
    }
    if (point.serviceNth)
        faults.push_back({FaultKind::Bare});
    for (const OddSlot& slot : point.rule->odd)
        for (const OddValue& value : odd)
            faults.push_back({FaultKind::Odd, S_OK, slot.element, &value});
    return faults;
}

// The baseline run of one operation: what it answers without a fault, and where faults can go.
struct Baseline {
    Outcome outcome;
    std::vector<InjectionPoint> points;
};

::testing::AssertionResult RunBaseline(const MatrixCase& c, const Operation& operation,
                                       const std::vector<CallRule>& rules, Baseline& baseline)
{
    Rig rig;
    if (operation.setup)
        operation.setup(rig);
    rig.ClearLogs();
    baseline.outcome = RunGuarded(operation, rig, c.op);
    const ::testing::AssertionResult flow = Enumerate(rig.host.log, rules, baseline.points);
    EXPECT_EQ(0, rig.ReferencesLeft());
    return flow;
}

// googletest shows a case's parameter by the operation it runs, not by its bytes.
void PrintTo(const MatrixCase& c, std::ostream* os)
{
    *os << c.op;
}

// One case per operation, so that a failure names it and the cases spread over shards.
class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    // The plain run has the single-byte rows, the multi-byte run (its own test entry) the others too.
    void SetUp() override
    {
        ASSERT_NE(0, ExpectedAnsiMaxCharSize()) << "the run names no QUORLIN_ANSI_MAX_CHAR_SIZE";
        ASSERT_EQ(ExpectedAnsiMaxCharSize(), AnsiMaxCharSize());
        multiByte = Rig().Server().IsMultiByteCodePage() != FALSE;
        ASSERT_EQ(AnsiMaxCharSize() > 1, multiByte);
    }
    bool multiByte = false;
};

TEST_P(FaultMatrix, EveryHostCallOfTheOperation)
{
    const MatrixCase& c = GetParam();
    const Operation& operation = OperationNamed(c.op);
    const std::vector<CallRule> rules = ApplicableRules(c, multiByte);
    Baseline baseline;
    ASSERT_TRUE(RunBaseline(c, operation, rules, baseline));
    Valueless object;
    const std::vector<OddValue> odd = OddValues(object);
    long cases = 0;
    for (const InjectionPoint& point : baseline.points)
        for (const Fault& fault : FaultsAt(point, odd)) {
            RunCase(c, operation, baseline.outcome, point, fault, object);
            ++cases;
        }
    std::printf("[ figures  ] fault matrix, %s: %zu host calls, %ld injected cases\n", c.op, baseline.points.size(),
                cases);
}

INSTANTIATE_TEST_SUITE_P(, FaultMatrix, ::testing::ValuesIn(MatrixCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) { return CaseName(info.param.op); });

} // namespace
} // namespace quorlin_test
