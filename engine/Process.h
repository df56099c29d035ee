#pragma once
// What the host reads of another process from outside it: its windows and its modules, as the
// system lists them, never by a message the process would have to answer.
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

// The process's top-level windows and every window under them; with messageOnly, its message-only
// windows and theirs as well.
std::vector<HWND> WindowsOf(DWORD process, bool messageOnly = false);
// Every process's top-level windows.
std::vector<HWND> TopLevelWindows();
std::wstring ClassOf(HWND window);

struct RunningProcess {
    DWORD id;
    DWORD parent;
    std::wstring program;  // its file's name, without the folder
};
// Every process there is now.
std::vector<RunningProcess> Processes();

struct LoadedModule {
    std::wstring path;
    BYTE* base;
};
// The modules of a process of the host's bitness; none when they can't be read.
std::vector<LoadedModule> ModulesOf(DWORD process);

}  // namespace quorlin_host
