// The grid's model: sheets of cell texts, the active cell, the scroll position and the cell sizes,
// and the geometry in twips that "RangeToTwips" and "TwipsToRC" answer and the window paints: the
// model half of SimGrid (Require and RequireLayout throw std::out_of_range for what it can't hold).
#include "sim/SimGrid.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace quorlin_sim {

namespace {

void Require(bool condition, const char* what)
{
    if (!condition)
        throw std::out_of_range(what);
}

void RequireLayout(const SimGrid::Layout& layout)
{
    const bool sizes = layout.rowHeight > 0 && layout.columnWidth > 0 && layout.rowHeadingWidth > 0 &&
                       layout.columnHeadingHeight > 0 && layout.tabHeight > 0 && layout.tabWidth > 0;
    const bool counts = layout.sheets >= 1 && layout.lastRow >= 1 && layout.lastCol >= 1 &&
                        layout.visibleRows >= 1 && layout.visibleColumns >= 1;
    // OutsidePoint needs room in the tab strip right of the last tab.
    const int width = layout.rowHeadingWidth + layout.visibleColumns * layout.columnWidth;
    // With the defaults the width is 600 + 6 * 1200 = 7800 twips and three tabs take 2880. Eight
    // tabs of 960 (7680) would still pass, nine (8640) throw.
    if (!sizes || !counts || layout.sheets * layout.tabWidth >= width)
        throw std::invalid_argument("SimGrid layout");
}

} // namespace

std::ostream& operator<<(std::ostream& out, const SimGrid::Snapshot& state)
{
    out << "sheet " << state.sheet << ", active (" << state.row << ", " << state.col << "), texts {";
    for (const auto& entry : state.texts)
        out << " (" << std::get<0>(entry.first) << ", " << std::get<1>(entry.first) << ", "
            << std::get<2>(entry.first) << ") \"" << ToUtf8(entry.second) << "\"";
    return out << " }";
}

SimGrid::SimGrid() : SimGrid(Layout()) {}

SimGrid::SimGrid(const Layout& layout) : layout_(layout)
{
    RequireLayout(layout_);
    // The destructor doesn't run for an object whose constructor threw, so windows already made
    // must be destroyed here. The layout is checked first, before there is anything to undo.
    try {
        CreateWindows();
        CreateAutomation();
    } catch (...) {
        DestroyWindows();
        throw;
    }
}

SimGrid::~SimGrid()
{
    // The automation object is cut off first, so no caller that still holds it can reach a grid
    // whose windows are going.
    ReleaseAutomation();
    DestroyWindows();
}

void SimGrid::SetActive(int row, int col)
{
    RequireCell(row, col);
    MoveActive(row, col);
}

void SimGrid::SwitchSheet(int sheet)
{
    Require(ValidSheet(sheet), "SimGrid sheet");
    ShowSheet(sheet);
}

void SimGrid::SetText(int row, int col, const std::wstring& text)
{
    RequireCell(row, col);
    StoreText(sheet_, row, col, text);
}

std::wstring SimGrid::Text(int row, int col) const
{
    RequireCell(row, col);
    return TextAt(row, col);
}

void SimGrid::ScrollTo(int topRow, int leftCol)
{
    RequireCell(topRow, leftCol);
    Scroll(topRow, leftCol);
}

void SimGrid::SetRowHeight(int row, int twips)
{
    Require(ValidRow(row) && twips > 0, "SimGrid row height");
    rowHeights_[row] = twips;
    // Scrolling to the same place repaints and places an open editor anew, as the cell under it
    // may have moved or grown.
    Scroll(topRow_, leftCol_);
}

void SimGrid::SetColumnWidth(int col, int twips)
{
    Require(ValidCol(col) && twips > 0, "SimGrid column width");
    columnWidths_[col] = twips;
    Scroll(topRow_, leftCol_);
}

