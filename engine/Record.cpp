#include "engine/Record.h"

#include "engine/Console.h"
#include "engine/Replay.h"

#include <stdexcept>

namespace quorlin_host {

// Every kind of step the server records: clicks on a cell, a row heading and a column heading, a
// double click, a sheet switch, typing into cells (a quote among the characters), and arrow keys.
const wchar_t kBuiltInUserName[] = L"the built-in user";
const wchar_t kBuiltInUser[] = LR"(ClickCell 3 2
DoubleClickCell 4 3
ClickRowHeading 7
ClickColumnHeading 4
ClickSheetTab 2
ClickCell 2 2
TypeText "say ""hi"""
PressKey Enter
ClickSheetTab 1
ClickCell 5 1
TypeText "Total"
PressKey Enter
PressKey Right
TypeText "425"
PressKey Enter
PressKey Down
)";

namespace {

struct Key {
    const wchar_t* name;
    WORD code;
};
const Key kKeys[] = {{L"Up", VK_UP},        {L"Down", VK_DOWN},     {L"Left", VK_LEFT}, {L"Right", VK_RIGHT},
                     {L"Enter", VK_RETURN}, {L"Escape", VK_ESCAPE}, {L"F2", VK_F2}};

// Positions come from the grid as it is when the action is played (it may have scrolled); one off
// the grid throws std::out_of_range.
typedef HRESULT (*Act)(Rig& rig, const Line& action);

HRESULT ClickAt(Rig& rig, POINT client, bool doubleClick)
{
    if (!ClientToScreen(rig.Grid().Window(), &client))
        return HRESULT_FROM_WIN32(GetLastError());
    return rig.TheHost().Input().Click(client, 0, doubleClick);
}

long Arg(const Line& action, size_t k)
{
    return action.values[k].number;
}

HRESULT ClickCell(Rig& s, const Line& a)
{
    return ClickAt(s, s.Grid().CellCenter(Arg(a, 0), Arg(a, 1)), false);
}

HRESULT DoubleClickCell(Rig& s, const Line& a)
{
    return ClickAt(s, s.Grid().CellCenter(Arg(a, 0), Arg(a, 1)), true);
}

HRESULT ClickRowHeading(Rig& s, const Line& a)
{
    return ClickAt(s, s.Grid().RowHeadingPoint(Arg(a, 0)), false);
}

HRESULT ClickColumnHeading(Rig& s, const Line& a)
{
    return ClickAt(s, s.Grid().ColumnHeadingPoint(Arg(a, 0)), false);
}

HRESULT ClickSheetTab(Rig& s, const Line& a)
{
    return ClickAt(s, s.Grid().SheetTabPoint(Arg(a, 0)), false);
}

HRESULT PressKey(Rig& s, const Line& a)
{
    for (const Key& key : kKeys)
        if (a.values[0].text == key.name)
            return s.TheHost().Input().PressKey(key.code);
    return E_INVALIDARG;
}

HRESULT TypeText(Rig& s, const Line& a)
{
    return s.TheHost().Input().Type(a.values[0].text);
}

struct Action {
    Form form;
    Act act;
};

std::vector<const wchar_t*> KeyNames()
{
    std::vector<const wchar_t*> names;
    for (const Key& key : kKeys)
        names.push_back(key.name);
    return names;
}

const std::vector<Action>& Actions()
{
    const Param row = {L"row", ParamKind::Number, {}};
    const Param col = {L"col", ParamKind::Number, {}};
    static const std::vector<Action> actions = {
        {{L"ClickCell", {row, col}, 2}, ClickCell},
        {{L"DoubleClickCell", {row, col}, 2}, DoubleClickCell},
        {{L"ClickRowHeading", {row}, 1}, ClickRowHeading},
        {{L"ClickColumnHeading", {col}, 1}, ClickColumnHeading},
        {{L"ClickSheetTab", {{L"sheet", ParamKind::Number, {}}}, 1}, ClickSheetTab},
        {{L"PressKey", {{L"key", ParamKind::Word, KeyNames()}}, 1}, PressKey},
        {{L"TypeText", {{L"text", ParamKind::Text, {}}}, 1}, TypeText},
    };
    return actions;
}

// Hands the grid's messages to the server as the thread takes them: posted ones (mouse, keys) as
// they leave the queue, sent ones (focus changes) before the window procedure runs.
class MessageTap {
public:
    MessageTap(HWND grid, ITavCustomRecord* recorder) : grid_(grid), recorder_(recorder)
    {
        current_ = this;
        getMessage_ = SetWindowsHookExW(WH_GETMESSAGE, OnGetMessage, nullptr, GetCurrentThreadId());
        callWndProc_ = SetWindowsHookExW(WH_CALLWNDPROC, OnCallWndProc, nullptr, GetCurrentThreadId());
        if (!getMessage_ || !callWndProc_) {
            const DWORD error = GetLastError();
            Unhook();
            throw HostError(kExitSystem, L"cannot hook the grid's messages: " + ErrorText(error));
        }
    }
    ~MessageTap() { Unhook(); }
    MessageTap(const MessageTap&) = delete;
    MessageTap& operator=(const MessageTap&) = delete;

