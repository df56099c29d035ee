#pragma once
#include <windows.h>
#include <string>

// The full path of a file that sits beside the running test program (the build puts the DLL there).
inline std::wstring BesideTestProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring result(path, length);
    result.erase(result.find_last_of(L'\\') + 1);
    return result + name;
}