// Goes on while the next row starts above the area's end, so a cut row still counts. With a
// heading and rows of 255, top row 1 and an area ending at 2930, row 11 starts at 2805 and is the
// answer; row 12 would start at 3060.
int SimGrid::BottomRow() const
{
    int row = topRow_;
    while (row < layout_.lastRow && RowTop(row + 1) < AreaBottom())
        ++row;
    return row;
}

int SimGrid::RightCol() const
{
    int col = leftCol_;
    while (col < layout_.lastCol && ColumnLeft(col + 1) < AreaRight())
        ++col;
    return col;
}

SimGrid::Snapshot SimGrid::State() const
{
    // Scroll position and cell sizes are left out, so snapshots taken before and after a mere
    // scroll compare equal.
    Snapshot state;
    state.sheet = sheet_;
    state.row = row_;
    state.col = col_;
    state.texts = texts_;
    return state;
}

// The name must be spelled as in the automation's member table, case included. Success codes other
// than S_OK are stored too and also stop the member.
void SimGrid::FailMember(const std::string& name, HRESULT hr)
{
    if (hr == S_OK)
        failures_.erase(name);
    else
        failures_[name] = hr;
}

HRESULT SimGrid::FailureOf(const std::string& name) const
{
    auto found = failures_.find(name);
    return found == failures_.end() ? S_OK : found->second;
}

void SimGrid::RequireCell(int row, int col) const
{
    Require(ValidRow(row) && ValidCol(col), "SimGrid cell");
}

int SimGrid::RowHeight(int row) const
{
    auto found = rowHeights_.find(row);
    return found == rowHeights_.end() ? layout_.rowHeight : found->second;
}

int SimGrid::ColumnWidth(int col) const
{
    auto found = columnWidths_.find(col);
    return found == columnWidths_.end() ? layout_.columnWidth : found->second;
}

// At most one of the loops runs, adding the rows from the top row down or taking off the rows
// above it. With all heights 255 and top row 5, row 7 starts at 765 and row 3 at -255.
int SimGrid::RowTop(int row) const
{
    int top = layout_.columnHeadingHeight;
    for (int r = topRow_; r < row; ++r)
        top += RowHeight(r);
    for (int r = row; r < topRow_; ++r)
        top -= RowHeight(r);
    return top;
}

int SimGrid::ColumnLeft(int col) const
{
    int left = layout_.rowHeadingWidth;
    for (int c = leftCol_; c < col; ++c)
        left += ColumnWidth(c);
    for (int c = col; c < leftCol_; ++c)
        left -= ColumnWidth(c);
    return left;
}

// The cells reach as far as the window's last pixel does.
int SimGrid::AreaRight() const
{
    return WidthPixels() * twipsPerPixel_;
}

int SimGrid::AreaBottom() const
{
    return AreaBottomPixels() * twipsPerPixel_;
}

// Moving the active cell ends an edit first, as on the real grid: the text goes to the cell it was
// typed for.
void SimGrid::MoveActive(int row, int col)
{
    CommitEdit();
    row_ = row;
    col_ = col;
    Repaint();
}

// A cell before the first row or column shown becomes the first; one past the end is reached a row
// or column at a time until it fits in full. The tests on topRow_ and leftCol_ stop the loops for
// a cell larger than the area, which ends up first.
void SimGrid::ScrollIntoView(int row, int col)
{
    int top = std::min(topRow_, row);
    int left = std::min(leftCol_, col);
    Scroll(top, left);
    while (topRow_ < row && RowTop(row) + RowHeight(row) > AreaBottom())
        Scroll(topRow_ + 1, leftCol_);
    while (leftCol_ < col && ColumnLeft(col) + ColumnWidth(col) > AreaRight())
        Scroll(topRow_, leftCol_ + 1);
}

void SimGrid::Scroll(int topRow, int leftCol)
{
    topRow_ = topRow;
    leftCol_ = leftCol;
    if (editing_)
        PlaceEditor();
    Repaint();
}

