#pragma once
// Real mouse and keyboard input, made with SendInput as a user's hand would make it, for one window
// and its descendants. Each call returns once its input has reached that window and been handled
// there, so that the next step sees the window's answer; input that goes elsewhere is a failure.
// Input can be told to stop for good when any of some handles is signalled (the runner that wants
// it is gone, or was told to stop): from then on no call plays anything, and one that waits returns
// at once, failing with ERROR_CANCELLED.
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

class RealInput {
public:
    explicit RealInput(HWND target) : target_(target) {}

    // A click at a screen point; button 0 left, 1 middle, 2 right.
    HRESULT Click(POINT screen, long button, bool doubleClick);
    HRESULT PressKey(WORD key);
    // Each character as a key of its own.
    HRESULT Type(const std::wstring& text);
    void StopWhen(std::vector<HANDLE> signals) { stops_ = std::move(signals); }
    bool Stopped() const;

private:
    HRESULT Deliver(std::vector<INPUT>& inputs, UINT upMessage, int ups, const POINT* at);
    HRESULT Await(UINT upMessage, int ups, const POINT* at);
    void WaitOutDoubleClick(POINT screen);
    void BringForward();
    bool Ours(HWND window) const;

    HWND target_;
    std::vector<HANDLE> stops_;
    bool clicked_ = false;
    POINT lastClick_ = {0, 0};
    DWORD lastClickTime_ = 0;
};

// Dispatches the messages already waiting, for at most the given time; false when it returned
// early because one of stops was signalled.
bool PumpMessages(DWORD milliseconds, const std::vector<HANDLE>& stops = {});

}  // namespace quorlin_host
