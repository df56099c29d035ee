#pragma once
// Where registration keeps its counts, named once for the DLL and for the tests that read them:
// kRefCount is the value that holds a count, under the class's InprocServer32 key and under the key
// that the type library's registration makes for its system kind, which PlatformKeyName names
// ("Win32" or "win64"; the registry's names ignore case).
#include <windows.h>
#include <oaidl.h>

const wchar_t kRefCount[] = L"RefCount";

inline const wchar_t* PlatformKeyName(SYSKIND kind)
{
    return kind == SYS_WIN64 ? L"win64" : L"Win32";
}
