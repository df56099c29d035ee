#pragma once
// Runs another program the way a user would, in a folder of its choosing, and collects what it
// printed and how it ended.
#include <windows.h>

#include <string>

namespace quorlin_test {

struct Finished {
    DWORD exitCode;
    std::string output;  // standard output and standard error together
};

// Runs a command line in a folder and waits at most timeoutMs for it to end (a test failure, and
// the program ended, when it takes longer).
Finished RunIn(const std::wstring& folder, std::wstring commandLine, DWORD timeoutMs);

} // namespace quorlin_test
