#pragma once
// The grid a run acts on, as the host sees it: its window, its automation object, its size and the
// points a user's hand aims at. The host's own simulated grid answers from its model; an
// application's grid, seen from the agent inside that application, answers from its window and
// its members, as any grid's would. A grid's state is read through its members (GridState.h).
#include <windows.h>
#include <oaidl.h>

#include <map>
#include <string>
#include <tuple>

namespace quorlin_host {

// A grid's state as a run ends: the sheet shown, the active cell, and the texts by (sheet, row,
// column), empty ones left out.
struct Snapshot {
    int sheet = 0, row = 0, col = 0;
    std::map<std::tuple<int, int, int>, std::wstring> texts;

    bool operator==(const Snapshot& other) const
    {
        return std::tie(sheet, row, col, texts) == std::tie(other.sheet, other.row, other.col, other.texts);
    }
    bool operator!=(const Snapshot& other) const { return !(*this == other); }
};

class GridView {
public:
    virtual ~GridView() = default;

    virtual HWND Window() const = 0;
    // No reference added.
    virtual IDispatch* Automation() const = 0;
    virtual int LastRow() const = 0;
    virtual int LastCol() const = 0;
    virtual int Sheets() const = 0;

    // Client pixels of the window, from the grid as it shows now; a row, column or sheet off the
    // grid throws std::out_of_range.
    virtual POINT CellCenter(int row, int col) const = 0;
    virtual POINT RowHeadingPoint(int row) const = 0;
    virtual POINT ColumnHeadingPoint(int col) const = 0;
    virtual POINT SheetTabPoint(int sheet) const = 0;
};

}  // namespace quorlin_host
