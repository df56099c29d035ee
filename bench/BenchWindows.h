#pragma once
// The windows a recording sees: an application frame holding the grid and a toolbar beside it, and
// the grid's in-cell editor. None is shown: the recorder only asks about parents and class names.
#include <windows.h>

namespace bench {

class BenchWindows {
public:
    BenchWindows();
    ~BenchWindows();
    BenchWindows(const BenchWindows&) = delete;
    BenchWindows& operator=(const BenchWindows&) = delete;

    bool Created() const { return frame && grid && editor && toolbar; }

    HWND frame = nullptr;
    HWND grid = nullptr;
    HWND editor = nullptr;   // a child of the grid whose class name holds "EDITCTL"
    HWND toolbar = nullptr;  // a child of the frame, not of the grid: a window of the application like most
};

} // namespace bench
