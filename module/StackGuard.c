/* The stack protector's guard and its failure, the DLL's own. The compiler's checks read
   __stack_chk_guard at a protected function's entry and compare it at its exit; a mismatch calls
   __stack_chk_fail, and a fortified string or memory call that would overrun calls __chk_fail.
   With these defined here, the compiler's support library does not bring its own, whose start-up
   draws the guard through a cryptographic provider: a module the host never asked for, loaded into
   every process the add-in is tested in.

   The guard is drawn by the DLL's entry point, QuorlinStart, before the runtime's start-up runs any
   code of ours: every protected function sees one value from its entry to its exit. The entry and
   the draw are the only code of the DLL that runs before that and they are built without the
   protector (a frame checked against a guard that changes under it would fail at its exit). The TLS
   callbacks that the loader runs before any entry point are the runtime's own, built without it.
   The draw costs no module load, which a DLL's entry point must not cause anyway: the performance
   counter, the process and thread ids, the tick count, the system time and a stack address (which
   address-space layout randomisation moves), mixed. */
#include <windows.h>

#include <stdint.h>

/* The value a protector falls back to without a random source: the guard never takes it. */
#if UINTPTR_MAX > 0xFFFFFFFFu
#define QUORLIN_GUARD_FALLBACK ((uintptr_t)0xFF0A000000000000ull)
#else
#define QUORLIN_GUARD_FALLBACK ((uintptr_t)0xFF0A0000u)
#endif

uintptr_t __stack_chk_guard = 0;

BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

/* A 64-bit mix in which every input bit reaches every output bit. */
__attribute__((no_stack_protector)) static uint64_t Mixed(uint64_t value)
{
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

__attribute__((no_stack_protector)) static void DrawGuard(void)
{
    LARGE_INTEGER counter;
    FILETIME now;
    uint64_t value;
    QueryPerformanceCounter(&counter);
    GetSystemTimeAsFileTime(&now);
    value = Mixed((uint64_t)counter.QuadPart);
    value = Mixed(value ^ ((uint64_t)GetCurrentProcessId() << 32 | GetCurrentThreadId()));
    value = Mixed(value ^ GetTickCount64());
    value = Mixed(value ^ ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime));
    value = Mixed(value ^ (uint64_t)(uintptr_t)&value);
    __stack_chk_guard = sizeof(uintptr_t) == 4 ? (uintptr_t)(value ^ (value >> 32)) : (uintptr_t)value;
    if (__stack_chk_guard == 0 || __stack_chk_guard == QUORLIN_GUARD_FALLBACK)
        __stack_chk_guard ^= (uintptr_t)0x5EED5EED5EED5EEDull;
}

__attribute__((no_stack_protector)) BOOL WINAPI QuorlinStart(HANDLE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        DrawGuard();
    return DllMainCRTStartup(instance, reason, reserved);
}

/* A smashed stack or an overrun caught by a fortified call: the process ends at once, as the
   system's own check does, with the status that names it; nothing of the damaged frame runs on. */
__attribute__((noreturn)) void __stack_chk_fail(void)
{
    TerminateProcess(GetCurrentProcess(), (UINT)STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

__attribute__((noreturn)) void __chk_fail(void)
{
    __stack_chk_fail();
}
