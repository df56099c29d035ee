/* The guard of guard.h for GCC (mingw-w64): guard_install, guard_run, guard_slot, guard_skew.
 *
 * An exception inside guard_run reaches the process's unhandled-exception filter, which sends the
 * thread to a longjmp back into guard_run. On x86 every guarded slot call goes through a thunk that
 * notes where the stack was, lets the member pop what it pops, and leaves the stack where the
 * caller's declaration expects it, so that the caller goes on as if the member had been right.
 * The only file of the program that leans on GCC: its builtins, attributes and assembly. */
#include "guard.h"

#include <stdint.h>

static struct {
    void* jump[5];
    void* chain;
    volatile LONG active;
    volatile DWORD code;
} g_guard;

static void guard_recover(void)
{
    __builtin_longjmp(g_guard.jump, 1);
}

static LONG WINAPI guard_filter(EXCEPTION_POINTERS* pointers)
{
    if (!g_guard.active)
        return EXCEPTION_CONTINUE_SEARCH;
    g_guard.active = 0;
    g_guard.code = pointers->ExceptionRecord->ExceptionCode;
#if defined(_WIN64)
    pointers->ContextRecord->Rsp = (pointers->ContextRecord->Rsp & ~(DWORD64)15) - 8;
    pointers->ContextRecord->Rip = (DWORD64)(uintptr_t)guard_recover;
#else
    pointers->ContextRecord->Eip = (DWORD)(uintptr_t)guard_recover;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void guard_install(void)
{
    SetUnhandledExceptionFilter(guard_filter);
}

/* On x86 the frames of the exception handler chain that the jump skips are gone: the chain's head
 * (fs:[0]) goes back to what it was. x86-64 has no such chain. */
#if defined(__i386__)
#define SAVE_HANDLER_CHAIN(v) __asm__ __volatile__("movl %%fs:0, %0" : "=r"(v))
#define RESTORE_HANDLER_CHAIN(v) __asm__ __volatile__("movl %0, %%fs:0" : : "r"(v) : "memory")
#else
#define SAVE_HANDLER_CHAIN(v) ((v) = NULL)
#define RESTORE_HANDLER_CHAIN(v) ((void)(v))
#endif

__attribute__((noinline)) DWORD guard_run(GuardedFn fn, void* context)
{
    SAVE_HANDLER_CHAIN(g_guard.chain);
    g_guard.code = 0;
    g_guard.active = 1;
    if (__builtin_setjmp(g_guard.jump) == 0)
        fn(context);
    else
        RESTORE_HANDLER_CHAIN(g_guard.chain);
    g_guard.active = 0;
    return g_guard.code;
}

#if defined(__i386__)
/* The call in flight, at fixed offsets that the thunk names: the member, the bytes its caller
 * pushed, the caller's return address, the stack pointer where the arguments begin, and the stack
 * pointer after the member's return. Volatile: the compiler sees neither the thunk's reads nor
 * its writes. */
static volatile struct {
    void* target;
    uintptr_t bytes;
    uintptr_t caller;
    uintptr_t arguments;
    uintptr_t after;
} g_slot __asm__("contract_slot") __attribute__((used));

__attribute__((naked, noinline)) static void slot_thunk(void)
{
    __asm__("popl  contract_slot+8\n"
            "movl  %esp, contract_slot+12\n"
            "pushl $contract_slot_back\n"
            "jmp   *contract_slot\n"
            "contract_slot_back:\n"
            "movl  %esp, contract_slot+16\n"
            "movl  contract_slot+12, %esp\n"
            "addl  contract_slot+4, %esp\n"
            "jmp   *contract_slot+8\n");
}

void* guard_slot(void* target, size_t stackBytes)
{
    g_slot.target = target;
    g_slot.bytes = stackBytes;
    g_slot.arguments = g_slot.after = 0;
    return (void*)slot_thunk;
}

long guard_skew(void)
{
    return (long)(g_slot.after - g_slot.arguments) - (long)g_slot.bytes;
}
#else
void* guard_slot(void* target, size_t stackBytes)
{
    (void)stackBytes;
    return target;
}

long guard_skew(void)
{
    return 0;
}
#endif
