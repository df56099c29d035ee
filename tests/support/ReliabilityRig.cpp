/*
 * Sets up a server on the shared simulated grid and builds the tables of operations to run on it.
 * An operation's setup brings the rig into the state it needs; its run makes the server call
 * through Rig::Call and returns an Outcome. Arguments and interface pointers are made before that
 * call and results turned into text after it, so an armed allocation session covers the server's
 * work alone. As each new rig resets the one grid, only one rig should be in use at a time.
 */
#include "support/ReliabilityRig.h"

#include "platform/Utf8.h"
#include "support/HeapChecks.h"
#include "support/StepText.h"

using quorlin_sim::SimGrid;

namespace quorlin_test {
namespace {

// A null string reads as "<null>", which tells it from an empty one. The length comes from the
// BSTR, so characters after an embedded null are passed on too.
std::string Narrow(BSTR text)
{
    return text ? ToUtf8(text, SysStringLen(text)) : "<null>";
}

std::string RecordedText(const HostDouble& host)
{
    std::string text;
    for (const RecordedStep& step : host.recorded)
        text += (text.empty() ? "" : "; ") + StepText(step);
    return text;
}

// Leaves status at -1, since only ProcessMessage reports one.
Outcome Replayed(HRESULT hr, std::string out = std::string())
{
    Outcome outcome;
    outcome.hr = hr;
    outcome.out = std::move(out);
    return outcome;
}

// A replay member called with its arguments made beforehand.
template <class Call>
Outcome Replay(Rig& r, Call&& call)
{
    // Fetched ahead of r.Call, so that the query runs outside the armed session.
    CComPtr<ITavCustTableReplay> replay = r.Replay();
    return Replayed(r.Call([&] { return call(replay.p); }));
}

std::vector<Operation> MakeReplayOperations()
{
    // The lambdas below capture these by value, so the variants are ready before any session is
    // armed.
    const CComVariant row(kFarRow), col(kFarCol), three(3L), two(2L), one(1L);
    return {
        {"SelectCell", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->SelectCell(row, col, 0); }); }},
        {"ActivateCell", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->ActivateCell(row, col, 1); }); }},
        {"SelectRow", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->SelectRow(row, 0); }); }},
        {"ActivateRow", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->ActivateRow(row, 0); }); }},
        {"SelectColumn", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->SelectColumn(col, 2); }); }},
        {"ActivateColumn", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->ActivateColumn(col, 0); }); }},
        // The row as a text with the number sign, the column through a reference: normalising them
        // allocates a string and copies a referred value.
        {"SelectCell by text and reference", nullptr,
         [=](Rig& r) {
             CComVariant text(L"#3"), referred(2L), reference;
             // Filled in by hand to point at referred, which stays in this scope until the call is
             // over.
             reference.vt = VT_BYREF | VT_VARIANT;
             reference.pvarVal = &referred;
             Outcome outcome = Replay(r, [&](ITavCustTableReplay* t) { return t->SelectCell(text, reference, 0); });
             reference.vt = VT_EMPTY;  // the reference owns nothing
             return outcome;
         }},
        {"SetCellData", nullptr,
         [=](Rig& r) {
             CComBSTR text(L"abc");
             return Replay(r, [&](ITavCustTableReplay* t) { return t->SetCellData(three, two, text); });
         }},
        {"GetCellData", [](Rig& r) { r.grid.SetText(3, 2, L"hello"); },
         [=](Rig& r) {
             // Starts as null, so a call that sets nothing reads as "<null>". The string belongs
             // to the caller: it is copied into the outcome, then freed, or it would count as a
             // leak.
             BSTR data = nullptr;
             Outcome outcome = Replay(r, [&](ITavCustTableReplay* t) { return t->GetCellData(three, two, &data); });
             outcome.out = Narrow(data);
             SysFreeString(data);
             return outcome;
         }},
        {"RowCount", nullptr,
         [](Rig& r) {
             // If the member leaves its out value alone, the outcome reads 77, which a count of 0
             // could not show.
             long rows = 77;
             Outcome outcome = Replay(r, [&](ITavCustTableReplay* t) { return t->get_RowCount(&rows); });
             outcome.out = std::to_string(rows);
             return outcome;
         }},
        {"ColumnCount", nullptr,
         [](Rig& r) {
             short cols = 77;
             Outcome outcome = Replay(r, [&](ITavCustTableReplay* t) { return t->get_ColumnCount(&cols); });
             outcome.out = std::to_string(cols);
             return outcome;
         }},
        {"MakeCellVisible", nullptr,
         [=](Rig& r) { return Replay(r, [&](ITavCustTableReplay* t) { return t->MakeCellVisible(row, col); }); }},
        {"GetCellProperty", nullptr,
         [=](Rig& r) {
             // The old string makes the outcome tell three cases apart: "kept" when the value was
             // not touched, the new text when it was replaced by a string, "<null>" when it holds
             // anything else.
             CComVariant value(L"kept");
             CComBSTR name(L"Color");
             Outcome outcome =
                 Replay(r, [&](ITavCustTableReplay* t) { return t->GetCellProperty(one, one, name, &value); });
             outcome.out = Narrow(value.vt == VT_BSTR ? value.bstrVal : nullptr);
             return outcome;
         }},
        {"GetCellScreenPoint", nullptr,
         [=](Rig& r) {
             // The old texts appear in the outcome if the call leaves its out values alone. This
             // member is called on the server object itself, not through the replay interface.
             CComVariant x(L"old x"), y(L"old y");
             Outcome outcome = Replayed(r.Call([&] { return r.Server().GetCellScreenPoint(row, col, &x, &y); }));
             outcome.out = ValueText(x) + "," + ValueText(y);
             return outcome;
         }},
    };
}

