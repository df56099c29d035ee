/*
 * Creates four real windows in a fixed parent chain: the frame owns the toolbar and the grid, and
 * the grid owns the editor. Every class uses the system's default window procedure, so the windows
 * have no behaviour of their own.
 */
#include "bench/BenchWindows.h"

namespace bench {

namespace {

const wchar_t kFrameClass[] = L"QuorlinBenchFrame";
const wchar_t kGridClass[] = L"QuorlinBenchGrid";
const wchar_t kEditorClass[] = L"QuorlinBenchEDITCTL";
const wchar_t kToolbarClass[] = L"QuorlinBenchToolbar";

// The result is ignored: a second object finds the names already registered, and creation then
// uses the existing classes.
void Register(const wchar_t* name)
{
    WNDCLASSW type = {};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = name;
    RegisterClassW(&type);
}

HWND Create(const wchar_t* type, DWORD style, int x, int y, int width, int height, HWND parent)
{
    return CreateWindowExW(0, type, L"", style, x, y, width, height, parent, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

} // namespace

BenchWindows::BenchWindows()
{
    const wchar_t* const types[] = {kFrameClass, kGridClass, kEditorClass, kToolbarClass};
    for (const wchar_t* type : types)
        Register(type);
    frame = Create(kFrameClass, WS_OVERLAPPEDWINDOW, 100, 100, 800, 600, nullptr);
    toolbar = Create(kToolbarClass, WS_CHILD, 0, 0, 800, 30, frame);
    grid = Create(kGridClass, WS_CHILD, 0, 30, 800, 540, frame);
    editor = Create(kEditorClass, WS_CHILD, 60, 20, 80, 17, grid);
}

BenchWindows::~BenchWindows()
{
    // Destroying the frame destroys its descendants too, so the other handles need no call.
    if (frame)
        DestroyWindow(frame);
}

} // namespace bench
