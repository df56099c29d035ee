#pragma once
// Whether the system heap checks every heap of the process at every heap call: the GlobalFlag a
// program runs with (tools/heap-check.sh sets it for the test programs).
#include <windows.h>

namespace quorlin_test {

inline bool HeapValidatedAtEveryCall()
{
    typedef ULONG(WINAPI * GlobalFlagsFn)();
    const ULONG kValidateAll = 0x80;  // FLG_HEAP_VALIDATE_ALL
    auto flags = reinterpret_cast<GlobalFlagsFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtGlobalFlags")));
    return flags && (flags() & kValidateAll) != 0;
}

} // namespace quorlin_test
