#include "engine/Process.h"

#include "platform/Handle.h"

#include <tlhelp32.h>

namespace quorlin_host {
namespace {

struct WindowSearch {
    DWORD process;
    std::vector<HWND> found;
};

BOOL CALLBACK TakeAny(HWND window, LPARAM search)
{
    reinterpret_cast<WindowSearch*>(search)->found.push_back(window);
    return TRUE;
}

// EnumChildWindows reaches every window under the top one, children's children included.
BOOL CALLBACK TakeWithChildren(HWND window, LPARAM search)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == reinterpret_cast<WindowSearch*>(search)->process) {
        TakeAny(window, search);
        EnumChildWindows(window, TakeAny, search);
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> WindowsOf(DWORD process, bool messageOnly)
{
    WindowSearch search{process, {}};
    EnumWindows(TakeWithChildren, reinterpret_cast<LPARAM>(&search));
    for (HWND only = nullptr; messageOnly && (only = FindWindowExW(HWND_MESSAGE, only, nullptr, nullptr));)
        TakeWithChildren(only, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> TopLevelWindows()
{
    WindowSearch search{0, {}};
    EnumWindows(TakeAny, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::vector<RunningProcess> Processes()
{
    std::vector<RunningProcess> processes;
    const CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid())
        return processes;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        processes.push_back(RunningProcess{entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    return processes;
}

std::vector<LoadedModule> ModulesOf(DWORD process)
{
    std::vector<LoadedModule> modules;
    const CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process));
    if (!snapshot.IsValid())
        return modules;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        modules.push_back(LoadedModule{entry.szExePath, entry.modBaseAddr});
    return modules;
}

}  // namespace quorlin_host