// Sends one message to the recorder and reports its status and steps. The status has a value
// beforehand, so the outcome is defined even if the call sets none. The text covers all that
// host.recorded holds, including steps from the setup unless the logs were cleared in between.
Outcome Recorded(Rig& r, HWND window, UINT message, LPARAM lParam)
{
    tagTavRecordMsgStatus status = TAV_REC_MSG_AS_OBJECT;
    CComPtr<ITavCustomRecord> recorder = r.Recorder();
    // Window handles have 32 significant bits even on 64-bit Windows, so the narrowing loses
    // nothing.
    const LONG handle = static_cast<LONG>(reinterpret_cast<LONG_PTR>(window));
    Outcome outcome;
    outcome.hr = r.Call([&] { return recorder->ProcessMessage(handle, message, 0, lParam, &status); });
    outcome.status = status;
    outcome.out = RecordedText(r.host);
    return outcome;
}

// Gives a later button-up its button-down, at the same cell (3, 2). It goes through Message, which
// does not arm a session.
void Press(Rig& r)
{
    tagTavRecordMsgStatus status;
    r.Message(r.grid.Window(), WM_LBUTTONDOWN, r.CellPoint(3, 2), &status);
}

// Leaves an edit pending for the focus messages: cell (5, 1) is made active and given its text
// before the key reaches the editor.
void EditorKey(Rig& r)
{
    tagTavRecordMsgStatus status;
    r.grid.SetActive(5, 1);
    r.grid.SetText(5, 1, L"abc");
    r.Message(r.grid.Editor(), WM_KEYDOWN, 0, &status);
}

std::vector<Operation> MakeRecorderOperations()
{
    return {
        {"LBUTTONDOWN", nullptr,
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_LBUTTONDOWN, r.CellPoint(3, 2)); }},
        {"LBUTTONUP same sheet", Press,
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_LBUTTONUP, r.CellPoint(3, 2)); }},
        {"LBUTTONUP other sheet",
         [](Rig& r) {
             // The sheet changes between press and release, so the release finds another sheet
             // than the press did.
             Press(r);
             r.grid.SwitchSheet(2);
         },
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_LBUTTONUP, r.CellPoint(3, 2)); }},
        {"LBUTTONDBLCLK", nullptr,
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_LBUTTONDBLCLK, r.CellPoint(3, 2)); }},
        {"KILLFOCUS with a pending edit", EditorKey,
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_KILLFOCUS, 0); }},
        {"KEYDOWN", nullptr, [](Rig& r) { return Recorded(r, r.grid.Window(), WM_KEYDOWN, 0); }},
        {"KEYUP with a move",
         [](Rig& r) {
             tagTavRecordMsgStatus status;
             // The setup makes the move itself: the key goes down at (2, 2), and the active cell
             // is (3, 2) by the time the key comes up.
             r.grid.SetActive(2, 2);
             r.Message(r.grid.Window(), WM_KEYDOWN, 0, &status);
             r.grid.SetActive(3, 2);
         },
         [](Rig& r) { return Recorded(r, r.grid.Window(), WM_KEYUP, 0); }},
        {"editor KEYDOWN", nullptr, [](Rig& r) { return Recorded(r, r.grid.Editor(), WM_KEYDOWN, 0); }},
        {"editor KILLFOCUS", EditorKey, [](Rig& r) { return Recorded(r, r.grid.Editor(), WM_KILLFOCUS, 0); }},
    };
}

} // namespace

SimGrid& SharedGrid()
{
    static SimGrid grid;
    return grid;
}

// Brings the grid back to its first state, then connects host and server. The host gets its
// window, automation object and mouse handler before SetHost, so the server meets it complete.
Rig::Rig() : grid(SharedGrid())
{
    grid.CancelEdit();
    grid.SwitchSheet(1);
    grid.ScrollTo(1, 1);
    grid.SetActive(1, 1);
    // These are the two cells the operations write to; texts from an earlier rig would otherwise
    // carry over.
    for (auto cell : {std::make_pair(3, 2), std::make_pair(5, 1)})
        grid.SetText(cell.first, cell.second, L"");
    // identity holds the rig's reference to the server, while server is a plain pointer that owns
    // nothing.
    server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    host.window = grid.Window();
    host.SetAutomationObject(grid.Automation());
    // Mouse input that the server sends through the host goes on to the grid, so a replayed click
    // acts on it.
    host.onMouse = [this](const MouseInput& input) {
        grid.OnScreenMouse(input.x, input.y, input.button, input.doubleClick);
    };
    server->SetHost(shield.Host());
    // Comes last, so that the traffic of this setup is not taken for a test's.
    ClearLogs();
}