void SimGrid::ShowSheet(int sheet)
{
    // The commit comes before sheet_ changes, or the text typed would land on the new sheet. One
    // active cell and one scroll position serve all the sheets.
    CommitEdit();
    sheet_ = sheet;
    Repaint();
}

void SimGrid::StoreText(int sheet, int row, int col, const std::wstring& text)
{
    const auto key = std::make_tuple(sheet, row, col);
    const bool held = texts_.count(key) != 0;
    if (text.empty())
        texts_.erase(key);
    else
        texts_[key] = text;
    const int change = (text.empty() ? 0 : 1) - (held ? 1 : 0);
    const auto column = std::make_pair(sheet, col);
    if (change && (columnTexts_[column] += change) == 0)
        columnTexts_.erase(column);
    Repaint();
}

int SimGrid::LastRowUsed(int sheet) const
{
    const auto after = texts_.lower_bound(std::make_tuple(sheet + 1, 0, 0));
    if (after == texts_.begin() || std::get<0>(std::prev(after)->first) != sheet)
        return 0;
    return std::get<1>(std::prev(after)->first);
}

int SimGrid::LastColUsed(int sheet) const
{
    const auto after = columnTexts_.lower_bound(std::make_pair(sheet + 1, 0));
    if (after == columnTexts_.begin() || std::prev(after)->first.first != sheet)
        return 0;
    return std::prev(after)->first.second;
}

std::wstring SimGrid::TextAt(int row, int col) const
{
    return TextAt(sheet_, row, col);
}

std::wstring SimGrid::TextAt(int sheet, int row, int col) const
{
    auto found = texts_.find(std::make_tuple(sheet, row, col));
    return found == texts_.end() ? std::wstring() : found->second;
}

long SimGrid::RowUnder(long y) const
{
    if (y < layout_.columnHeadingHeight)
        return 0;
    // A row's bottom edge belongs to the next row. With heading and rows of 255 and top row 1, y =
    // 509 is row 1 and y = 510 row 2.
    int bottom = layout_.columnHeadingHeight;
    for (int row = topRow_; row <= layout_.lastRow; ++row) {
        bottom += RowHeight(row);
        if (y < bottom)
            return row;
    }
    return -1;
}

long SimGrid::ColumnUnder(long x) const
{
    if (x < layout_.rowHeadingWidth)
        return 0;
    int right = layout_.rowHeadingWidth;
    for (int col = leftCol_; col <= layout_.lastCol; ++col) {
        right += ColumnWidth(col);
        if (x < right)
            return col;
    }
    return -1;
}

void SimGrid::HitTwips(long x, long y, long* row, long* col) const
{
    *row = -1;
    *col = -1;
    // Points at or past the area's end, the tab strip among them, keep the -1, -1 set above.
    if (x < 0 || y < 0 || x >= AreaRight() || y >= AreaBottom())
        return;
    const long hitRow = RowUnder(y), hitCol = ColumnUnder(x);
    // Past the last row or column there is neither cell nor heading.
    if (hitRow < 0 || hitCol < 0)
        return;
    *row = hitRow;
    *col = hitCol;
}

bool SimGrid::RangeTwips(int row1, int col1, int row2, int col2, RECT* box) const
{
    const int firstRow = std::min(row1, row2), lastRow = std::max(row1, row2);
    const int firstCol = std::min(col1, col2), lastCol = std::max(col1, col2);
    // The box holds edges, not sizes, and is filled even when the range isn't all in view. With
    // the default sizes, scrolled to the start, cell (3, 2) gives left 1800, top 765, right 3000,
    // bottom 1020.
    box->left = ColumnLeft(firstCol);
    box->top = RowTop(firstRow);
    box->right = ColumnLeft(lastCol) + ColumnWidth(lastCol);
    box->bottom = RowTop(lastRow) + RowHeight(lastRow);
    return firstRow >= topRow_ && firstCol >= leftCol_ && box->right <= AreaRight() && box->bottom <= AreaBottom();
}

} // namespace quorlin_sim
