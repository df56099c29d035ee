// The recorder under real window messages on the simulated grid's real windows: which steps the
// host gets and which status each message answers, for clicks, keys, sheet switches and in-cell
// edits; nested calls; the code page's part; and a recording that replays into the same grid.
// RecorderTest drives the grid's windows (ClickAt, KeyDown, BeginEdit, CommitEdit...);
// RecorderRoundTrip replays what it recorded.
#include "server/QuorlinObject.h"
#include "support/CodePage.h"
#include "support/GridServer.h"
#include "support/StepText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

using quorlin_test::GridServer;
using quorlin_test::HostDouble;
using quorlin_test::RecordedStep;
using quorlin_sim::SimGrid;
using quorlin_test::StepText;

namespace {

// How the answers divide in the cases below: messages for the grid or an editor get HANDLED, even
// when nothing is recorded; a mouse message whose hit test finds nothing or fails gets DEFAULT; a
// message for another window gets CONTINUE.
const tagTavRecordMsgStatus HANDLED = TAV_REC_MSG_HANDLED;
const tagTavRecordMsgStatus DEFAULT = TAV_REC_MSG_DEFAULT;
const tagTavRecordMsgStatus CONTINUE = TAV_REC_MSG_CONTINUE;
// What a status holds before the call: the server must write every status it answers.
const tagTavRecordMsgStatus kUnwritten = static_cast<tagTavRecordMsgStatus>(0x5A5A);

// Key message lParams as the system builds them: a repeat count of 1; bit 30 the key's previous
// state (set for an auto-repeat and at every release), bit 31 set at a release.
const LPARAM kFirstPress = 1;
const LPARAM kRepeatPress = 1 | (1 << 30);
// Bits 31 and 30 plus a repeat count of 1. Written as unsigned, so that a 64-bit LPARAM keeps its
// upper half zero and is not sign-extended.
const LPARAM kRelease = static_cast<LPARAM>(0xC0000001u);

LPARAM At(POINT client)
{
    // Packs x into the low word and y into the high word, as mouse messages carry them: (3, 2)
    // becomes 0x00020003.
    return MAKELPARAM(client.x, client.y);
}

LONG HandleValue(HWND window)
{
    // Keeps the low 32 bits, which is what the interface has room for. Window handles have no more
    // significant bits, so the recorder can widen the value back to the same handle.
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(window));
}

std::vector<std::string> StepsOf(const HostDouble& host)
{
    std::vector<std::string> steps;
    for (const RecordedStep& step : host.recorded)
        steps.push_back(StepText(step));
    return steps;
}

std::string ClickText(POINT client)
{
    // The step expected when a click can't be put down to a cell or heading of the same sheet: the
    // bare point in the grid's window, with the 1 that steps from a single click end in.
    return "Click [" + std::to_string(client.x) + ", " + std::to_string(client.y) + "] 1";
}

// The windows a message can be meant for.
enum Target {
    kGrid,
    kEditor,    // the grid's in-cell editor
    kNested,    // a window of an EDITCTL class two levels below the grid
    kPane,      // a child of the grid of another class
    kStranger,  // a top-level window of an EDITCTL class
    kNull,
};

// One ProcessMessage call with what it must answer, or one move of the simulated user between
// messages (then only user is set).
struct Act {
    Target target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    tagTavRecordMsgStatus status;
    HRESULT hr;
    bool quiet;  // the grid's members must not be called for it
    // Empty for a message. Play tests this first and, when it is set, ignores the other fields.
    std::function<void(SimGrid&, HostDouble&)> user;
};

Act Send(Target target, UINT message, WPARAM wParam, LPARAM lParam, tagTavRecordMsgStatus status = HANDLED,
         HRESULT hr = S_OK)
{
    return Act{target, message, wParam, lParam, status, hr, false, nullptr};
}
Act Quiet(Act act)
{
    // Works on its own copy, so it can be wrapped round any of the builders, as in
    // Quiet(KillFocus(kGrid)).
    act.quiet = true;
    return act;
}
Act Down(POINT at, HRESULT hr = S_OK)
{
    return Send(kGrid, WM_LBUTTONDOWN, MK_LBUTTON, At(at), HANDLED, hr);
}
Act Up(POINT at, tagTavRecordMsgStatus status = HANDLED, HRESULT hr = S_OK)
{
    // wParam is 0 because it tells which buttons are down after the event, and at a release the
    // left one no longer is.
    return Send(kGrid, WM_LBUTTONUP, 0, At(at), status, hr);
}
Act DoubleClick(POINT at, tagTavRecordMsgStatus status = HANDLED)
{
    return Send(kGrid, WM_LBUTTONDBLCLK, MK_LBUTTON, At(at), status);
}
Act KeyDown(Target target, UINT key, tagTavRecordMsgStatus status = HANDLED)
{
    // Stands for a first press. An auto-repeat has to be written out with Send and kRepeatPress,
    // because the recorder treats the two differently.
    return Send(target, WM_KEYDOWN, key, kFirstPress, status);
}
Act KeyUp(Target target, UINT key, tagTavRecordMsgStatus status = HANDLED)
{
    return Send(target, WM_KEYUP, key, kRelease, status);
}
Act KillFocus(Target target, tagTavRecordMsgStatus status = HANDLED, HRESULT hr = S_OK)
{
    return Send(target, WM_KILLFOCUS, 0, 0, status, hr);
}

