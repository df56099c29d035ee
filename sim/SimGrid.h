#pragma once
// The simulated Formula 1 grid, which the tests of the grid adapter, the replay and the recorder, the
// sample application and the host's own grid are built on: a model of sheets, cells, the active cell, the scroll position and cell sizes in twips; a
// real window that paints itself and answers real mouse and key messages; a real in-cell editor child
// window; and an automation object that answers the grid's members by name, logs every call and can
// be told to fail any member. SimGrid is the grid; its Layout, Snapshot and PixelRect describe its
// geometry and state; SimGridAutomation is its automation object.
#include "interfaces/SheetTabs.h"
#include "platform/ComPtr.h"

#include <windows.h>
#include <oaidl.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorlin_sim {

class SimGridAutomation;

// The grid window's class: a runner finds the grids of an application in another process by it.
constexpr wchar_t kGridWindowClass[] = L"QuorlinSimGrid";

class SimGrid {
public:
    // Distances in twips. The window shows visibleRows rows and visibleColumns columns of the default
    // size in full, and half a row and half a column more, as the real grid shows cells cut by its
    // edges. Below the cells lies a strip with one tab per sheet.
    struct Layout {
        // Without a parent the grid is a window of its own, at origin on the screen; with one it is
        // a child, as an application embeds the grid, at origin in the parent's client area.
        POINT origin{100, 200};
        HWND parent = nullptr;
        int sheets = 3;
        int lastRow = 250;
        int lastCol = 20;
        int rowHeight = 255;
        int columnWidth = 1200;
        int rowHeadingWidth = 600;
        int columnHeadingHeight = 255;
        int visibleRows = 10;
        int visibleColumns = 6;
        int tabHeight = kSheetTabHeightTwips;
        int tabWidth = kSheetTabWidthTwips;
        // Every member call kept in calls, for a test to read; an application that runs for as long
        // as its user likes keeps none.
        bool logCalls = true;
    };

    struct Snapshot {
        int sheet = 0, row = 0, col = 0;
        std::map<std::tuple<int, int, int>, std::wstring> texts;  // (sheet, row, col); no empty texts
        bool operator==(const Snapshot& other) const
        {
            return std::tie(sheet, row, col, texts) == std::tie(other.sheet, other.row, other.col, other.texts);
        }
        bool operator!=(const Snapshot& other) const { return !(*this == other); }
    };

    // Creates the window (visible) and its editor; throws std::runtime_error when Wine has no display.
    SimGrid();
    explicit SimGrid(const Layout& layout);
    ~SimGrid();
    SimGrid(const SimGrid&) = delete;
    SimGrid& operator=(const SimGrid&) = delete;

    HWND Window() const { return window_; }
    HWND Editor() const { return editor_; }
    // No reference added; the object answers RPC_E_DISCONNECTED once the grid is gone.
    IDispatch* Automation() const { return automation_; }

    // The simulated user, acting on the model directly (not logged, never failed). Numbers out of
    // range throw std::out_of_range.
    void SetActive(int row, int col);
    void SwitchSheet(int sheet);
    void SetText(int row, int col, const std::wstring& text);  // on the sheet shown
    std::wstring Text(int row, int col) const;                // on the sheet shown
    void ScrollTo(int topRow, int leftCol);
    void SetRowHeight(int row, int twips);
    void SetColumnWidth(int col, int twips);
    void BeginEdit(const std::wstring& text);  // scrolls the active cell into view, opens the editor over it
    void CommitEdit();                         // the editor's text into the active cell; editor hidden
    void CancelEdit();
    bool Editing() const { return editing_; }
    // A real mouse click at a screen point: button 0 left, 1 middle, 2 right; the button messages a
    // real click makes go to the grid window or to the editor, whichever lies under the point.
    void OnScreenMouse(long x, long y, long button, bool doubleClick);

    int Sheet() const { return sheet_; }
    int Row() const { return row_; }
    int Col() const { return col_; }
    int TopRow() const { return topRow_; }
    int LeftCol() const { return leftCol_; }
    int LastRow() const { return layout_.lastRow; }
    int LastCol() const { return layout_.lastCol; }
    // The last row and column with any part in view (cut cells included).
    int BottomRow() const;
    int RightCol() const;
    Snapshot State() const;

    // Geometry in client pixels of the window.
    int TwipsPerPixel() const { return twipsPerPixel_; }
    POINT CellCenter(int row, int col) const;  // middle of the cell's part in view
    POINT RowHeadingPoint(int row) const;
    POINT ColumnHeadingPoint(int col) const;
    POINT CornerPoint() const;
    POINT OutsidePoint() const;  // in the tab strip, right of the last tab
    POINT SheetTabPoint(int sheet) const;

