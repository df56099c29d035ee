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

// A program started in a folder, its output collected in a file of its own, while the test does
// something else; Finish waits for its end.
class Running {
public:
    Running(const std::wstring& folder, std::wstring commandLine);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    HANDLE Process() const { return process_; }
    DWORD Id() const { return id_; }
    // Waits at most timeoutMs (a test failure, and the program ended, when it takes longer).
    Finished Finish(DWORD timeoutMs);
    // Waits at most timeoutMs for the output to hold text; false when it never did.
    bool AwaitOutput(const std::string& text, DWORD timeoutMs) const;

private:
    std::string OutputSoFar() const;

    std::wstring outputPath_;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// The processes that the process started which run that program (a file name), read from outside.
std::vector<DWORD> StartedBy(DWORD parent, const wchar_t* program);
// Every thread of the process suspended: as a program that hangs, it never ends by itself.
void Freeze(DWORD process);

// Runs a command line in a folder and waits at most timeoutMs for it to end (a test failure, and
// the program ended, when it takes longer).
Finished RunIn(const std::wstring& folder, std::wstring commandLine, DWORD timeoutMs);

// A file's bytes, even while another program writes it; empty when it can't be read.
std::string FileBytes(const std::wstring& path);

// A program's output as lines, each without its line end and trailing blanks.
std::vector<std::string> Lines(const std::string& text);

// Writes text to a file of that name in the temporary folder (a script for a program to run) and
// answers its path.
std::wstring WriteTempFile(const wchar_t* name, const std::string& text);

} // namespace quorlin_test
