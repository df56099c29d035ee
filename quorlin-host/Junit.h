#pragma once
// A replay as the JUnit XML report that CI servers read: the script is the suite, each step a test
// case named by its line, with its time; a failed step carries what the host said while it ran
// (its reports, the trace, its line), and a step the replay never reached is skipped.
#include "engine/Replay.h"

#include <string>
#include <vector>

namespace quorlin_host {

std::wstring JunitReport(const std::wstring& script, const std::vector<Line>& steps,
                         const std::vector<StepResult>& results);

// One script of several, as its own host's run left it: its JUnit report (empty when it wrote
// none, having stopped before its steps), and what that run said.
struct JunitPart {
    std::wstring script;
    std::wstring report;
    std::wstring output;
};

// The scripts' suites in one report, in order; a script with no report is a suite with an error.
std::wstring JunitSuites(const std::vector<JunitPart>& parts);

}  // namespace quorlin_host