    size_t failures = 0;
    std::wstring firstFailure;

private:
    void Unhook()
    {
        if (getMessage_)
            UnhookWindowsHookEx(getMessage_);
        if (callWndProc_)
            UnhookWindowsHookEx(callWndProc_);
        getMessage_ = callWndProc_ = nullptr;
        current_ = nullptr;
    }

    // A message only peeked at comes again when it is taken.
    static LRESULT CALLBACK OnGetMessage(int code, WPARAM removal, LPARAM lParam)
    {
        if (code == HC_ACTION && removal == PM_REMOVE && current_) {
            const MSG* msg = reinterpret_cast<const MSG*>(lParam);
            current_->Hand(msg->hwnd, msg->message, msg->wParam, msg->lParam);
        }
        return CallNextHookEx(nullptr, code, removal, lParam);
    }
    static LRESULT CALLBACK OnCallWndProc(int code, WPARAM sent, LPARAM lParam)
    {
        if (code == HC_ACTION && current_) {
            const CWPSTRUCT* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
            current_->Hand(msg->hwnd, msg->message, msg->wParam, msg->lParam);
        }
        return CallNextHookEx(nullptr, code, sent, lParam);
    }

    // Runs inside the system's frames: nothing may be thrown out of here.
    void Hand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
    {
        if (!window || (window != grid_ && !IsChild(grid_, window)))
            return;
        tagTavRecordMsgStatus status = TAV_REC_MSG_HANDLED;
        const HRESULT hr = recorder_->ProcessMessage(static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)), message,
                                                     wParam, lParam, &status);
        if (SUCCEEDED(hr))
            return;
        try {
            wchar_t code[8];
            swprintf(code, 8, L"0x%04X", message);
            const std::wstring failure = L"ProcessMessage(" + std::wstring(code) + L") failed: " + HrText(hr);
            Complain(L"host: " + failure);
            if (failures++ == 0)
                firstFailure = failure;
        } catch (...) {
        }
    }

    static MessageTap* current_;
    HWND grid_;
    ITavCustomRecord* recorder_;
    HHOOK getMessage_ = nullptr;
    HHOOK callWndProc_ = nullptr;
};

MessageTap* MessageTap::current_ = nullptr;

// Once the input is stopped nobody wants the rest of the user: no further action plays.
void RequireGoing(Rig& rig)
{
    if (rig.TheHost().Input().Stopped())
        throw StoppedFromOutside();
}

void Play(Rig& rig, const std::wstring& userName, const Line& action)
{
    RequireGoing(rig);
    const std::wstring where = userName + L":" + std::to_wstring(action.number) + L": ";
    Say(L"user: " + action.source);
    HRESULT hr = S_OK;
    try {
        hr = Actions()[action.form].act(rig, action);
    } catch (const std::out_of_range&) {
        throw HostError(kExitBadInput, where + action.source + L" lies off the grid");
    }
    if (FAILED(hr)) {
        RequireGoing(rig);
        throw HostError(kExitSystem, where + action.source + L" could not be played: " + HrText(hr));
    }
}

// Every action is checked before the first plays, so that none plays from a user that can't play to its end.
void RequireOnTheGrid(Rig& rig, const std::wstring& userName, const std::vector<Line>& user)
{
    for (const Line& action : user) {
        const std::wstring outside = OutsideTheGrid(rig, Actions()[action.form].form, action);
        if (!outside.empty())
            throw HostError(kExitBadInput, userName + L":" + std::to_wstring(action.number) + L": " + action.source +
                                               L" lies off the grid: " + outside);
    }
}

std::wstring ScriptOf(const std::vector<RecordedStep>& steps, const std::wstring& userName)
{
    std::wstring script = L"# Recorded by quorlin-host from " + userName + L"; replay it with quorlin-host replay.\r\n";
    for (const RecordedStep& step : steps) {
        std::wstring line;
        if (!FormatLine(step.method, step.args, &line))
            throw HostError(kExitSystem, L"the server recorded a step no script line can carry: " +
                                             StepText(step.method, step.args));
        script += line + L"  # " + FlagsText(step.flags) + L"\r\n";
    }
    return script;
}

}  // namespace

std::vector<Line> ParseUser(const std::wstring& name, const std::wstring& content)
{
    std::vector<Form> forms;
    for (const Action& action : Actions())
        forms.push_back(action.form);
    return ParseLines(name, content, forms, L"action");
}

std::vector<Line> BuiltInUser()
{
    return ParseUser(kBuiltInUserName, kBuiltInUser);
}

Recording RecordUser(Rig& rig, const std::wstring& userName, const std::vector<Line>& user)
{
    RequireOnTheGrid(rig, userName, user);
    std::vector<RecordedStep>& recorded = rig.TheHost().recorded;
    recorded.clear();
    {
        MessageTap tap(rig.Grid().Window(), rig.Recorder());
        for (const Line& action : user)
            Play(rig, userName, action);
        if (tap.failures)
            throw HostError(kExitSystem, L"the server failed " + std::to_wstring(tap.failures) +
                                             L" of the grid's messages; the first: " + tap.firstFailure);
    }
    Recording recording{ScriptOf(recorded, userName), recorded.size()};
    // What can't be parsed back as steps would not replay: better to find that out now.
    ParseScript(L"the recording", recording.script);
    return recording;
}

}  // namespace quorlin_host
