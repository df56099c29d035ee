#pragma once
#include <windows.h>
#include <objbase.h>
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

// A GUID in braces, as registry key names spell it.
inline std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// An export of a loaded module, as a pointer to the function type it has.
template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
