#pragma once
// The grid a run acts on, as the host sees it: its window, its automation object, its size and the
// points a user's hand aims at. The host's own simulated grid answers from its model; an
// application's grid, seen from the agent inside that application, answers from its window and
// its members, as any grid's would. A grid's state is read through its members (GridState.h).
#include "sim/SimGrid.h"

#include <windows.h>
#include <oaidl.h>

namespace quorlin_host {

typedef quorlin_sim::SimGrid::Snapshot Snapshot;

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