Act User(std::function<void(SimGrid&, HostDouble&)> user)
{
    // The message fields are placeholders that Play doesn't read for such an act.
    Act act{kGrid, 0, 0, 0, HANDLED, S_OK, false, nullptr};
    act.user = std::move(user);
    return act;
}
Act SetActive(int row, int col)
{
    return User([=](SimGrid& grid, HostDouble&) { grid.SetActive(row, col); });
}
Act SwitchSheet(int sheet)
{
    return User([=](SimGrid& grid, HostDouble&) { grid.SwitchSheet(sheet); });
}
Act BeginEdit(const wchar_t* text)
{
    // The act runs later, when Play reaches it, so the arguments are captured by value. For text
    // that is just the pointer, so it must be a literal or something else that lives as long as
    // the case.
    return User([=](SimGrid& grid, HostDouble&) { grid.BeginEdit(text); });
}
// Characters as the keyboard brings them to the open editor, a real edit control.
Act Type(const wchar_t* text)
{
    // Editor() is asked when the act runs, since the editor window comes with BeginEdit and is not
    // there when the table is built. The characters go to it directly and pass no recorder.
    return User([=](SimGrid& grid, HostDouble&) {
        for (const wchar_t* ch = text; *ch; ++ch)
            SendMessageW(grid.Editor(), WM_CHAR, *ch, 1);
    });
}
Act CommitEdit()
{
    return User([](SimGrid& grid, HostDouble&) { grid.CommitEdit(); });
}
Act FailNext(const char* call, HRESULT hr, int nth = 1)
{
    // Being an act, the fault is armed at its place in the sequence, so calls made by earlier
    // messages don't use it up.
    return User([=](SimGrid&, HostDouble& host) { host.FailCall(call, hr, nth); });
}

struct Case {
    const char* what;
    std::vector<Act> acts;
    std::vector<std::string> steps;
    int windowAsks = 1;  // GetWindow calls: the first answer that names a window is kept
};

// A server object of its own on the fixture's grid, attached to a host of its own that serves the
// grid as GridServer's host does: no recorder state and no host fault outlives its case.
class Session {
public:
    explicit Session(SimGrid& grid)
    {
        // A new object starts without a reference. The query for identity_ takes the first one,
        // and it must come before SetHost, where a passing AddRef and Release would otherwise
        // destroy the server.
        auto* server = new CComObject<CQuorlin>();
        server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity_));
        identity_->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&recorder));
        host.window = grid.Window();
        host.SetAutomationObject(grid.Automation());
        // Comes after the host has its window and its automation object, so that the server finds
        // both when it is attached.
        server->SetHost(host.Host());
        // Drops the calls made while attaching, so Run counts the GetWindow calls of the case's
        // own messages alone.
        host.log.clear();
    }
    // The server goes; the host must have got every reference back.
    void End()
    {
        // Both references must go before the count is compared, because the server keeps the
        // host's interfaces as long as it lives.
        recorder.Release();
        identity_.Release();
        EXPECT_EQ(0, host.OutstandingReferences());
    }

    // Declared first and so destroyed last: recorder and identity_ let go of the server while the
    // host still exists, even when a case ends without calling End.
    HostDouble host;
    CComPtr<ITavCustomRecord> recorder;

private:
    CComPtr<IUnknown> identity_;
};

// Answers 0 on failure, which also happens when the name is already registered in this process.
ATOM RegisterPlainClass(const wchar_t* name)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    return RegisterClassExW(&wc);
}