    // Every member call through the automation object, in order: "get Sheet", "put row 7",
    // "SetActiveCell(2, 3)", "put Entry abc", "get EntryRC(3, 12)", "RangeToTwips(3, 2, 3, 2)",
    // "TwipsToRC(150, 300)" (in-arguments only). Empty when the layout keeps no log.
    std::vector<std::string> calls;
    // From now on the member answers hr (after logging the call) and does nothing; S_OK heals it.
    void FailMember(const std::string& name, HRESULT hr);

private:
    friend class SimGridAutomation;

    struct PixelRect {
        int left, top, right, bottom;
    };

    // SimGrid.cpp: the model and its geometry in twips.
    bool ValidRow(int row) const { return row >= 1 && row <= layout_.lastRow; }
    bool ValidCol(int col) const { return col >= 1 && col <= layout_.lastCol; }
    bool ValidSheet(int sheet) const { return sheet >= 1 && sheet <= layout_.sheets; }
    void RequireCell(int row, int col) const;
    int RowHeight(int row) const;
    int ColumnWidth(int col) const;
    int RowTop(int row) const;      // from the window's top, negative above the top row
    int ColumnLeft(int col) const;  // from the window's left, negative left of the left column
    int AreaRight() const;          // where the cells end, in twips
    int AreaBottom() const;
    void MoveActive(int row, int col);
    void ScrollIntoView(int row, int col);
    void Scroll(int topRow, int leftCol);
    void ShowSheet(int sheet);
    void StoreText(int sheet, int row, int col, const std::wstring& text);
    std::wstring TextAt(int row, int col) const;  // on the sheet shown
    std::wstring TextAt(int sheet, int row, int col) const;
    // The last row and column holding a text on the sheet; 0 on a sheet that holds none.
    int LastRowUsed(int sheet) const;
    int LastColUsed(int sheet) const;
    long RowUnder(long y) const;     // 0 in the column headings, -1 past the last row
    long ColumnUnder(long x) const;  // 0 in the row headings, -1 past the last column
    // Row and column under a point in twips: 0 for a heading, -1, -1 outside every cell and heading.
    void HitTwips(long x, long y, long* row, long* col) const;
    // The range's left, top, width and height in twips; true when all of it is in view.
    bool RangeTwips(int row1, int col1, int row2, int col2, RECT* box) const;
    HRESULT FailureOf(const std::string& name) const;

    // SimGridWindow.cpp: the window, its painting, its input and the editor.
    void CreateWindows();
    void DestroyWindows();
    int Pixels(int twips) const;  // pixel edge of a twips edge: the first pixel whose twips lie at or past it
    int WidthPixels() const;
    int AreaBottomPixels() const;
    int HeightPixels() const;
    PixelRect CellPixels(int row, int col) const;  // clipped to the cell area
    PixelRect TabPixels(int sheet) const;
    int TabAt(POINT client) const;  // 0 when on no tab
    void Repaint();
    void Paint(HDC dc) const;
    void PaintHeadings(HDC dc) const;
    void PaintCells(HDC dc) const;
    void PaintTabs(HDC dc) const;
    void PlaceEditor();
    void HideEditor();
    std::wstring EditorText() const;
    void OnButtonDown(POINT client, bool left);
    void OnDoubleClick(POINT client);
    void OnKey(UINT key);
    void OnChar(wchar_t ch);
    static LRESULT CALLBACK GridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK EditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnGridMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnEditorMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // SimGridAutomation.cpp.
    void CreateAutomation();
    void ReleaseAutomation();

    Layout layout_;
    int sheet_ = 1, row_ = 1, col_ = 1, topRow_ = 1, leftCol_ = 1;
    std::map<std::tuple<int, int, int>, std::wstring> texts_;
    // How many texts each (sheet, column) holds, so that a sheet's last used column is found
    // without a walk through all its texts.
    std::map<std::pair<int, int>, int> columnTexts_;
    std::map<int, int> rowHeights_, columnWidths_;
    std::map<std::string, HRESULT> failures_;
    int twipsPerPixel_ = 15;
    HWND window_ = nullptr;
    HWND editor_ = nullptr;
    bool editing_ = false;
    CComPtr<IDispatch> automation_;
};

// For readable failures of EXPECT_EQ on snapshots.
std::ostream& operator<<(std::ostream& out, const SimGrid::Snapshot& state);

} // namespace quorlin_sim
