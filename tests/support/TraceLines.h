#pragma once
// The fuzzers' view of the debug output: every line the server writes while a TraceCheck lives is
// caught in this process (no round trip to a debugger or the wineserver), counted and checked for
// the form of a trace line; lines of any other form are kept for the report.
#include "engine/DebugOutput.h"

#include <string>
#include <vector>

namespace quorlin_test {

// Empty when line is a trace line: "Func = %s, Prop = %s, Val = %s, hr = %X" for a property,
// "InvokeMethod Func = %s, Vars = [%s], Val = %s, hr = %X" for a method, whole, or cut at the end
// of its 1024-character buffer (1023 characters and the terminator) and nowhere else. Otherwise
// what is wrong with it.
std::string TraceLineFault(const std::string& line);

class TraceCheck {
public:
    TraceCheck();
    TraceCheck(const TraceCheck&) = delete;
    TraceCheck& operator=(const TraceCheck&) = delete;

    long lines = 0;                   // lines seen
    std::vector<std::string> faults;  // each malformed line (at most a few) with what is wrong

    void Take(const std::string& line);

private:
    quorlin_host::DebugOutputListener listener_;
};

} // namespace quorlin_test
