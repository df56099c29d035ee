#pragma once
// Runs another program the way a user would, in a folder of its choosing, and collects what it
// printed and how it ended.
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_test {

struct Finished {
    DWORD exitCode;
    std::string output;  // standard output and standard error together
};

// Runs a command line in a folder and waits at most timeoutMs for it to end (a test failure, and
// the program ended, when it takes longer).
Finished RunIn(const std::wstring& folder, std::wstring commandLine, DWORD timeoutMs);

// A program's output as lines, each without its line end and trailing blanks.
std::vector<std::string> Lines(const std::string& text);

// Writes text to a file of that name in the temporary folder (a script for a program to run) and
// answers its path.
std::wstring WriteTempFile(const wchar_t* name, const std::string& text);

} // namespace quorlin_test
