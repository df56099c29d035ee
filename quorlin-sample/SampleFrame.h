#pragma once
// The sample application's one window: a captioned frame whose client area holds the grids side by
// side, as an application embeds such a control. Each grid window is subclassed so that it hands
// out its grid's automation object the standard way (WM_GETOBJECT for OBJID_NATIVEOM), which is how
// a runner in another process reaches the object model. Closing the frame ends the message loop.
#include "quorlin-sample/SampleOptions.h"
#include "sim/SimGrid.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace quorlin_sample {

class SampleFrame {
public:
    // Shows the frame with its grids and their texts, in the foreground. Throws BadArgument when the
    // grid cannot be laid out with the options' numbers, std::runtime_error when the system refuses.
    explicit SampleFrame(const SampleOptions& options);
    ~SampleFrame();
    SampleFrame(const SampleFrame&) = delete;
    SampleFrame& operator=(const SampleFrame&) = delete;

private:
    void CreateFrame(const std::wstring& title);
    void AddGrid(const SampleOptions& options, POINT origin);
    void Place(POINT at, SIZE client);
    static LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GridSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR grid);

    HWND frame_ = nullptr;
    std::vector<std::unique_ptr<quorlin_sim::SimGrid>> grids_;
};

}  // namespace quorlin_sample
