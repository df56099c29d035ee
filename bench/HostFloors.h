#pragma once
// The floors of the replay members: the host calls each member makes, made directly. Every service
// use asks GetService, QueryInterface for the same GUID, makes its call and releases both
// references; argument arrays are created, filled and destroyed as the member's are, and method
// names travel as new strings, as the host's interface wants them.
//
// With kRequired a floor also does what the server must do besides its host calls: one trace line
// for each member access (built as TraceFloors builds it, written with OutputDebugStringW) and the
// window rectangle of each click point.
#include "TavHost.h"

namespace bench {

enum class Work { kHostCalls, kRequired };

// A row or column that a member takes, or none.
struct Index {
    bool given;
    long value;
};

// The select and activate members: before-replay, the grid's window, the range of the target, the
// click, the step report.
HRESULT FloorClickStep(ITavServerHost* host, Index row, Index col, bool doubleClick, LPCWSTR step, Work work);
// The active cell read, moved to the target, the text written, the active cell put back, the report.
HRESULT FloorSetCellData(ITavServerHost* host, long row, long col, BSTR text, Work work);
// The text read by its indexed name and returned to the caller, the report.
HRESULT FloorGetCellData(ITavServerHost* host, long row, long col, BSTR* text, Work work);
// RowCount and ColumnCount: before-replay and one property read.
HRESULT FloorCount(ITavServerHost* host, LPCWSTR member, long* count, Work work);
// MakeCellVisible and GetCellScreenPoint: before-replay, the grid's window, the range of the cell.
HRESULT FloorCellPoint(ITavServerHost* host, long row, long col, POINT* pt, Work work);

} // namespace bench