// Plays tables of acts against the recorder. For each case Run puts the grid back to a known
// state, makes a new Session, lets Play send the messages and move the simulated user in turn, and
// then compares the steps the host received. ProcessMessage is called directly, so the grid's
// window does not see these messages; a case must therefore move the active cell or switch the
// sheet itself.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the classes are registered once for all tests of the fixture; a second
        // registration under the same name would fail.
        static const bool registered =
            RegisterPlainClass(L"QuorlinTestPane") && RegisterPlainClass(L"QuorlinTestEDITCTL");
        ASSERT_TRUE(registered);
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        pane_ = CreateWindowExW(0, L"QuorlinTestPane", L"", WS_CHILD, 0, 0, 10, 10, gs.grid.Window(), nullptr,
                                instance, nullptr);
        // A child of the pane and not of the grid, which puts it two levels below the grid. The
        // recorder must look at more than the direct parent to find that it belongs there.
        nested_ = CreateWindowExW(0, L"QuorlinTestEDITCTL", L"", WS_CHILD, 0, 0, 5, 5, pane_, nullptr, instance,
                                  nullptr);
        // Never shown and never activated: without a window manager, Wine stalls for seconds when it
        // destroys a top-level window that was activated.
        stranger_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, L"QuorlinTestEDITCTL", L"", WS_POPUP, 0, 0,
                                    5, 5, nullptr, nullptr, instance, nullptr);
        ASSERT_TRUE(pane_ && nested_ && stranger_);
    }
    void TearDown() override
    {
        DestroyWindow(stranger_);
        // Takes nested_ with it, as Windows destroys child windows along with their parent. It is
        // done before gs lets go of the grid, whose window is the pane's parent.
        DestroyWindow(pane_);
        gs.Release();
        EXPECT_EQ(0, gs.host.OutstandingReferences());
    }

    HWND WindowOf(Target target) const
    {
        switch (target) {
        case kGrid: return gs.grid.Window();
        // Asked anew each time, since the editor changes with the state of the grid.
        case kEditor: return gs.grid.Editor();
        case kNested: return nested_;
        case kPane: return pane_;
        case kStranger: return stranger_;
        case kNull: break;
        }
        return nullptr;
    }

    // The grid as every case finds it.
    void ResetGrid()
    {
        SimGrid& grid = gs.grid;
        // An edit left open by the case before is dropped first, so that its text can't get into a
        // cell when the sheet or the active cell changes.
        grid.CancelEdit();
        grid.SwitchSheet(1);
        grid.ScrollTo(1, 1);
        grid.SetActive(1, 1);
        // Comes last, so the calls made by the reset itself are gone from the list.
        grid.calls.clear();
    }

    void Play(const std::vector<Act>& acts, ITavCustomRecord* recorder, HostDouble& host)
    {
        for (size_t k = 0; k < acts.size(); ++k) {
            const Act& act = acts[k];
            if (act.user) {
                act.user(gs.grid, host);
                continue;
            }
            SCOPED_TRACE("message " + std::to_string(k));
            // Noted before the message, so a quiet act can be checked: the list must be as long
            // afterwards. Only the number is compared, so the list must not be cleared in between.
            const size_t gridCalls = gs.grid.calls.size();
            // Reset for each message; otherwise the answer to the one before could pass for the
            // answer to this one.
            tagTavRecordMsgStatus status = kUnwritten;
            EXPECT_EQ(act.hr, recorder->ProcessMessage(HandleValue(WindowOf(act.target)), act.message, act.wParam,
                                                       act.lParam, &status));
            EXPECT_EQ(act.status, status);
            if (act.quiet) {
                EXPECT_EQ(gridCalls, gs.grid.calls.size());
            }
        }
    }

    void Run(const char* what, const std::vector<Act>& acts, const std::vector<std::string>& steps,
             int windowAsks = 1)
    {
        SCOPED_TRACE(what);
        ResetGrid();
        Session session(gs.grid);
        Play(acts, session.recorder, session.host);
        EXPECT_EQ(steps, StepsOf(session.host));
        for (const RecordedStep& step : session.host.recorded) {
            EXPECT_EQ(VT_ARRAY, step.argsType);
            EXPECT_EQ(2, step.dims);
        }
        const auto calls = session.host.Calls();
        // Shows that the window is asked for once and then remembered: the default of 1 holds
        // however many messages a case sends.
        EXPECT_EQ(windowAsks, std::count(calls.begin(), calls.end(), "GetWindow"));
        session.End();
    }

    GridServer gs;  // its grid serves every case; each case records with a server of its own
    HWND pane_ = nullptr;
    HWND nested_ = nullptr;
    HWND stranger_ = nullptr;
};

