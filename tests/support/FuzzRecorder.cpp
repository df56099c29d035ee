// The recorder fuzzer: each iteration sends a random sequence of messages, to the grid's windows
// and others, into ProcessMessage while the grid moves and the host misbehaves. Every status is one
// of the contract's, other windows' messages pass, and every recorded step has its shape.
// Recorder runs the iterations (RecorderOnce); kMessages are the messages it draws from, and
// kStepNames the steps a recording may hold.
#include "support/FuzzMischief.h"

#include "Quorlin.h"

#include <set>

namespace quorlin_test {
namespace fuzz {
namespace {

// ---- Message sequences

const std::vector<UINT> kMessages = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_KILLFOCUS, WM_KEYDOWN,
                                     WM_KEYUP,       WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_CHAR};

const std::set<std::string> kStepNames = {"SelectCell",   "ActivateCell",   "SelectRow", "ActivateRow",
                                          "SelectColumn", "ActivateColumn", "SetCellData", "Click"};

// A recorded step as the contract shapes it: a known name, VT_I4 arguments (a SetCellData ends with
// its text), the argument count of its kind, and the flags of its kind.
std::string Malformed(const RecordedStep& step)
{
    std::string name(step.method.begin(), step.method.end());
    if (!kStepNames.count(name))
        return "unknown step " + name;
    if (step.argsType != VT_ARRAY || step.dims != 2)
        return name + " arguments of type " + Hex(step.argsType);
    // The four row and column steps take one number, SetCellData takes three arguments, and
    // SelectCell, ActivateCell and Click take two. The size is checked before the loop below,
    // which indexes up to count.
    const bool single = name == "SelectRow" || name == "ActivateRow" || name == "SelectColumn" || name == "ActivateColumn";
    const size_t count = single ? 1 : name == "SetCellData" ? 3 : 2;
    if (step.args.size() != count)
        return name + " with " + std::to_string(step.args.size()) + " arguments";
    for (size_t k = 0; k < count; ++k) {
        const VARTYPE want = name == "SetCellData" && k == 2 ? VT_BSTR : VT_I4;
        if (V_VT(&step.args[k]) != want)
            return name + " argument " + std::to_string(k) + " of type " + Hex(V_VT(&step.args[k]));
    }
    const bool doubled = name.rfind("Activate", 0) == 0;
    // Only SelectCell may carry either of two flags, since a cell can be selected by key or by
    // click. The value is compared whole, so a SelectRow marked as a double click is reported.
    const std::set<long> flags = name == "SetCellData" ? std::set<long>{TAV_REC_FLAGS_KEYBOARD}
                                 : name == "Click"      ? std::set<long>{TAV_REC_FLAGS_CLICK}
                                 : doubled              ? std::set<long>{TAV_REC_FLAGS_DOUBLE_CLICK}
                                 : name == "SelectCell" ? std::set<long>{TAV_REC_FLAGS_KEYBOARD, TAV_REC_FLAGS_CLICK}
                                                        : std::set<long>{TAV_REC_FLAGS_CLICK};
    if (!flags.count(step.value))
        return name + " with flags " + std::to_string(step.value);
    // An empty text means the step is well formed; CheckMessage tests for just that.
    return std::string();
}

// Of eight equal draws, three go to the grid's window and two to its editor; the other three are a
// null window, the desktop and a made-up handle.
HWND RandomWindow(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 7)) {
    case 0: return nullptr;
    case 1: return GetDesktopWindow();
    // Setting the lowest bit keeps the handle from being null, which has a case of its own with a
    // different expected answer: 0 becomes 1, and 0x10 becomes 0x11.
    case 2: return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(dice.Bits() | 1));
    case 3: case 4: return rig.grid.Editor();
    default: return rig.grid.Window();
    }
}

// The result goes with whichever message was drawn, so it need not be read as a point. Half of the
// draws are cell points; the others are raw bits, -1 in both coordinates, zero, or bit 30 alone,
// which in a WM_KEYDOWN says that the key was already down.
LPARAM RandomPoint(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 5)) {
    case 0: return static_cast<LPARAM>(dice.Bits());
    case 1: return MAKELPARAM(0xFFFF, 0xFFFF);
    case 2: return dice.Chance(50) ? 0 : (1 << 30);
    default: return rig.CellPoint(dice.Int(1, 10), dice.Int(1, 6));
    }
}

// Half of the draws leave the grid alone. As RecorderOnce calls this for 30 messages in 100, about
// 15 in 100 come after a move.
void MoveGridAtRandom(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 5)) {
    case 0: rig.grid.SetActive(dice.Int(1, 12), dice.Int(1, 8)); break;
    case 1: rig.grid.SwitchSheet(dice.Int(1, 3)); break;
    case 2: rig.grid.ScrollTo(dice.Int(1, 3), dice.Int(1, 3)); break;
    default: break;
    }
}

