#pragma once
// Captures the lines the code under test writes to the debug output, in this process, for as long
// as the capture lives.
#include <string>
#include <vector>

namespace quorlin_test {

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> lines;
};

} // namespace quorlin_test
