// The grid's real window: it paints the model, answers mouse and key messages as the real grid does,
// and owns the in-cell editor, a superclass of the system edit control.
#include "sim/SimGrid.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

// The linker supplies this symbol at the start of the module, so its address doubles as the
// module's HINSTANCE.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace quorlin_sim {

namespace {

const wchar_t kEditorClass[] = L"SimGridEDITCTL";
// The system edit control's own procedure, saved by RegisterEditorClass. EditorProc passes
// messages on to it, so it must be set before an editor window is created.
WNDPROC baseEditProc = nullptr;

const COLORREF kHeading = RGB(236, 236, 236);
const COLORREF kHeadingActive = RGB(198, 214, 236);
const COLORREF kHeadingLine = RGB(160, 160, 160);
const COLORREF kGridLine = RGB(212, 212, 212);
const COLORREF kCell = RGB(255, 255, 255);
const COLORREF kBeyond = RGB(128, 128, 128);
const COLORREF kTabStrip = RGB(220, 220, 220);
const COLORREF kTab = RGB(196, 196, 196);
const COLORREF kInk = RGB(0, 0, 0);

// The classes live in the module that holds this code, whichever program links it.
HINSTANCE ThisModule()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// Rounds towards positive infinity for a positive divisor: 100 / 15 gives 7 and -100 / 15 gives
// -6. The negative branch relies on integer division cutting the fraction off.
int CeilDiv(int value, int divisor)
{
    return value >= 0 ? (value + divisor - 1) / divisor : -(-value / divisor);
}

bool RegisterGridClass(WNDPROC proc)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;  // real double clicks arrive as WM_LBUTTONDBLCLK
    wc.lpfnWndProc = proc;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kGridWindowClass;
    return RegisterClassExW(&wc) != 0;
}

// A superclass: the system edit control's behaviour under a class name of our own, with our
// procedure in front of the edit control's.
bool RegisterEditorClass(WNDPROC proc)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    // The copied description brings the edit control's extra window bytes along, which its
    // procedure needs, so those fields must stay as they come. Only the procedure, module, name
    // and style are changed below.
    if (!GetClassInfoExW(nullptr, L"Edit", &wc))
        return false;
    baseEditProc = wc.lpfnWndProc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kEditorClass;
    wc.style &= ~CS_GLOBALCLASS;
    return RegisterClassExW(&wc) != 0;
}

bool RegisterClasses(WNDPROC grid, WNDPROC editor)
{
    // A static local runs the registration once, however many grids are created, because a second
    // RegisterClassExW under the same name would fail. The result of that first attempt, success
    // or failure, is what later calls get.
    static const bool registered = RegisterGridClass(grid) && RegisterEditorClass(editor);
    return registered;
}