TEST_F(RecorderTest, MessagesBecomeStepsAndStatuses)
{
    // Only the read-only view of the grid is needed here; the acts get the changeable one from
    // Play.
    const SimGrid& g = gs.grid;
    ResetGrid();  // the points below are taken at the scroll position every case starts from
    const POINT c32 = g.CellCenter(3, 2), c44 = g.CellCenter(4, 4), c51 = g.CellCenter(5, 1);
    const POINT row7 = g.RowHeadingPoint(7), col4 = g.ColumnHeadingPoint(4), corner = g.CornerPoint();
    const POINT outside = g.OutsidePoint();

    // Most rows follow one pattern: a press notes the sheet, the user moves, the release decides.
    // In the row with another sheet, the press notes sheet 1 and the release finds 2, so a plain
    // click is recorded and the button still counts as down. The next release finds sheet 2 again
    // and records SelectCell [4, 4]; that clears the button, so the third records nothing. In the
    // row with a failed text read, the quiet second loss of focus proves that no edit is pending
    // any more.
    const Case cases[] = {
        {"press and release on cell (3, 2)", {Down(c32), SetActive(3, 2), Up(c32)}, {"SelectCell [3, 2] 1"}},
        {"a double click: the release after it records nothing more",
         {Down(c32), SetActive(3, 2), Up(c32), DoubleClick(c32), Up(c32)},
         {"SelectCell [3, 2] 1", "ActivateCell [3, 2] 5"}},
        {"row heading 7", {Down(row7), SetActive(7, 1), Up(row7)}, {"SelectRow [7] 1"}},
        {"column heading 4", {Down(col4), SetActive(1, 4), Up(col4)}, {"SelectColumn [4] 1"}},
        {"the corner is column 0", {Down(corner), Up(corner)}, {"SelectColumn [0] 1"}},
        {"outside every cell and heading", {Down(outside), Up(outside, DEFAULT)}, {}},
        {"double clicks on headings and outside",
         {DoubleClick(row7), DoubleClick(col4), DoubleClick(outside, DEFAULT)},
         {"ActivateRow [7] 5", "ActivateColumn [4] 5"}},
        {"a release on another sheet is a plain click; the button stays down for the next release",
         {Down(c32), SwitchSheet(2), Up(c32), Up(c44), Up(c44)},
         {ClickText(c32), "SelectCell [4, 4] 1"}},
        {"a release before any press (recording began with the button held) only notes the sheet",
         {Up(c32), Up(c44)},
         {}},
        {"a failed sheet read at a press keeps the sheet noted before; at a release it still clicks",
         {SwitchSheet(2), Down(c32), Up(c32), FailNext("GetProperty", E_FAIL), Down(c44, E_FAIL), Up(c44), Down(c51),
          FailNext("GetProperty", E_FAIL), Up(c51)},
         {"SelectCell [3, 2] 1", "SelectCell [4, 4] 1", "SelectCell [5, 1] 1"}},
        {"a refused record call answers its failure and leaves the status",
         {FailNext("RecordOperation", E_ACCESSDENIED), Down(c32), Up(c32, HANDLED, E_ACCESSDENIED), Down(c44),
          Up(c44)},
         {"SelectCell [4, 4] 1"}},
        {"a failed hit test records nothing",
         {FailNext("InvokeMethod", DISP_E_EXCEPTION), Down(c32), Up(c32, DEFAULT, DISP_E_EXCEPTION)}, {}},
        {"an arrow key that moves the cell; a key that leaves it",
         {SetActive(2, 2), KeyDown(kGrid, VK_DOWN), SetActive(3, 2), KeyUp(kGrid, VK_DOWN),
          KeyDown(kGrid, VK_CONTROL), KeyUp(kGrid, VK_CONTROL)},
         {"SelectCell [3, 2] 0"}},
        {"an auto-repeat keeps the cell of the first press",
         {SetActive(2, 2), KeyDown(kGrid, VK_DOWN), SetActive(3, 2),
          Quiet(Send(kGrid, WM_KEYDOWN, VK_DOWN, kRepeatPress)), KeyUp(kGrid, VK_DOWN)},
         {"SelectCell [3, 2] 0"}},
        {"typing abc into (5, 1) through the editor, committed when the editor loses the focus",
         {SetActive(5, 1), KeyDown(kGrid, 'A'), BeginEdit(L"a"), KeyUp(kEditor, 'A'), KeyDown(kEditor, 'B'),
          KeyUp(kEditor, 'B'), KeyDown(kEditor, 'C'), KeyUp(kEditor, 'C'), Type(L"bc"), CommitEdit(),
          KillFocus(kEditor), Quiet(KillFocus(kGrid))},
         {"SetCellData [5, 1, 'abc'] 0"}},
        {"a right-button press in the editor, committed when the grid loses the focus",
         {SetActive(4, 3), BeginEdit(L"xyz"), Send(kEditor, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(4, 4)),
          Send(kEditor, WM_RBUTTONUP, 0, MAKELPARAM(4, 4)), CommitEdit(), KillFocus(kGrid)},
         {"SetCellData [4, 3, 'xyz'] 0"}},
        {"other editor messages make no edit",
         {SetActive(2, 4), BeginEdit(L"no"), Quiet(Send(kEditor, WM_CHAR, 'n', 1)),
          Quiet(Send(kEditor, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4))),
          Quiet(Send(kEditor, WM_MOUSEMOVE, 0, MAKELPARAM(5, 4))), CommitEdit(), Quiet(KillFocus(kEditor))},
         {}},
        {"other grid messages do nothing",
         {Quiet(Send(kGrid, WM_MOUSEMOVE, 0, At(c32))), Quiet(Send(kGrid, WM_RBUTTONDOWN, MK_RBUTTON, At(c32))),
          Quiet(Send(kGrid, WM_CHAR, 'q', 1)), Quiet(KillFocus(kGrid))},
         {}},
        {"a failed text read still ends the pending edit",
         {SetActive(5, 1), BeginEdit(L"lost"), KeyDown(kEditor, 'X'), FailNext("GetProperty", E_FAIL, 3),
          CommitEdit(), KillFocus(kEditor, HANDLED, E_FAIL), Quiet(KillFocus(kEditor))},
         {}},
        {"an EDITCTL window deeper below the grid is an editor too",
         {SetActive(6, 6), KeyDown(kNested, 'Q'), BeginEdit(L"deep"), CommitEdit(), KillFocus(kNested)},
         {"SetCellData [6, 6, 'deep'] 0"}},
        {"a descendant of another class goes on, and leaves a pending edit alone",
         {SetActive(2, 5), BeginEdit(L"p"), KeyDown(kEditor, 'P'), Quiet(Send(kPane, WM_LBUTTONDOWN, 0, 0, CONTINUE)),
          Quiet(KeyUp(kPane, 'P', CONTINUE)), Quiet(KillFocus(kPane, CONTINUE)), CommitEdit(), KillFocus(kEditor)},
         {"SetCellData [2, 5, 'p'] 0"}},
        {"a top-level window of an EDITCTL class goes on",
         {Quiet(Send(kStranger, WM_LBUTTONDOWN, 0, 0, CONTINUE)), Quiet(KeyDown(kStranger, 'S', CONTINUE)),
          Quiet(KillFocus(kStranger, CONTINUE))},
         {}},
        {"a null window fails",
         {Quiet(Send(kNull, WM_LBUTTONDOWN, MK_LBUTTON, At(c32), HANDLED, E_FAIL)),
          Quiet(Send(kNull, WM_KILLFOCUS, 0, 0, HANDLED, E_FAIL))},
         {},
         0},
        {"without a control window everything goes on; the window named later is kept",
         {User([](SimGrid&, HostDouble& host) { host.window = nullptr; }),
          Quiet(Send(kGrid, WM_LBUTTONDOWN, MK_LBUTTON, At(c32), CONTINUE)),
          Quiet(KeyDown(kEditor, 'A', CONTINUE)), Quiet(KillFocus(kGrid, CONTINUE)),
          User([](SimGrid& grid, HostDouble& host) { host.window = grid.Window(); }), Down(c32),
          User([](SimGrid&, HostDouble& host) { host.window = nullptr; }), Up(c32)},
         {"SelectCell [3, 2] 1"},
         4},
    };
    // The row without a control window expects 4 asks: three messages get null and ask again, the
    // fourth gets the grid's window and keeps it, so the release is served although the host names
    // none by then. The null-window row expects 0, as that argument is refused before the host is
    // asked.
    for (const Case& c : cases)
        Run(c.what, c.acts, c.steps, c.windowAsks);
}

