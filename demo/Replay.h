#pragma once
// Test scripts: one replay step a line, run on the grid through the server, each printed with its
// outcome as it goes.
//   SelectCell ROW COL        ActivateCell ROW COL       MakeCellVisible ROW COL
//   SelectRow ROW             ActivateRow ROW
//   SelectColumn COL          ActivateColumn COL
//   SetCellData ROW COL "TEXT"
//   GetCellData ROW COL ["EXPECTED"]     RowCount [EXPECTED]     ColumnCount [EXPECTED]
//   Click X Y                 a plain left click at a client point of the grid's window
#include "demo/Script.h"
#include "demo/Session.h"

#include <string>
#include <vector>

namespace quorlin_host {

// The script's steps; throws HostError(kExitBadInput) for a file that can't be read or a bad line.
std::vector<Line> ReadScript(const std::wstring& file);
std::vector<Line> ParseScript(const std::wstring& file, const std::wstring& content);

// Runs the steps in order and stops at the first that fails: false then, after naming its line.
bool RunSteps(Session& session, const std::wstring& file, const std::vector<Line>& steps);

}  // namespace quorlin_host