POINT PointOf(LPARAM lParam)
{
    // The macros keep the sign of each 16-bit half, so a point left of or above the client area
    // stays negative instead of turning into a large positive number.
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

RECT RectOf(int left, int top, int right, int bottom)
{
    return RECT{left, top, right, bottom};
}

void Fill(HDC dc, const RECT& rect, COLORREF color)
{
    // The stock brush takes its colour from the DC, so no brush is created here and none has to be
    // deleted.
    SetDCBrushColor(dc, color);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// The right and bottom edges of a heading or a cell, inside its own rectangle.
void EdgeLines(HDC dc, const RECT& rect, COLORREF color)
{
    SelectObject(dc, GetStockObject(DC_PEN));
    SetDCPenColor(dc, color);
    MoveToEx(dc, rect.left, rect.bottom - 1, nullptr);
    LineTo(dc, rect.right - 1, rect.bottom - 1);
    // LineTo leaves out its end point. Ending one pixel above the rectangle therefore paints its
    // top pixel too, and starting at the corner paints the pixel the bottom line left out.
    LineTo(dc, rect.right - 1, rect.top - 1);
}

// The rectangle is taken by value because DrawTextW wants a writable one. DT_VCENTER works only
// together with DT_SINGLELINE, and DT_NOPREFIX shows an ampersand in a cell as it is.
void Write(HDC dc, RECT rect, const std::wstring& text, UINT align)
{
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

std::wstring ColumnName(int col)
{
    std::wstring name;
    // Letters count from 1 with no zero digit, hence the col - 1 in both places: 26 gives Z and
    // stops, 28 gives B and then A, so "AB". Zero or less gives an empty name.
    for (; col > 0; col = (col - 1) / 26)
        name.insert(name.begin(), static_cast<wchar_t>(L'A' + (col - 1) % 26));
    return name;
}

struct ButtonMessages {
    UINT down, up, doubleClick;
    WPARAM keys;
};

// Button 2 is the right one and 1 the middle one; any other number counts as the left. The keys
// value is the button flag that a press carries in its wParam.
ButtonMessages MessagesOf(long button)
{
    if (button == 2)
        return {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, MK_RBUTTON};
    if (button == 1)
        return {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, MK_MBUTTON};
    return {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, MK_LBUTTON};
}

} // namespace

void SimGrid::CreateWindows()
{
    if (!RegisterClasses(GridProc, EditorProc))
        throw std::runtime_error("SimGrid: window classes not registered");
    // The size follows from the resolution, which the window's own DC gives (at WM_CREATE).
    const POINT origin = layout_.origin;
    // Without a parent the grid is a popup of its own. WS_CLIPCHILDREN keeps the grid's painting
    // from drawing over the open editor.
    const DWORD style = layout_.parent ? WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN : WS_POPUP | WS_CLIPCHILDREN;
    // Passing this lets GridProc tie the window to the object at WM_NCCREATE, before this call
    // returns.
    window_ = CreateWindowExW(0, kGridWindowClass, L"Formula 1 grid", style, origin.x, origin.y, 0, 0, layout_.parent,
                              nullptr, ThisModule(), this);
    if (!window_)
        throw std::runtime_error("SimGrid: no window (Wine creates windows only under a display)");
    // The editor starts hidden and without a size; BeginEdit places and shows it. As a child of
    // the grid it is destroyed along with it.
    editor_ = CreateWindowExW(0, kEditorClass, L"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, window_,
                              nullptr, ThisModule(), nullptr);
    if (!editor_)
        throw std::runtime_error("SimGrid: no editor window");
    SendMessageW(editor_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    // Shown without activation: Wine hands a window activated as it appears to the window manager,
    // and then waits seconds at its destruction for one that isn't there. The focus activates it later.
    SetWindowPos(window_, HWND_TOP, origin.x, origin.y, WidthPixels(), HeightPixels(),
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// An edit still open is dropped: committing it now would write into a model being torn down.
void SimGrid::DestroyWindows()
{
    editing_ = false;
    if (window_)
        DestroyWindow(window_);
    // The handles are cleared after DestroyWindow because the messages it sends still go through
    // them. From here on Repaint does nothing.
    window_ = nullptr;
    editor_ = nullptr;
}

// Rounding up makes an edge fall on the first pixel whose twip position reaches it. At 15 twips
// per pixel an edge at 250 twips is pixel 17 (255), while pixel 16 (240) still lies before it. The
// mouse handlers multiply back the same way, so rounding down here would shift clicks near an
// edge.
int SimGrid::Pixels(int twips) const
{
    return CeilDiv(twips, twipsPerPixel_);
}

int SimGrid::WidthPixels() const
{
    // The extra half column leaves a cell cut by the window's right edge, as the half row in
    // AreaBottomPixels does at the bottom.
    return Pixels(layout_.rowHeadingWidth + layout_.visibleColumns * layout_.columnWidth + layout_.columnWidth / 2);
}

int SimGrid::AreaBottomPixels() const
{
    return Pixels(layout_.columnHeadingHeight + layout_.visibleRows * layout_.rowHeight + layout_.rowHeight / 2);
}

int SimGrid::HeightPixels() const
{
    // The two parts are rounded separately, so the tab strip starts exactly at the pixel where the
    // cell area ends.
    return AreaBottomPixels() + Pixels(layout_.tabHeight);
}

// Edges are converted rather than widths, so cells that share an edge in twips share it in pixels.
// Three columns of 250 twips at 15 per pixel have edges at 0, 17, 34 and 50; adding up rounded
// widths would end at 51.
SimGrid::PixelRect SimGrid::CellPixels(int row, int col) const
{
    const int left = ColumnLeft(col), top = RowTop(row);
    return {Pixels(left), Pixels(top), Pixels(left + ColumnWidth(col)), Pixels(top + RowHeight(row))};
}

SimGrid::PixelRect SimGrid::TabPixels(int sheet) const
{
    return {Pixels((sheet - 1) * layout_.tabWidth), AreaBottomPixels(), Pixels(sheet * layout_.tabWidth),
            HeightPixels()};
}

// Gives the sheet number counted from 1, or 0 when the point is on no tab. Right and bottom edges
// are excluded, so the border between two tabs belongs to the right-hand one.
int SimGrid::TabAt(POINT client) const
{
    for (int sheet = 1; sheet <= layout_.sheets; ++sheet) {
        const PixelRect tab = TabPixels(sheet);
        if (client.x >= tab.left && client.x < tab.right && client.y >= tab.top && client.y < tab.bottom)
            return sheet;
    }
    return 0;
}

POINT SimGrid::CellCenter(int row, int col) const
{
    RequireCell(row, col);
    PixelRect cell = CellPixels(row, col);
    const PixelRect area = {Pixels(layout_.rowHeadingWidth), Pixels(layout_.columnHeadingHeight), WidthPixels(),
                            AreaBottomPixels()};
    // A cell cut by the window's edge is clicked in the part that shows.
    const PixelRect shown = {std::max(cell.left, area.left), std::max(cell.top, area.top),
                             std::min(cell.right, area.right), std::min(cell.bottom, area.bottom)};
    // A cell scrolled wholly out of view has no shown part and keeps its full rectangle, so its
    // centre lies outside the cell area. For a cell from 300 to 400 in an area ending at 350, x
    // becomes 325.
    if (shown.left < shown.right && shown.top < shown.bottom)
        cell = shown;
    return POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
}

POINT SimGrid::RowHeadingPoint(int row) const
{
    // Just the height of the point comes from the cell, so a column in view is used;
    // ColumnHeadingPoint does the same with the top row.
    return POINT{Pixels(layout_.rowHeadingWidth) / 2, CellCenter(row, leftCol_).y};
}

POINT SimGrid::ColumnHeadingPoint(int col) const
{
    return POINT{CellCenter(topRow_, col).x, Pixels(layout_.columnHeadingHeight) / 2};
}

POINT SimGrid::CornerPoint() const
{
    return POINT{Pixels(layout_.rowHeadingWidth) / 2, Pixels(layout_.columnHeadingHeight) / 2};
}

// A point inside the window, in the tab strip halfway between the last tab and the right edge. It
// relies on the tabs ending before that edge.
POINT SimGrid::OutsidePoint() const
{
    const PixelRect lastTab = TabPixels(layout_.sheets);
    return POINT{(lastTab.right + WidthPixels()) / 2, (lastTab.top + lastTab.bottom) / 2};
}

POINT SimGrid::SheetTabPoint(int sheet) const
{
    if (!ValidSheet(sheet))
        throw std::out_of_range("SimGrid sheet");
    const PixelRect tab = TabPixels(sheet);
    return POINT{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
}

void SimGrid::Repaint()
{
    // This marks the window for a later WM_PAINT and draws nothing itself. No erase is asked for,
    // since painting covers the whole client area.
    if (window_)
        InvalidateRect(window_, nullptr, FALSE);
}

// Serves both WM_PAINT and WM_PRINTCLIENT. Saving and restoring the DC hands it back with the
// font, pen, colours and clipping the caller had.
void SimGrid::Paint(HDC dc) const
{
    const int saved = SaveDC(dc);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kInk);
    PaintCells(dc);
    PaintHeadings(dc);
    PaintTabs(dc);
    RestoreDC(dc, saved);
}

void SimGrid::PaintCells(HDC dc) const
{
    const int saved = SaveDC(dc);
    const RECT area = RectOf(Pixels(layout_.rowHeadingWidth), Pixels(layout_.columnHeadingHeight), WidthPixels(),
                             AreaBottomPixels());
    // Cells may reach past the area's edges; the clip keeps them off the headings and the tab
    // strip.
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    Fill(dc, area, kBeyond);
    for (int row = topRow_; row <= BottomRow(); ++row)
        for (int col = leftCol_; col <= RightCol(); ++col) {
            const PixelRect cell = CellPixels(row, col);
            const RECT rect = RectOf(cell.left, cell.top, cell.right, cell.bottom);
            Fill(dc, rect, kCell);
            EdgeLines(dc, rect, kGridLine);
            Write(dc, RectOf(cell.left + 3, cell.top, cell.right - 2, cell.bottom), TextAt(row, col), DT_LEFT);
        }
    // The frame comes after all the cells because it starts one pixel outside the active one, on
    // its neighbours' grid lines, and they would paint over it. Two one-pixel frames, the second
    // inset by one, make it two pixels thick.
    const PixelRect active = CellPixels(row_, col_);
    RECT frame = RectOf(active.left - 1, active.top - 1, active.right, active.bottom);
    SetDCBrushColor(dc, kInk);
    for (int line = 0; line < 2; ++line, InflateRect(&frame, -1, -1))
        FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    RestoreDC(dc, saved);
}

void SimGrid::PaintHeadings(HDC dc) const
{
    const int headingWidth = Pixels(layout_.rowHeadingWidth), headingHeight = Pixels(layout_.columnHeadingHeight);
    int saved = SaveDC(dc);
    IntersectClipRect(dc, headingWidth, 0, WidthPixels(), headingHeight);
    Fill(dc, RectOf(headingWidth, 0, WidthPixels(), headingHeight), kBeyond);
    for (int col = leftCol_; col <= RightCol(); ++col) {
        const PixelRect cell = CellPixels(topRow_, col);
        const RECT rect = RectOf(cell.left, 0, cell.right, headingHeight);
        Fill(dc, rect, col == col_ ? kHeadingActive : kHeading);
        EdgeLines(dc, rect, kHeadingLine);
        Write(dc, rect, ColumnName(col), DT_CENTER);
    }
    // IntersectClipRect can only shrink the clip. Without this restore the row headings would be
    // clipped to the column headings' strip and nothing of them would show.
    RestoreDC(dc, saved);
    saved = SaveDC(dc);
    IntersectClipRect(dc, 0, headingHeight, headingWidth, AreaBottomPixels());
    Fill(dc, RectOf(0, headingHeight, headingWidth, AreaBottomPixels()), kBeyond);
    for (int row = topRow_; row <= BottomRow(); ++row) {
        const PixelRect cell = CellPixels(row, leftCol_);
        const RECT rect = RectOf(0, cell.top, headingWidth, cell.bottom);
        Fill(dc, rect, row == row_ ? kHeadingActive : kHeading);
        EdgeLines(dc, rect, kHeadingLine);
        Write(dc, rect, std::to_wstring(row), DT_CENTER);
    }
    RestoreDC(dc, saved);
    const RECT corner = RectOf(0, 0, headingWidth, headingHeight);
    Fill(dc, corner, kHeading);
    EdgeLines(dc, corner, kHeadingLine);
}

void SimGrid::PaintTabs(HDC dc) const
{
    Fill(dc, RectOf(0, AreaBottomPixels(), WidthPixels(), HeightPixels()), kTabStrip);
    for (int sheet = 1; sheet <= layout_.sheets; ++sheet) {
        const PixelRect tab = TabPixels(sheet);
        const RECT rect = RectOf(tab.left, tab.top, tab.right, tab.bottom);
        Fill(dc, rect, sheet == sheet_ ? kCell : kTab);
        EdgeLines(dc, rect, kHeadingLine);
        Write(dc, rect, L"Sheet" + std::to_wstring(sheet), DT_CENTER);
    }
}

void SimGrid::PlaceEditor()
{
    const PixelRect cell = CellPixels(row_, col_);
    MoveWindow(editor_, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, TRUE);
}

void SimGrid::BeginEdit(const std::wstring& text)
{
    // Scrolling comes first, because PlaceEditor works out the cell's rectangle from the current
    // scroll position.
    ScrollIntoView(row_, col_);
    editing_ = true;
    PlaceEditor();
    SetWindowTextW(editor_, text.c_str());
    const LPARAM end = static_cast<LPARAM>(text.size());
    // Equal start and end put the caret behind the text, so after a first typed character the next
    // ones follow it rather than going in front.
    SendMessageW(editor_, EM_SETSEL, static_cast<WPARAM>(end), end);
    ShowWindow(editor_, SW_SHOW);
    SetFocus(editor_);
}

// The flag drops first: the focus change below makes the editor lose the focus, which commits too.
void SimGrid::CommitEdit()
{
    if (!editing_)
        return;
    editing_ = false;
    // The text goes to the cell active at this moment, so callers must commit before they change
    // the sheet or the active cell.
    StoreText(sheet_, row_, col_, EditorText());
    HideEditor();
}

void SimGrid::CancelEdit()
{
    if (!editing_)
        return;
    // With the flag down, the focus loss caused by HideEditor finds no open edit, and the typed
    // text is dropped instead of stored.
    editing_ = false;
    HideEditor();
}

void SimGrid::HideEditor()
{
    // The grid takes the focus back only from the editor. If the user has moved on to another
    // window, it stays there.
    if (GetFocus() == editor_)
        SetFocus(window_);
    ShowWindow(editor_, SW_HIDE);
    Repaint();
}

std::wstring SimGrid::EditorText() const
{
    // The extra character makes room for the terminator GetWindowTextW writes. The string is then
    // cut to the count really copied: "95" takes a buffer of three and ends with two.
    std::wstring text(GetWindowTextLengthW(editor_) + 1, L'\0');
    text.resize(GetWindowTextW(editor_, &text[0], static_cast<int>(text.size())));
    return text;
}

// Plays a click at a screen position by sending the messages a real one brings. SendMessageW
// returns after the handling, so the click's effects are in place when this method ends. A point
// outside the window is ignored.
void SimGrid::OnScreenMouse(long x, long y, long button, bool doubleClick)
{
    const POINT screen = {x, y};
    RECT rect;
    GetWindowRect(window_, &rect);
    if (!PtInRect(&rect, screen))
        return;
    HWND target = window_;
    GetWindowRect(editor_, &rect);
    // A hidden editor keeps its old rectangle, so without the visibility test it would catch
    // clicks meant for the cells.
    if (IsWindowVisible(editor_) && PtInRect(&rect, screen))
        target = editor_;
    POINT client = screen;
    ScreenToClient(target, &client);
    const LPARAM at = MAKELPARAM(client.x, client.y);
    const ButtonMessages messages = MessagesOf(button);
    SendMessageW(target, messages.down, messages.keys, at);
    SendMessageW(target, messages.up, 0, at);
    if (!doubleClick)
        return;
    // Windows reports a double click as down, up, double click, up: the second press arrives as
    // the double-click message in place of another down.
    SendMessageW(target, messages.doubleClick, messages.keys, at);
    SendMessageW(target, messages.up, 0, at);
}

// A press on a cell makes it active; on a row heading it keeps the column, on a column heading the
// row. Only the left button switches sheets and answers headings.
void SimGrid::OnButtonDown(POINT client, bool left)
{
    // This must come before any move, or the edit would be stored in the newly clicked cell or
    // sheet.
    CommitEdit();
    SetFocus(window_);
    const int tab = TabAt(client);
    if (tab) {
        if (left)
            ShowSheet(tab);
        return;
    }
    long row = 0, col = 0;
    // Zero stands for the heading row or column. The corner gives zero for both and matches no
    // branch, so the active cell stays.
    HitTwips(client.x * twipsPerPixel_, client.y * twipsPerPixel_, &row, &col);
    if (row > 0 && col > 0)
        MoveActive(row, col);
    else if (left && row > 0 && col == 0)
        MoveActive(row, col_);
    else if (left && row == 0 && col > 0)
        MoveActive(row_, col);
}

// The first press of the pair has already gone through OnButtonDown, so an earlier edit is
// committed by now. Headings and points beyond the cells open no editor.
void SimGrid::OnDoubleClick(POINT client)
{
    long row = 0, col = 0;
    HitTwips(client.x * twipsPerPixel_, client.y * twipsPerPixel_, &row, &col);
    if (row <= 0 || col <= 0)
        return;
    MoveActive(row, col);
    BeginEdit(TextAt(row, col));
}

void SimGrid::OnKey(UINT key)
{
    if (key == VK_F2) {
        BeginEdit(TextAt(row_, col_));
        return;
    }
    int row = row_, col = col_;
    switch (key) {
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_LEFT: --col; break;
    case VK_RIGHT: ++col; break;
    default: return;
    }
    // At the edge of the sheet the arrow stays put: up from row 1 gives 0, which becomes 1 again.
    row = std::clamp(row, 1, layout_.lastRow);
    col = std::clamp(col, 1, layout_.lastCol);
    MoveActive(row, col);
    ScrollIntoView(row, col);
}

void SimGrid::OnChar(wchar_t ch)
{
    // Enter, Tab, Escape and Backspace arrive as characters too, and must not open an editor
    // holding a control character.
    if (ch < L' ' || ch == 0x7f)
        return;
    // The editor opens with the typed character alone, so typing replaces the cell's text, while
    // F2 and a double click open it with the present text.
    BeginEdit(std::wstring(1, ch));
}

LRESULT CALLBACK SimGrid::GridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto self = static_cast<SimGrid*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // CreateWindowExW has not returned yet, but WM_CREATE and the default handling already use
        // window_.
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto self = reinterpret_cast<SimGrid*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // Messages that come before WM_NCCREATE find no object yet. At WM_NCDESTROY the link has just
    // been cut, so later messages no longer reach the object.
    if (!self || message == WM_NCDESTROY)
        return DefWindowProcW(window, message, wParam, lParam);
    // No exception may unwind through the system's frames.
    try {
        return self->OnGridMessage(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

LRESULT SimGrid::OnGridMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        HDC dc = GetDC(window_);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(window_, dc);
        // An inch is 1440 twips, so 96 dpi gives 15 twips per pixel and 144 dpi gives 10. The
        // horizontal resolution serves both axes, and a DC that reports none leaves the former
        // value.
        if (dpi > 0)
            twipsPerPixel_ = 1440 / dpi;
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window_, &paint);
        Paint(dc);
        EndPaint(window_, &paint);
        return 0;
    }
    // The sender supplies the DC, so there is no BeginPaint or EndPaint here.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        OnButtonDown(PointOf(lParam), message == WM_LBUTTONDOWN);
        return 0;
    case WM_LBUTTONDBLCLK:
        OnDoubleClick(PointOf(lParam));
        return 0;
    case WM_KEYDOWN:
        OnKey(static_cast<UINT>(wParam));
        return 0;
    case WM_CHAR:
        OnChar(static_cast<wchar_t>(wParam));
        return 0;
    case WM_GETDLGCODE:
        // Inside a dialog the arrow keys would otherwise move between controls and not reach
        // OnKey.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    }
    // WM_NCCREATE must also end here: the default answer lets the creation go on, where 0 would
    // stop it.
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK SimGrid::EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto self = reinterpret_cast<SimGrid*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    // While the editor is being created editor_ is not set yet, so its first messages go straight
    // to the edit control.
    if (!self || self->editor_ != window)
        return CallWindowProcW(baseEditProc, window, message, wParam, lParam);
    try {
        return self->OnEditorMessage(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

LRESULT SimGrid::OnEditorMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            CommitEdit();
            return 0;
        }
        if (wParam == VK_ESCAPE) {
            CancelEdit();
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r' || wParam == 0x1b)
            return 0;  // the key press already acted; the edit control would only beep
        break;
    case WM_KILLFOCUS: {
        // The edit control finishes its own focus handling before CommitEdit hides it. After Enter
        // or Escape the edit is already closed, and the commit does nothing.
        const LRESULT result = CallWindowProcW(baseEditProc, editor_, message, wParam, lParam);
        CommitEdit();
        return result;
    }
    }
    return CallWindowProcW(baseEditProc, editor_, message, wParam, lParam);
}

} // namespace quorlin_sim