TEST_F(RecorderTest, ANestedCallIsTurnedAwayAndTheNextOuterCallIsServed)
{
    ResetGrid();
    const POINT c32 = gs.grid.CellCenter(3, 2), c44 = gs.grid.CellCenter(4, 4);
    Session session(gs.grid);
    // Borrowed, so the lambda below can call back into the recorder; session holds the reference.
    ITavCustomRecord* recorder = session.recorder;
    int nested = 0;
    HRESULT innerResult = E_UNEXPECTED;
    tagTavRecordMsgStatus innerStatus = kUnwritten;
    size_t innerGridCalls = 0;
    // Runs while the recorder is still inside its call to the host, so the ProcessMessage made
    // here enters the same object a second time.
    session.host.onRecord = [&]() -> HRESULT {
        // Only the first recorded step tries the nested call. The later double click records a
        // step too and would otherwise start another one.
        if (nested++)
            return S_OK;
        const size_t before = gs.grid.calls.size();
        // A double click that, served, would record a step of its own.
        innerResult = recorder->ProcessMessage(HandleValue(gs.grid.Window()), WM_LBUTTONDBLCLK, MK_LBUTTON, At(c44),
                                               &innerStatus);
        innerGridCalls = gs.grid.calls.size() - before;
        return S_OK;
    };
    Play({Down(c32), Up(c32), DoubleClick(c44)}, recorder, session.host);
    // The inner call is answered as handled but does no work: it makes no grid call and adds no
    // step. The ActivateCell step of the later, outer double click shows that the recorder takes
    // messages again.
    EXPECT_EQ(S_OK, innerResult);
    EXPECT_EQ(HANDLED, innerStatus);
    EXPECT_EQ(0u, innerGridCalls);
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 1", "ActivateCell [4, 4] 5"}), StepsOf(session.host));
    session.End();
}

// The interface passes the window as a LONG. 64-bit Windows keeps window handles to 32 significant
// bits and sign-extends them, so a handle above 0x7FFFFFFF arrives as a negative LONG and must
// widen to the very handle the host names for the grid.
#ifdef _WIN64
const HWND kHighWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0xFFFFFFFF8000ABCEull));
#else
const HWND kHighWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x8000ABCEul));
#endif
// As a LONG this is -2147439666. Widened with its sign it becomes 0xFFFFFFFF8000ABCE on 64-bit
// Windows, the handle above; widened with zeros it would be another handle and the message would
// be turned away.
const LONG kHighHandle = static_cast<LONG>(0x8000ABCEul);

