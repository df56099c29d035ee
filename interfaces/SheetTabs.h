#pragma once
// The grid's sheet tabs, in twips: a strip along the bottom of the grid's window, one tab a sheet
// from its left edge, each of this size. The grid's members give no tab's place, so whoever clicks a
// sheet's tab takes it from here.
const int kSheetTabWidthTwips = 960;
const int kSheetTabHeightTwips = 300;
