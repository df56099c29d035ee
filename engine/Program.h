#pragma once
// The host's own program file, other program files and what they are, and the programs it starts
// as its children: each with the host's standard input, its output and errors where the host wants
// them, and every process it starts in turn held with it in a job, so that they end together.
#include "platform/Handle.h"

#include <windows.h>

#include <string>

namespace quorlin_host {

// The full path of the running program.
std::wstring OwnProgram();

// The value of an environment variable; empty when it is not set.
std::wstring EnvironmentValue(const wchar_t* name);

// "32-bit" or "64-bit" from the file's own header; empty when it is no program or DLL of either.
std::wstring BitnessOf(const std::wstring& path);

// The file CreateProcess would start for the command line, found where it looks (beside the host
// first, then the current folder, the system's folders and PATH); empty when there is none.
std::wstring ProgramOf(const std::wstring& line);

// How a program is started.
struct ProgramStart {
    std::wstring program;  // the file to run; empty: the line's first word, found as Windows finds a program
    std::wstring line;     // its whole command line
    std::wstring folder;   // its current folder; empty: the host's
    std::wstring desktop;  // the desktop it shows on; empty: the host's
    // Its standard output and errors, which it inherits with the host's standard input and every
    // handle the host lets be inherited; with neither it inherits no handle of the host's.
    HANDLE output = nullptr;
    HANDLE errors = nullptr;
    bool suspended = false;  // its first thread waits for ResumeThread
};

// Every program the host starts starts here. False with GetLastError saying why; started's two
// handles are the caller's to close.
bool StartProgram(const ProgramStart& start, PROCESS_INFORMATION* started);

// A program started as the host's child (program, when not empty, names the file to run), with
// handles inherited. It and every process it starts are ended together by End, or when this is
// destroyed, and so also when the host ends, however it ends.
class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // False with GetLastError saying why.
    bool Start(const std::wstring& program, std::wstring line, HANDLE output, HANDLE errors);
    HANDLE Process() const { return process_; }
    // Ends the program and every process it started, with that exit code, and waits for its end.
    void End(UINT code);

private:
    CHandle job_;
    CHandle process_;
};

}  // namespace quorlin_host
