#pragma once
// A replay as the JUnit XML report that CI servers read: the script is the suite, each step a test
// case named by its line, with its time; a failed step carries what the host said while it ran
// (its reports, the trace, its line), and a step the replay never reached is skipped.
#include "demo/Replay.h"

#include <string>
#include <vector>

namespace quorlin_host {

std::wstring JunitReport(const std::wstring& script, const std::vector<Line>& steps,
                         const std::vector<StepResult>& results);

}  // namespace quorlin_host