Rig::~Rig()
{
    // The server is let go while the host, the shield and the grid still exist. After
    // ReferencesLeft the pointer is already empty and this does nothing.
    identity.Release();
    grid.CancelEdit();
}

CComPtr<ITavCustTableReplay> Rig::Replay()
{
    CComPtr<ITavCustTableReplay> replay;
    identity->QueryInterface(IID_ITavCustomReplay, reinterpret_cast<void**>(&replay));
    return replay;
}

CComPtr<ITavCustomRecord> Rig::Recorder()
{
    CComPtr<ITavCustomRecord> recorder;
    identity->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&recorder));
    return recorder;
}

// Calls the recorder without going through Call, so a message sent as preparation meets no armed
// session even when one is set.
HRESULT Rig::Message(HWND window, UINT message, LPARAM lParam, tagTavRecordMsgStatus* status)
{
    return Recorder()->ProcessMessage(static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)), message, 0, lParam,
                                        status);
}

LPARAM Rig::CellPoint(int row, int col) const
{
    POINT point = grid.CellCenter(row, col);
    // Packed as mouse messages carry a point: x in the low word, y in the high word.
    return MAKELPARAM(point.x, point.y);
}

// Clears records only; the grid's cells, scroll position and active cell stay as they are.
void Rig::ClearLogs()
{
    host.log.clear();
    host.recorded.clear();
    host.reported.clear();
    host.errors.clear();
    host.mouse.clear();
    grid.calls.clear();
}

// Ends the rig's use of the server: Server, Replay and Recorder must not be called afterwards.
// Zero means that nothing is still held; interface pointers a test keeps must be released first,
// as they keep the server alive.
LONG Rig::ReferencesLeft()
{
    identity.Release();
    server = nullptr;
    return host.OutstandingReferences() + shield.OutstandingReferences();
}

const std::vector<Operation>& ReplayOperations()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const std::vector<Operation> operations = MakeReplayOperations();
    return operations;
}

const std::vector<Operation>& RecorderOperations()
{
    static const std::vector<Operation> operations = MakeRecorderOperations();
    return operations;
}

// The host's setting as a string, so that reading it converts (and may allocate).
Operation SetHostOperation()
{
    // The rig's constructor has already called SetHost, so the run passes the same shield to a
    // server that has a host.
    return {"SetHost", [](Rig& r) { r.host.SetSetting(CComVariant(L"1")); },
            [](Rig& r) { return Replayed(r.Call([&] { return r.Server().SetHost(r.shield.Host()); })); }};
}

std::vector<Operation> AllOperations()
{
    std::vector<Operation> all = ReplayOperations();
    all.push_back(SetHostOperation());
    for (const Operation& operation : RecorderOperations())
        all.push_back(operation);
    return all;
}

// Two strings and one array give "2 strings 1 arrays not freed"; kinds with a count of zero are
// left out.
std::string LeakText(const alloc::Outstanding& left)
{
    std::string text;
    if (left.strings)
        text += std::to_string(left.strings) + " strings ";
    if (left.arrays)
        text += std::to_string(left.arrays) + " arrays ";
    if (left.data)
        text += std::to_string(left.data) + " array data blocks ";
    return text.empty() ? text : text + "not freed";
}

::testing::AssertionResult Unharmed(Rig& rig)
{
    ::testing::AssertionResult heaps = heap_checks::AllHeapsIntact();
    // Checked before the server is called, so that a damaged heap is reported as such and not as a
    // failed call.
    if (!heaps)
        return heaps;
    // A host of its own, so that no fault meant for the operation reaches this call.
    HostDouble fresh;
    fresh.SetAutomationObject(rig.grid.Automation());
    rig.Server().SetHost(fresh.Host());
    long rows = 0;
    HRESULT hr = rig.Replay()->get_RowCount(&rows);
    // Makes the server drop the fresh host before its references are counted and before it goes
    // out of scope. The rig's server has no host afterwards, so further work on it needs SetHost
    // again.
    rig.Server().SetHost(nullptr);
    if (hr != S_OK || rows != rig.grid.LastRow())
        return ::testing::AssertionFailure() << "RowCount afterwards answers " << std::hex << hr << std::dec << ", "
                                             << rows;
    if (fresh.OutstandingReferences() != 0)
        return ::testing::AssertionFailure() << "RowCount afterwards keeps references";
    return ::testing::AssertionSuccess();
}

} // namespace quorlin_test