TEST_F(RecorderTest, TheWindowArgumentWidensToTheHandleTheHostNames)
{
    const struct {
        const char* what;
        HWND control;  // what the host answers for the grid's window
        LONG lhWnd;    // what the host passes with each message
    } cases[] = {
        {"a handle above 0x7FFFFFFF", kHighWindow, kHighHandle},
        {"the real grid's window", gs.grid.Window(), HandleValue(gs.grid.Window())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetGrid();
        Session session(gs.grid);
        // Replaced after the session is attached, which is early enough because the recorder asks
        // for the window at its first message. The high handle belongs to no real window;
        // comparing it is enough for a message meant for the grid itself.
        session.host.window = c.control;
        gs.grid.SetActive(2, 2);
        tagTavRecordMsgStatus status = kUnwritten;
        EXPECT_EQ(S_OK, session.recorder->ProcessMessage(c.lhWnd, WM_KEYDOWN, VK_DOWN, kFirstPress, &status));
        EXPECT_EQ(HANDLED, status);
        // The key release compares the active cell with the (2, 2) noted at the press and records
        // the move to (3, 2). Had the handle not matched, the status would be CONTINUE and the
        // list of steps empty.
        gs.grid.SetActive(3, 2);
        status = kUnwritten;
        EXPECT_EQ(S_OK, session.recorder->ProcessMessage(c.lhWnd, WM_KEYUP, VK_DOWN, kRelease, &status));
        EXPECT_EQ(HANDLED, status);
        EXPECT_EQ(std::vector<std::string>{"SelectCell [3, 2] 0"}, StepsOf(session.host));
        session.End();
    }
}

// Which code page this run has: each test entry names the size it expects, the plain run 1 and the
// multi-byte run (under a Japanese locale) 2.
TEST_F(RecorderTest, TheRunHasTheCodePageItWasStartedFor)
{
    const int size = quorlin_test::AnsiMaxCharSize();
    std::printf("GetCPInfo(CP_ACP) MaxCharSize %d (ANSI code page %u)\n", size, GetACP());
    RecordProperty("MaxCharSize", size);
    // A 0 means that the run did not say what it expects. The test stops there, as a comparison
    // with 0 would tell nothing.
    ASSERT_NE(0, quorlin_test::ExpectedAnsiMaxCharSize()) << "the run names no QUORLIN_ANSI_MAX_CHAR_SIZE";
    EXPECT_EQ(quorlin_test::ExpectedAnsiMaxCharSize(), size);
    // The server works out for itself whether the code page is multi-byte and must agree with the
    // size measured here.
    EXPECT_EQ(size > 1, gs.server->IsMultiByteCodePage() != FALSE);
}

// On a multi-byte system more messages note the active cell; the next key release compares with it.
TEST_F(RecorderTest, WhatNotesTheActiveCellFollowsTheCodePage)
{
    const bool multiByte = quorlin_test::AnsiMaxCharSize() > 1;
    ResetGrid();
    const POINT c32 = gs.grid.CellCenter(3, 2);
    // In the first row the Ctrl press notes (2, 2) and the click makes (3, 2) active. A multi-byte
    // run notes (3, 2) at the mouse release, so the Ctrl release sees no change. A single-byte run
    // still compares with (2, 2) and records a second SelectCell. The second row gives the same
    // steps in both runs, because a release on another sheet notes nothing.
    const struct {
        const char* what;
        std::vector<Act> acts;
        std::vector<std::string> singleByteSteps;
        std::vector<std::string> multiByteSteps;
    } cases[] = {
        {"a release on a cell notes the cell then active",
         {SetActive(2, 2), KeyDown(kGrid, VK_CONTROL), Down(c32), SetActive(3, 2), Up(c32), KeyUp(kGrid, VK_CONTROL)},
         {"SelectCell [3, 2] 1", "SelectCell [3, 2] 0"},
         {"SelectCell [3, 2] 1"}},
        {"a release that found another sheet notes nothing",
         {SetActive(2, 2), KeyDown(kGrid, VK_CONTROL), Down(c32), SwitchSheet(2), SetActive(3, 2), Up(c32),
          KeyUp(kGrid, VK_CONTROL)},
         {ClickText(c32), "SelectCell [3, 2] 0"},
         {ClickText(c32), "SelectCell [3, 2] 0"}},
        {"a key release that records notes its cell",
         {SetActive(2, 2), KeyDown(kGrid, VK_DOWN), SetActive(3, 2), KeyUp(kGrid, VK_DOWN), KeyUp(kGrid, VK_DOWN)},
         {"SelectCell [3, 2] 0", "SelectCell [3, 2] 0"},
         {"SelectCell [3, 2] 0"}},
        {"a key in the editor notes the cell then active",
         {SetActive(2, 2), KeyDown(kGrid, VK_F2), SetActive(4, 4), BeginEdit(L"e"), KeyDown(kEditor, 'E'),
          CommitEdit(), KillFocus(kEditor), KeyUp(kGrid, VK_RETURN)},
         {"SetCellData [4, 4, 'e'] 0", "SelectCell [4, 4] 0"},
         {"SetCellData [4, 4, 'e'] 0"}},
        {"a right-button release in the editor notes the cell then active",
         {SetActive(2, 2), KeyDown(kGrid, VK_F2), SetActive(5, 5), Send(kEditor, WM_RBUTTONUP, 0, MAKELPARAM(3, 3)),
          KeyUp(kGrid, VK_F2)},
         {"SelectCell [5, 5] 0"},
         {}},
    };
    std::printf("expecting the %s-byte behaviour\n", multiByte ? "multi" : "single");
    // Both lists are kept side by side, and the code page of the run picks the one that applies.
    for (const auto& c : cases)
        Run(c.what, c.acts, multiByte ? c.multiByteSteps : c.singleByteSteps);
}

// Hands every message sent on this thread to the recorder before the window procedure sees it, the
// way the host's hook does.
class RecordingHook {
public:
    explicit RecordingHook(ITavCustomRecord* recorder)
    {
        // Set before the hook goes in, so the first message already finds it. It is static because
        // Windows gives the hook procedure no pointer of ours, so there can be one RecordingHook
        // at a time.
        recorder_ = recorder;
        // Covers this thread alone, which is why no module handle is needed. This kind of hook
        // sees messages that are sent, not those that are posted.
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, Proc, nullptr, GetCurrentThreadId());
    }
    ~RecordingHook()
    {
        if (hook_)
            UnhookWindowsHookEx(hook_);
        recorder_ = nullptr;
    }
    // A copy would remove the same hook a second time and clear the recorder under the first.
    RecordingHook(const RecordingHook&) = delete;
    RecordingHook& operator=(const RecordingHook&) = delete;

    bool Installed() const { return hook_ != nullptr; }
    // Collected here instead of being checked inside the hook procedure, and still readable after
    // the hook is gone. Being static, it must be cleared before a recording starts.
    static std::vector<std::string> failures;  // messages whose ProcessMessage failed

private:
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HC_ACTION && recorder_) {
            const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
            tagTavRecordMsgStatus status = kUnwritten;
            const HRESULT hr =
                recorder_->ProcessMessage(HandleValue(sent->hwnd), sent->message, sent->wParam, sent->lParam, &status);
            if (FAILED(hr))
                failures.push_back("message " + std::to_string(sent->message) + ": " + std::to_string(hr));
        }
        // Passed on whatever the recorder answered. The window then gets the message itself, so
        // the grid does its normal work after the recorder has looked.
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // Borrowed without a reference, so the recorder's owner must outlive the hook.
    static ITavCustomRecord* recorder_;
    HHOOK hook_ = nullptr;
};
ITavCustomRecord* RecordingHook::recorder_ = nullptr;
std::vector<std::string> RecordingHook::failures;

