/* The guard of guard.h for GCC (mingw-w64): guard_install, guard_run, and the x86 thunk of
 * guard_thunk.h.
 *
 * An exception inside guard_run reaches the process's unhandled-exception filter, which sends the
 * thread to a longjmp back into guard_run. On x86 every guarded slot call goes through a thunk that
 * notes where the stack was, lets the member pop what it pops, and leaves the stack where the
 * caller's declaration expects it, so that the caller goes on as if the member had been right.
 * The only file of the program that leans on GCC: its builtins, attributes and assembly. */
#include "guard_thunk.h"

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
/* File-scope assembly, not a naked function: GCC still instruments a naked function's body. With
 * --coverage -fprofile-update=atomic it puts an arc counter's 64-bit atomic increment at the entry,
 * a lock cmpxchg8b loop that on i686 overwrites EBX, ECX, ESI and EDI before the first instruction
 * of the asm, at -O0 and -O2 alike; that took the object out of ECX from under every __thiscall
 * member and the caller's saved registers with it. Nothing of the compiler reaches code out here.
 * It leaves the assembler in .text, the section GCC is in where it places file-scope assembly.
 * guard_call is _guard_call to the assembler: the x86 toolchain puts an underscore before every C
 * name. */
__asm__(".text\n"
        ".globl _guard_thunk\n"
        ".def   _guard_thunk; .scl 2; .type 32; .endef\n"
        "_guard_thunk:\n"
        "popl  _guard_call+8\n"
        "movl  %esp, _guard_call+12\n"
        "pushl $1f\n"
        "jmp   *_guard_call\n"
        "1:\n"
        "movl  %esp, _guard_call+16\n"
        "movl  _guard_call+12, %esp\n"
        "addl  _guard_call+4, %esp\n"
        "jmp   *_guard_call+8\n");
#endif
