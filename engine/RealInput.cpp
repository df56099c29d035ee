#include "engine/RealInput.h"

#include "engine/Console.h"

#include <cstdlib>

namespace quorlin_host {
namespace {

const DWORD kInputTimeoutMs = 5000;

struct ButtonFlags {
    DWORD down, up;
    UINT upMessage;
};

bool ButtonOf(long button, ButtonFlags* flags)
{
    switch (button) {
    case 0: *flags = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, WM_LBUTTONUP}; return true;
    case 1: *flags = {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP}; return true;
    case 2: *flags = {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP}; return true;
    default: return false;
    }
}

// The middle of the pixel on the 0..65535 scale over the virtual screen, so that the rounding of
// either direction of the conversion lands on the pixel itself.
LONG Normalised(long pixel, int origin, int extent)
{
    const long long scaled = ((2LL * (pixel - origin) + 1) * 65536) / (2LL * extent);
    return static_cast<LONG>(scaled < 0 ? 0 : scaled > 65535 ? 65535 : scaled);
}

INPUT MouseEvent(POINT screen, DWORD flags)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = Normalised(screen.x, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN));
    input.mi.dy = Normalised(screen.y, GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    return input;
}

INPUT KeyEvent(WORD key, wchar_t character, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    if (character) {
        input.ki.wScan = character;
        input.ki.dwFlags = KEYEVENTF_UNICODE;
    } else {
        input.ki.wVk = key;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        const bool extended = key == VK_UP || key == VK_DOWN || key == VK_LEFT || key == VK_RIGHT;
        input.ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
    }
    if (up)
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
    return input;
}

bool IsUp(UINT message, UINT upMessage)
{
    return message == upMessage || (upMessage == WM_KEYUP && message == WM_SYSKEYUP);
}

std::wstring PointText(POINT pt)
{
    return L"(" + std::to_wstring(pt.x) + L", " + std::to_wstring(pt.y) + L")";
}

void Dispatch(const MSG& msg)
{
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// A quit taken by a loop of the host's inside an application's thread is put back for the
// application's own loop, and the input waits no more: the application is closing.
bool Quitting(const MSG& msg)
{
    if (msg.message != WM_QUIT)
        return false;
    PostQuitMessage(static_cast<int>(msg.wParam));
    return true;
}

// Until a message comes or the time is up; false when one of stops was signalled first.
bool AwaitMessages(const std::vector<HANDLE>& stops, DWORD milliseconds)
{
    const DWORD count = static_cast<DWORD>(stops.size());
    const DWORD woke = MsgWaitForMultipleObjects(count, stops.data(), FALSE, milliseconds, QS_ALLINPUT);
    return woke >= WAIT_OBJECT_0 + count;
}

}  // namespace

bool PumpMessages(DWORD milliseconds, const std::vector<HANDLE>& stops)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (Quitting(msg))
                return true;
            Dispatch(msg);
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds)
            return true;
        if (!AwaitMessages(stops, milliseconds - spent))
            return false;
    }
}

HRESULT RealInput::Click(POINT screen, long button, bool doubleClick)
{
    ButtonFlags flags;
    if (!ButtonOf(button, &flags))
        return E_INVALIDARG;
    WaitOutDoubleClick(screen);
    std::vector<INPUT> inputs = {MouseEvent(screen, MOUSEEVENTF_MOVE), MouseEvent(screen, flags.down),
                                 MouseEvent(screen, flags.up)};
    if (doubleClick) {
        inputs.push_back(MouseEvent(screen, flags.down));
        inputs.push_back(MouseEvent(screen, flags.up));
    }
    const HRESULT hr = Deliver(inputs, flags.upMessage, doubleClick ? 2 : 1, &screen);
    clicked_ = true;
    lastClick_ = screen;
    lastClickTime_ = GetTickCount();
    return hr;
}

HRESULT RealInput::PressKey(WORD key)
{
    BringForward();
    std::vector<INPUT> inputs = {KeyEvent(key, 0, false), KeyEvent(key, 0, true)};
    return Deliver(inputs, WM_KEYUP, 1, nullptr);
}

HRESULT RealInput::Type(const std::wstring& text)
{
    BringForward();
    for (wchar_t character : text) {
        std::vector<INPUT> inputs = {KeyEvent(0, character, false), KeyEvent(0, character, true)};
        const HRESULT hr = Deliver(inputs, WM_KEYUP, 1, nullptr);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

bool RealInput::Stopped() const
{
    const DWORD count = static_cast<DWORD>(stops_.size());
    return count && WaitForMultipleObjects(count, stops_.data(), FALSE, 0) < WAIT_OBJECT_0 + count;
}

HRESULT RealInput::Deliver(std::vector<INPUT>& inputs, UINT upMessage, int ups, const POINT* at)
{
    if (Stopped())
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    const UINT count = static_cast<UINT>(inputs.size());
    if (SendInput(count, inputs.data(), sizeof(INPUT)) != count)
        return HRESULT_FROM_WIN32(GetLastError());
    return Await(upMessage, ups, at);
}

// Until the last release has been handled by the window it reached. What the handling set in motion
// (a character from a key, a repaint) is dispatched too.
HRESULT RealInput::Await(UINT upMessage, int ups, const POINT* at)
{
    const DWORD start = GetTickCount();
    for (int seen = 0; seen < ups;) {
        MSG msg;
        while (seen < ups && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (Quitting(msg)) {
                Complain(L"host: the application is closing");
                return HRESULT_FROM_WIN32(ERROR_CANCELLED);
            }
            const bool release = IsUp(msg.message, upMessage) && Ours(msg.hwnd);
            Dispatch(msg);
            if (!release)
                continue;
            ++seen;
            if (at && (msg.pt.x != at->x || msg.pt.y != at->y)) {
                Complain(L"host: the click meant for " + PointText(*at) + L" landed at " + PointText(msg.pt));
                return E_FAIL;
            }
        }
        const DWORD spent = GetTickCount() - start;
        if (seen < ups && spent >= kInputTimeoutMs) {
            Complain(at ? L"host: the click at " + PointText(*at) + L" did not reach the grid"
                        : std::wstring(L"host: the key press did not reach the grid"));
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        if (seen < ups && !AwaitMessages(stops_, kInputTimeoutMs - spent))
            return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    PumpMessages(0);
    return S_OK;
}

// A press close to the last click and soon after it would make the system join the two into a
// double click, as it would for a user's hand: a user waits between separate clicks.
void RealInput::WaitOutDoubleClick(POINT screen)
{
    if (!clicked_)
        return;
    const bool nearby = std::abs(screen.x - lastClick_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                      std::abs(screen.y - lastClick_.y) <= GetSystemMetrics(SM_CYDOUBLECLK);
    const DWORD since = GetTickCount() - lastClickTime_;
    const DWORD wait = GetDoubleClickTime() + 50;
    if (nearby && since < wait)
        PumpMessages(wait - since, stops_);
}

// Keys go to the focus of the foreground window: a user looks at the grid before typing.
void RealInput::BringForward()
{
    const HWND root = GetAncestor(target_, GA_ROOT);
    if (GetForegroundWindow() != root)
        SetForegroundWindow(root);
}

bool RealInput::Ours(HWND window) const
{
    return window && (window == target_ || IsChild(target_, window));
}

}  // namespace quorlin_host
