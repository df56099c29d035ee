#pragma once
// TraceCapture: captures the lines the code under test writes to the debug output, in this process,
// for as long as the capture lives, each line in UTF-8.
#include "engine/DebugOutput.h"

#include <string>
#include <vector>

namespace quorlin_test {

class TraceCapture {
public:
    TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines;

private:
    quorlin_host::DebugOutputListener listener_;
};

} // namespace quorlin_test
