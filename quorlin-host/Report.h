#pragma once
// The replay's report for people: one HTML page, DIR/index.html, with the pictures it shows beside
// it and nothing from elsewhere (no script, no style or font from outside the page, and a
// Content-Security-Policy that forbids them), so that it opens from the file system anywhere and
// prints as it reads. At the top the counts, the time and the failed steps, each a link to its
// place; then each script with its outcome and time, its steps with the host's report and trace
// lines of each folded away, the picture of the grid after each failed step and the picture of the
// grid it ended on. Everything it shows from scripts, grids and runs is escaped. Pictures are named
// by the script's place in the run ("s3-line-7.png", "s3-final.png"), never by its file name.
#include "engine/Replay.h"

#include <string>
#include <vector>

namespace quorlin_host {

struct ReportStep {
    int line = 0;
    std::wstring text;     // the step as written
    std::wstring outcome;  // "passed", "failed" or "not run"
    double seconds = 0;
    std::wstring failure;  // why it failed, in words
    std::wstring output;   // the host's report and trace lines while it ran
    std::wstring picture;  // the picture's file name beside the page; empty for none
};

struct ScriptReport {
    std::wstring script;
    bool passed = false;
    std::wstring outcome;  // "2 passed, 1 failed", or why the script did not run to its end
    double seconds = 0;
    std::vector<ReportStep> steps;
    std::wstring picture;  // the final grid's picture beside the page; empty for none
    std::wstring said;     // what the run said, for a script that left no steps
};

// What a script's files in the report's folder are named after, by its place in the run (1 for a
// run of one): "s3", for "s3-line-7.png", "s3-final.png" and "s3.part", the report a suite's host
// leaves for the suite's page.
std::wstring ReportStem(size_t place);
std::wstring StepPictureName(size_t place, int line);
std::wstring FinalPictureName(size_t place);
std::wstring ReportPartName(size_t place);

// The report of one script's replay; a step's picture is named when its file is in the folder.
ScriptReport ReportOf(const std::wstring& script, const std::vector<Line>& steps,
                      const std::vector<StepResult>& results, const std::wstring& folder, size_t place);

// The page for the scripts, in the run's order, which took seconds in all.
std::wstring ReportPage(const std::vector<ScriptReport>& scripts, double seconds);

// A script's report as text, for a suite's run to take from the host that replayed it; Decode is
// false for text that is no such report.
std::wstring EncodeReport(const ScriptReport& report);
bool DecodeReport(const std::wstring& text, ScriptReport* report);

}  // namespace quorlin_host
