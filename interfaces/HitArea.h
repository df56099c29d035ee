#pragma once
// What a point of the grid's window lies on: the grid's hit test answers it, the recorder chooses
// the recorded step by it.
enum GridHitArea {
    HIT_OUTSIDE = 1001,         // no cell and no heading, or the grid gave no answer
    HIT_COLUMN_HEADING = 1002,  // row 0: the column headings (and the corner, where the grid answers row 0)
    HIT_ROW_HEADING = 1003,     // column 0 with a row: the row headings
    HIT_CELL = 1004,
};
