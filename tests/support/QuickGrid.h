#pragma once
// A grid that answers quickly: the Formula 1 grid's members by name over a bare model (sheet,
// active cell, scroll position, texts), with no window behind it, so that a soak of a million
// calls measures the server and not the painting of a window. Cells are 1200 by 255 twips under
// headings of 600 and 255; ten rows and six columns are in view.
#include <oaidl.h>

namespace quorlin_test {

// A new object with one reference, which the caller owns.
IDispatch* NewQuickGrid();
// The simulated user moves the active cell.
void SetQuickGridActive(IDispatch* grid, long row, long col);

} // namespace quorlin_test
