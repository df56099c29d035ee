#pragma once
// Test scripts: one replay step a line, run on the grid through the server, each printed with its
// outcome as it goes.
//   SelectCell ROW COL        ActivateCell ROW COL       MakeCellVisible ROW COL
//   SelectRow ROW             ActivateRow ROW
//   SelectColumn COL          ActivateColumn COL
//   SetCellData ROW COL "TEXT"
//   GetCellData ROW COL ["EXPECTED"]     RowCount [EXPECTED]     ColumnCount [EXPECTED]
//   Click X Y                 a plain left click at a client point of the grid's window
#include "engine/Rig.h"
#include "engine/Script.h"

#include <functional>
#include <string>
#include <vector>

namespace quorlin_host {

// The script's steps; throws HostError(kExitBadInput) for a bad line.
std::vector<Line> ParseScript(const std::wstring& file, const std::wstring& content);

// One step as it ran.
struct StepResult {
    const Line* step;
    bool passed;
    double seconds;
    std::wstring failure;  // why it failed, in words
    std::wstring output;   // every line said while it ran: the host's reports, the trace, its own line
};

struct ReplayChoices {
    bool keepGoing = false;  // run every step; otherwise stop at the first that fails
    std::wstring pictures;   // a folder for a picture of the grid after each failed step; empty for none
    std::wstring scriptName; // what the pictures are named after
    std::function<void(const StepResult&)> done;  // told of each step as it ends, when set
};

// Runs the steps in order, naming the line of each that fails; the results of those that ran.
std::vector<StepResult> RunSteps(Rig& rig, const std::wstring& file, const std::vector<Line>& steps,
                                 const ReplayChoices& choices = ReplayChoices());
// A step that could not run to its end for a reason outside the grid, said as a step's failure is.
StepResult FailedStep(const std::wstring& file, const Line& step, const std::wstring& why);
bool AllPassed(const std::vector<StepResult>& results, size_t steps);
// "3 passed, 1 failed", and how many never ran when the replay stopped.
std::wstring Tally(const std::vector<StepResult>& results, size_t steps);
// The picture after a failed step: "NAME-line-7.png", and where it goes.
std::wstring PictureName(const std::wstring& scriptName, int line);
std::wstring PicturePath(const ReplayChoices& choices, int line);

}  // namespace quorlin_host