void StartState(SimGrid& grid)
{
    // Both grids have to start alike, or the replay can't end in the same state. The 7 matters for
    // the steps as well: 42 typed after it makes the recorded text 742.
    grid.SetText(3, 2, L"start");
    grid.SetText(6, 4, L"7");
}

// The simulated user's hand: real messages, sent where the system would send them.
void ClickAt(SimGrid& grid, POINT client, bool doubleClick = false)
{
    // Changes the function's own copy of the point, since OnScreenMouse takes screen coordinates.
    ClientToScreen(grid.Window(), &client);
    grid.OnScreenMouse(client.x, client.y, 0, doubleClick);
}
void Press(UINT key, const wchar_t* text = L"")
{
    // The focus is asked for before every message, because it can move in the middle of a key: a
    // press on the grid may open the editor, and the characters and the release then belong there.
    SendMessageW(GetFocus(), WM_KEYDOWN, key, kFirstPress);
    for (const wchar_t* ch = text; *ch; ++ch)
        SendMessageW(GetFocus(), WM_CHAR, *ch, 1);
    SendMessageW(GetFocus(), WM_KEYUP, key, kRelease);
}
void TypeKeys(const wchar_t* text)
{
    for (const wchar_t* ch = text; *ch; ++ch) {
        // One character as a string of its own, for Press to send between press and release. For
        // letters and digits the key code is the upper-case character, so h is sent as key H;
        // other characters would get a wrong code.
        const wchar_t typed[] = {*ch, 0};
        Press(static_cast<UINT>(towupper(*ch)), typed);
    }
}

