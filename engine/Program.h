#pragma once
// The host's own program file, and other programs it starts as its children: each with the host's
// standard input, and its output and errors where the host wants them.
#include <windows.h>

#include <string>

namespace quorlin_host {

// The full path of the running program.
std::wstring OwnProgram();

// Starts the command line (program, when not empty, names the file to run) with handles inherited;
// the process's handle, or null with GetLastError saying why.
HANDLE StartProgram(const std::wstring& program, std::wstring line, HANDLE output, HANDLE errors);

}  // namespace quorlin_host
