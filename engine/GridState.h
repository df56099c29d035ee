#pragma once
// A grid's state (the sheet shown, the active cell and its texts) read through the grid's own
// members, as any grid answers them, in bounded slices. A big grid is read within each sheet's
// used range (MaxRow, MaxCol), or, when the grid names none, within a bounded part of it. An
// outline comes first, then the texts a slice at a time, so that a reader on an application's GUI
// thread gives the thread back between slices: a slice stops after a few milliseconds or once it
// holds enough characters for one message to the runner.
#include "engine/GridView.h"

#include <functional>
#include <string>
#include <vector>

namespace quorlin_host {

// The part of a sheet whose texts a read covers: rows 1 to rows, columns 1 to cols.
struct Extent {
    int rows = 0, cols = 0;
};

// What a read starts from: the sheet shown and the active cell (state, without texts), and the
// extent of each sheet, sheet 1 first.
struct Outline {
    Snapshot state;
    std::vector<Extent> sheets;
};

// Where a read of one sheet's texts stands: the cell it reads next, row by row within the extent.
struct Slice {
    int sheet = 1;
    Extent extent;
    int row = 1, col = 1;
    bool Done() const { return row > extent.rows || col > extent.cols; }
};

// The most cells of a sheet read when the grid names no used range.
const long kMostCellsUnranged = 1000000;
// A slice's bounds: its time on the grid's thread, and the characters it gathers.
const unsigned kSliceMs = 5;
const size_t kSliceCharacters = 256 * 1024;

// A number the grid answers for a member ("NumSheets", "MaxRow(2)"); throws HostError(kExitTarget)
// when it does not answer.
int GridNumber(IDispatch* grid, const std::wstring& member);

// Throws HostError when the grid does not answer. Says so when the grid names no used range and
// is too big to be read whole.
Outline ReadOutline(IDispatch* grid);
// Reads the slice's texts into state until its extent or its bounds end it, at least one cell;
// answers where the next slice starts. Throws HostError when the grid does not answer.
Slice ReadSlice(IDispatch* grid, Slice slice, Snapshot* state);
// Reads a slice's texts into the state and answers where the next slice starts.
typedef std::function<Slice(const Slice& slice, Snapshot* state)> SliceReader;
// The outline's state with every sheet's texts, slice after slice; throws HostError when a slice's
// answer goes no further than the slice.
Snapshot GatherTexts(Outline outline, const SliceReader& readSlice);
// The whole state, slice after slice, for a reader on the grid's own thread that need not give it back.
Snapshot ReadState(IDispatch* grid);

}  // namespace quorlin_host