HRESULT ReplayStep(GridServer& player, const RecordedStep& step)
{
    CComPtr<ITavCustTableReplay> replay = player.Replay();
    const std::wstring& name = step.method;
    const std::vector<CComVariant>& a = step.args;
    // The button is left at 0, as the step's arguments carry only the position. at() throws when a
    // step has too few arguments, which fails the test instead of reading past the end.
    if (name == L"SelectCell")
        return replay->SelectCell(a.at(0), a.at(1), 0);
    if (name == L"ActivateCell")
        return replay->ActivateCell(a.at(0), a.at(1), 0);
    if (name == L"SelectRow")
        return replay->SelectRow(a.at(0), 0);
    if (name == L"ActivateRow")
        return replay->ActivateRow(a.at(0), 0);
    if (name == L"SelectColumn")
        return replay->SelectColumn(a.at(0), 0);
    if (name == L"ActivateColumn")
        return replay->ActivateColumn(a.at(0), 0);
    if (name == L"SetCellData")
        return replay->SetCellData(a.at(0), a.at(1), a.at(2).bstrVal);
    if (name == L"Click") {
        // The host replays a plain click itself, at the recorded point of the grid's window.
        RECT rect;
        GetWindowRect(player.grid.Window(), &rect);
        CComPtr<IUnknown> service;
        CComPtr<ITavHostInput> input;
        HRESULT hr = player.host.Host()->GetService(IID_ITavHostInput, &service);
        // The service arrives as a bare IUnknown, so the input interface is asked for in a second
        // step. Whichever of the two fails is what the step answers.
        if (SUCCEEDED(hr))
            hr = service->QueryInterface(IID_ITavHostInput, reinterpret_cast<void**>(&input));
        return FAILED(hr) ? hr : input->MouseClick(rect.left + a.at(0).lVal, rect.top + a.at(1).lVal, 0);
    }
    // A method name not known here fails the step, so a new kind of step can't go unnoticed.
    return E_UNEXPECTED;
}

TEST(RecorderRoundTrip, AUsersWorkReplaysIntoTheSameGrid)
{
    GridServer recording;
    SimGrid& grid = recording.grid;
    StartState(grid);
    const POINT tab2 = grid.SheetTabPoint(2);
    {
        // The block ends the hook before the replay, so messages sent to the second grid are not
        // recorded as well.
        RecordingHook hook(recording.Recorder());
        ASSERT_TRUE(hook.Installed());
        RecordingHook::failures.clear();
        ClickAt(grid, grid.CellCenter(3, 2));
        Press(VK_DOWN);
        Press(VK_RIGHT);
        // The arrows have moved from (3, 2) to (4, 3), so the text goes there. Return commits it
        // and adds no selection step of its own.
        TypeKeys(L"hello");
        Press(VK_RETURN);
        // Gives two steps, the SelectCell of the first click and the ActivateCell of the second.
        // The cell opens with its old text, so the digits typed next are added to the 7.
        ClickAt(grid, grid.CellCenter(6, 4), true);
        TypeKeys(L"42");
        ClickAt(grid, grid.RowHeadingPoint(8));  // ends the edit
        ClickAt(grid, grid.ColumnHeadingPoint(5));
        // The sheet changes between press and release, so this is recorded as a plain click at the
        // tab's point. The steps after it replay correctly only if that click switches the sheet
        // in the player too.
        ClickAt(grid, tab2);
        ClickAt(grid, grid.CellCenter(2, 3));
        TypeKeys(L"abc");
        Press(VK_RETURN);
        // Goes from (2, 3) to (1, 3), which also shows that Return left the active cell where it
        // was.
        Press(VK_UP);
        EXPECT_EQ(std::vector<std::string>{}, RecordingHook::failures);
    }
    std::vector<std::string> steps = StepsOf(recording.host);
    std::printf("recorded steps:\n");
    for (const std::string& step : steps)
        std::printf("  %s\n", step.c_str());
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 1", "SelectCell [4, 2] 0", "SelectCell [4, 3] 0",
                                        "SetCellData [4, 3, 'hello'] 0", "SelectCell [6, 4] 1",
                                        "ActivateCell [6, 4] 5", "SetCellData [6, 4, '742'] 0", "SelectRow [8] 1",
                                        "SelectColumn [5] 1", ClickText(tab2), "SelectCell [2, 3] 1",
                                        "SetCellData [2, 3, 'abc'] 0", "SelectCell [1, 3] 0"}),
              steps);

    GridServer player;
    StartState(player.grid);
    // Makes the comparison at the end mean something: the recorded work did change the grid, so a
    // replay that did nothing could not pass.
    ASSERT_NE(grid.State(), player.grid.State());
    // The steps must run in the recorded order, as later ones build on the sheet and cells that
    // earlier ones leave behind.
    for (const RecordedStep& step : recording.host.recorded) {
        SCOPED_TRACE(StepText(step));
        EXPECT_EQ(S_OK, ReplayStep(player, step));
    }
    EXPECT_EQ(grid.State(), player.grid.State());
    EXPECT_TRUE(player.host.errors.empty());
    for (const RecordedStep& report : player.host.reported)
        EXPECT_EQ(TAV_REPLAY_SUCCEEDED, report.value) << StepText(report);

    // Both servers must let go before the references are counted; the hosts themselves live on
    // until the end of the test.
    recording.Release();
    player.Release();
    EXPECT_EQ(0, recording.host.OutstandingReferences());
    EXPECT_EQ(0, player.host.OutstandingReferences());
}

} // namespace
