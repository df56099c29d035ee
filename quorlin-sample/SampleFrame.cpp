#include "quorlin-sample/SampleFrame.h"

#include "sim/StartingTexts.h"

#include <commctrl.h>
#include <oleacc.h>

#include <stdexcept>
#include <string>

namespace quorlin_sample {
namespace {

using quorlin_sim::SimGrid;

const wchar_t kFrameClass[] = L"QuorlinSampleFrame";
const int kGap = 8;  // pixels around and between the grids
const UINT_PTR kSubclassId = 1;

bool RegisterFrameClass(WNDPROC proc)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFrameClass;
    return RegisterClassExW(&wc) != 0;
}

// The grid's own SetText writes the sheet shown: each text is written on its sheet, and sheet 1 is
// shown again after, as a grid starts.
void WriteTexts(SimGrid& grid, const SampleOptions& options)
{
    auto write = [&grid](const CellText& cell) {
        grid.SwitchSheet(cell.sheet);
        grid.SetText(cell.row, cell.col, cell.text);
    };
    if (options.startingTexts)
        for (const quorlin_sim::StartingText& cell : quorlin_sim::kStartingTexts)
            write(CellText{1, cell.row, cell.col, cell.text});
    for (const CellText& cell : options.cells)
        write(cell);
    grid.SwitchSheet(1);
}

std::wstring Arguments(const SampleOptions& options)
{
    return L"--rows " + std::to_wstring(options.rows) + L" --cols " + std::to_wstring(options.cols) + L" --sheets " +
           std::to_wstring(options.sheets);
}

}  // namespace

SampleFrame::SampleFrame(const SampleOptions& options)
{
    CreateFrame(options.title);
    try {
        POINT origin = {kGap, kGap};
        SIZE grid = {};
        for (int n = 0; n < options.grids; ++n, origin.x += grid.cx + kGap) {
            AddGrid(options, origin);
            RECT rect;
            GetWindowRect(grids_.back()->Window(), &rect);
            grid = {rect.right - rect.left, rect.bottom - rect.top};
        }
        Place(options.at, SIZE{origin.x, grid.cy + 2 * kGap});
    } catch (...) {
        DestroyWindow(frame_);
        throw;
    }
}

SampleFrame::~SampleFrame()
{
    if (frame_)
        DestroyWindow(frame_);
}

void SampleFrame::CreateFrame(const std::wstring& title)
{
    static const bool registered = RegisterFrameClass(FrameProc);
    if (!registered)
        throw std::runtime_error("the frame's window class was not registered");
    frame_ = CreateWindowExW(0, kFrameClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
                             this);
    if (!frame_)
        throw std::runtime_error("no frame window (Wine creates windows only under a display)");
}

// The grid refuses a layout it cannot show (more sheet tabs than its strip holds, say): that is the
// command line's fault, and is reported as such.
void SampleFrame::AddGrid(const SampleOptions& options, POINT origin)
{
    SimGrid::Layout layout;
    layout.parent = frame_;
    layout.origin = origin;
    layout.sheets = options.sheets;
    layout.lastRow = options.rows;
    layout.lastCol = options.cols;
    layout.logCalls = false;
    try {
        grids_.push_back(std::make_unique<SimGrid>(layout));
    } catch (const std::invalid_argument&) {
        throw BadArgument(L"the grid cannot be laid out with " + Arguments(options));
    }
    SimGrid& grid = *grids_.back();
    WriteTexts(grid, options);
    const std::wstring name = L"Grid " + std::to_wstring(grids_.size());
    SetWindowTextW(grid.Window(), name.c_str());
    if (!SetWindowSubclass(grid.Window(), GridSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(&grid)))
        throw std::runtime_error("the grid window could not be subclassed");
}

// Sized to fit the grids, then shown and brought to the foreground: a runner's input reaches the
// application as a user's would.
void SampleFrame::Place(POINT at, SIZE client)
{
    RECT rect = {0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(frame_, nullptr, at.x, at.y, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(frame_, SW_SHOW);
    SetForegroundWindow(frame_);
}

// The grids go with the frame, before their windows would: a SimGrid destroys its own window.
LRESULT CALLBACK SampleFrame::FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto self = reinterpret_cast<SampleFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_DESTROY) {
        self->grids_.clear();
        self->frame_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The object model is asked for with a 32-bit object id, which a 64-bit lParam may carry
// sign-extended or not. Everything else, and a grid whose object is gone, is the grid's own.
LRESULT CALLBACK SampleFrame::GridSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR grid)
{
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, GridSubclass, id);
    IDispatch* automation = reinterpret_cast<SimGrid*>(grid)->Automation();
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_NATIVEOM && automation)
        return LresultFromObject(IID_IDispatch, wParam, automation);
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace quorlin_sample
