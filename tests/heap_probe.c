/* Reads back the heap checks its own process runs with, as the system's loader set them from the
   program's file name: heap_probe FLAGS (the four heap checks of the global flags, 0x10 to 0x80,
   that the heap fixture armed). Exits 0 only when they are the ones given. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

/* Tail checking, free checking, parameter validation, the whole heap validated at every call. */
#define HEAP_CHECK_FLAGS 0xF0UL

static unsigned long heap_checks(void)
{
    typedef ULONG(WINAPI * GlobalFlagsFn)(void);
    GlobalFlagsFn flags =
        (GlobalFlagsFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtGlobalFlags");
    return flags ? flags() & HEAP_CHECK_FLAGS : 0;
}

int main(int argc, char** argv)
{
    unsigned long want, got;
    if (argc != 2)
        return 2;
    want = strtoul(argv[1], NULL, 0);
    got = heap_checks();
    printf("heap probe: a %d-bit process runs with heap checks 0x%02lx, armed 0x%02lx: %s\n",
           (int)(sizeof(void*) * 8), got, want, got == want ? "in force" : "NOT in force");
    return got == want ? 0 : 1;
}
