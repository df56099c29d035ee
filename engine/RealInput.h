#pragma once
// Real mouse and keyboard input, made with SendInput as a user's hand would make it, for one window
// and its descendants. Each call returns once its input has reached that window and been handled
// there, so that the next step sees the window's answer; input that goes elsewhere is a failure.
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

private:
    HRESULT Deliver(std::vector<INPUT>& inputs, UINT upMessage, int ups, const POINT* at);
    HRESULT Await(UINT upMessage, int ups, const POINT* at);
    void WaitOutDoubleClick(POINT screen);
    void BringForward();
    bool Ours(HWND window) const;

    HWND target_;
    bool clicked_ = false;
    POINT lastClick_ = {0, 0};
    DWORD lastClickTime_ = 0;
};

// Dispatches the messages already waiting, for at most the given time.
void PumpMessages(DWORD milliseconds);

}  // namespace quorlin_host
