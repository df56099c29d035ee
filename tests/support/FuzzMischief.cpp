/*
 * Upsets the surroundings of one server object for an iteration, then judges what the iteration
 * left behind. Arrange sets failures on the rig's host and grid and hangs hooks on its shield,
 * which act later, as the server calls. EndIteration compares the trace with the host's log, calms
 * the rig, and then checks references, leaks and, at times, the heaps.
 */
#include "support/FuzzMischief.h"
#include "support/HeapChecks.h"

namespace quorlin_test {
namespace fuzz {
namespace {

// Arrange picks from this list and Calm resets all of it, so a member added here is also undone.
const std::vector<std::string> kGridMembers = {"Sheet", "row", "col", "SetActiveCell", "Entry", "EntryRC",
                                               "LastRow", "LastCol", "RangeToTwips", "TopRow", "LeftCol",
                                               "TwipsToRC"};

} // namespace

void Mischief::Arrange(Rig& rig)
{
    static const std::vector<std::string> calls = {"GetService", "BeforeReplay", "ReportReplay", "ReportError",
                                                   "GetWindow", "GetProperty", "SetProperty", "InvokeMethod",
                                                   "MouseClick", "MouseDoubleClick", "RecordOperation"};
    // S_FALSE is a success code, so a caller that tests only FAILED carries on.
    static const std::vector<HRESULT> codes = {E_FAIL, E_ACCESSDENIED, E_NOTIMPL, DISP_E_EXCEPTION,
                                               E_OUTOFMEMORY, static_cast<HRESULT>(0x80040205), S_FALSE};
    if (dice.Chance(25))
        rig.host.FailCall(dice.Pick(calls), dice.Pick(codes), dice.Int(0, 4));
    if (dice.Chance(10))
        rig.shield.ServeBareAt(dice.Int(1, 8));
    if (dice.Chance(20)) {
        const int nth = dice.Int(1, 4);
        rig.shield.onGetProperty = [this, nth](LPCWSTR, VARIANT* value, HRESULT& hr) {
            VARIANT odd = arena.Make();
            if (++seenProperties == nth && SUCCEEDED(VariantClear(value)))
                hr = VariantCopy(value, &odd);
        };
    }
    if (dice.Chance(20)) {
        const int nth = dice.Int(1, 3);
        const LONG element = dice.Int(0, 8);
        rig.shield.onInvokeMethod = [this, nth, element](BSTR, SAFEARRAY** args, VARIANT*, HRESULT& hr) {
            LONG at[2] = {0, element};
            VARIANT odd = arena.Make();
            // SafeArrayCreate keeps the bounds in reverse, so rgsabound[0] is the last dimension,
            // the one at[1] indexes; element 5 is put only where it has six or more.
            if (++seenInvokes == nth && args && *args && element < static_cast<LONG>((*args)->rgsabound[0].cElements))
                hr = SafeArrayPutElement(*args, at, &odd);
        };
    }
    if (dice.Chance(10))
        rig.grid.FailMember(dice.Pick(kGridMembers), dice.Pick(codes));
    // This comes last and sets the same onInvokeMethod, so when both are drawn the replaced array
    // wins over the single odd element.
    if (dice.Chance(10))
        ReplaceArrays(rig);
}

void Mischief::ReplaceArrays(Rig& rig)
{
    static const std::vector<VARTYPE> types = {VT_VARIANT, VT_BSTR, VT_I4, VT_UI1};
    const VARTYPE vt = dice.Pick(types);
    const UINT dims = static_cast<UINT>(dice.Int(0, 3));
    const ULONG count = static_cast<ULONG>(dice.Int(0, 12));
    rig.shield.onInvokeMethod = [vt, dims, count](BSTR, SAFEARRAY** args, VARIANT*, HRESULT&) {
        if (!args)
            return;
        SafeArrayDestroy(*args);
        // The count matters only from two dimensions up: with count 5, dims 2 gives 1 by 5 and
        // dims 3 gives 1 by 5 by 2.
        SAFEARRAYBOUND bounds[3] = {{1, 0}, {count, 0}, {2, 0}};
        *args = dims ? SafeArrayCreate(vt, dims, bounds) : nullptr;
    };
}

// Arrange's hooks hold the address of their Mischief, so they have to be gone before it is.
void Mischief::Calm(Rig& rig)
{
    rig.shield.onGetProperty = nullptr;
    rig.shield.onInvokeMethod = nullptr;
    for (const std::string& member : kGridMembers)
        rig.grid.FailMember(member, S_OK);
}

long FailingPoint(Dice& dice)
{
    return dice.Chance(10) ? dice.Int(1, 60) : 0;
}

namespace {

void Settle(Rig& rig, alloc::Session& ledger, Findings& findings, bool checkHeaps)
{
    Mischief::Calm(rig);
    findings.Check(rig.ReferencesLeft() == 0, "host references were kept or released too often");
    const std::string leaks = LeakText(ledger.Left());
    findings.Check(leaks.empty(), leaks);
    if (checkHeaps)
        findings.Check(static_cast<bool>(heap_checks::AllHeapsIntact()), "a heap is damaged");
}

void CheckTrace(const Rig& rig, TraceCheck& trace, long linesBefore, Findings& findings)
{
    long accesses = 0;
    for (const std::string& line : rig.host.log)
        accesses += line.rfind("GetProperty(", 0) == 0 || line.rfind("SetProperty(", 0) == 0 ||
                    line.rfind("InvokeMethod(", 0) == 0 || line.rfind("InvokeObjectMethod(", 0) == 0;
    const long lines = trace.lines - linesBefore;
    findings.CheckModel(lines == accesses, std::to_string(accesses) + " member accesses wrote " + std::to_string(lines) +
                                          " trace lines");
    for (const std::string& fault : trace.faults)
        findings.Add("trace line " + fault);
    // The TraceCheck is shared by all iterations of a run, so faults left here would be reported
    // again by the next one.
    trace.faults.clear();
}

} // namespace

void EndIteration(Rig& rig, TraceCheck& trace, long linesBefore, alloc::Session& ledger, Findings& findings,
                  long iteration)
{
    CheckTrace(rig, trace, linesBefore, findings);
    // CheckTrace still needs the ledger, to excuse a wrong line count after a failed allocation;
    // after it the pointer must go, because findings outlives the iteration's session.
    findings.ledger = nullptr;
    Settle(rig, ledger, findings, iteration % 25 == 0);
}

} // namespace fuzz
} // namespace quorlin_test