// These are plain checks, not CheckModel, so they hold even in an iteration where an allocation
// failed. For the grid's own windows the result code is not judged, only the status and the shape
// of new steps.
void CheckMessage(Rig& rig, HWND window, UINT message, HRESULT hr, tagTavRecordMsgStatus status, size_t recordedBefore,
                  Findings& findings)
{
    const std::string what = "message " + Hex(message) + " to " + Hex(reinterpret_cast<ULONG_PTR>(window));
    findings.Check(status == TAV_REC_MSG_HANDLED || status == TAV_REC_MSG_DEFAULT || status == TAV_REC_MSG_CONTINUE,
                   what + ": status " + std::to_string(status));
    if (!window)
        findings.Check(hr == E_FAIL && status == TAV_REC_MSG_HANDLED, what + ": a null window answered " +
                                                                          Hex(static_cast<ULONG>(hr)));
    const bool grids = window == rig.grid.Window() || window == rig.grid.Editor();
    // Other children of the grid's window are left out, so for them either passing the message on
    // or handling it is accepted. A window outside the grid, such as the desktop, must get S_OK
    // and TAV_REC_MSG_CONTINUE and add no step.
    if (window && !grids && !IsChild(rig.grid.Window(), window))
        findings.Check(hr == S_OK && status == TAV_REC_MSG_CONTINUE && rig.host.recorded.size() == recordedBefore,
                       what + ": another window's message was not passed on");
    // Starting at recordedBefore judges each step once, under the message that caused it.
    for (size_t k = recordedBefore; k < rig.host.recorded.size(); ++k) {
        const std::string wrong = Malformed(rig.host.recorded[k]);
        findings.Check(wrong.empty(), what + ": " + wrong);
    }
}

// All choices come from one seeded Dice in a fixed order. A draw added or moved here changes what
// the later ones give, so a seed and iteration noted earlier would then run a different sequence.
void RecorderOnce(Dice& dice, Findings& findings, Gadgets& gadgets, TraceCheck& trace, Report& report,
                  long iteration)
{
    Rig rig;
    Arena arena(dice, gadgets);
    alloc::Session ledger(FailingPoint(dice));
    findings.ledger = &ledger;
    Mischief mischief{dice, arena};
    mischief.Arrange(rig);
    CComPtr<ITavCustomRecord> recorder = rig.Recorder();
    const long linesBefore = trace.lines;
    const int messages = dice.Int(1, 20);
    for (int m = 0; m < messages; ++m) {
        ++report.calls;
        if (dice.Chance(30))
            MoveGridAtRandom(rig, dice);
        const HWND window = RandomWindow(rig, dice);
        const UINT message = dice.Chance(90) ? dice.Pick(kMessages) : dice.Bits();
        const WPARAM wParam = dice.Bits();
        const LPARAM lParam = RandomPoint(rig, dice);
        const size_t recordedBefore = rig.host.recorded.size();
        // Both are set anew for each message, so a status the server never wrote cannot pass for
        // the previous one, and E_UNEXPECTED matches neither result that CheckMessage looks for.
        tagTavRecordMsgStatus status = static_cast<tagTavRecordMsgStatus>(-1);
        HRESULT hr = E_UNEXPECTED;
        rig.session = &ledger;
        try {
            hr = rig.Call([&] {
                // Window handles have only 32 significant bits, also in a 64-bit process, so the
                // cast to LONG loses nothing.
                return recorder->ProcessMessage(static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)), message,
                                                wParam, lParam, &status);
            });
        } catch (...) {
            findings.Add("ProcessMessage: an exception left the server");
        }
        // The catch does not rethrow, so this is reached after an exception too, and the session
        // is off the rig before CheckMessage builds its texts.
        rig.session = nullptr;
        CheckMessage(rig, window, message, hr, status, recordedBefore, findings);
    }
    // The recorder has to go before EndIteration, which counts the host references and what the
    // ledger still holds; one still alive could look like a leak.
    recorder.Release();
    EndIteration(rig, trace, linesBefore, ledger, findings, iteration);
}

} // namespace

// To repeat a finding, pass its iteration as first: for seed 7 and iteration 312, Recorder(7, 312,
// 1) runs that one alone.
Report Recorder(unsigned seed, long first, long iterations)
{
    return RunOnServer("recorder", seed, first, iterations, RecorderOnce);
}

} // namespace fuzz
} // namespace quorlin_test
