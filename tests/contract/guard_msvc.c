/* The guard of guard.h for a compiler of Microsoft's ABI: guard_install, guard_run, guard_slot,
 * guard_skew.
 *
 * An exception inside guard_run ends in its __except block, which the system's unwinding leaves
 * with the stack and the exception handler chain as guard_run had them. On x86 every guarded slot
 * call goes through a thunk, in the compiler's own inline assembly, that notes where the stack was,
 * lets the member pop what it pops, and leaves the stack where the caller's declaration expects it,
 * so that the caller goes on as if the member had been right. x86-64 has no inline assembly in this
 * mode and needs none: its caller cleans up, so no member can get the stack wrong there. */
#include "guard.h"

#include <stdint.h>

void guard_install(void)
{
    /* Nothing to route: each guard_run holds its own handler. */
}

static DWORD g_code;

static int guard_filter(DWORD code)
{
    g_code = code;
    return EXCEPTION_EXECUTE_HANDLER;
}

DWORD guard_run(GuardedFn fn, void* context)
{
    g_code = 0;
    __try {
        fn(context);
    } __except (guard_filter(_exception_code())) {
    }
    return g_code;
}

#if defined(_M_IX86)
/* The call in flight: the member, the bytes its caller pushed, the caller's return address, the
 * stack pointer where the arguments begin, and the stack pointer after the member's return.
 * Volatile: the compiler sees neither the thunk's reads nor its writes. */
static volatile struct {
    void* target;
    uintptr_t bytes;
    uintptr_t caller;
    uintptr_t arguments;
    uintptr_t after;
} g_slot;

/* Entered in place of the member, with the caller's return address on top of its arguments. The
 * member is called with the stack as the caller left it, its object still in ECX; its result in
 * EAX and EDX passes back untouched. The jumps go through registers that hold nothing of the call
 * at that point (EAX before it, ECX after it): clang 14 assembles a call or jump to a memory
 * operand in this syntax as one to the variable's own address. */
__declspec(naked) static void slot_thunk(void)
{
    __asm {
        pop  g_slot.caller
        mov  g_slot.arguments, esp
        mov  eax, g_slot.target
        call eax
        mov  g_slot.after, esp
        mov  esp, g_slot.arguments
        add  esp, g_slot.bytes
        mov  ecx, g_slot.caller
        jmp  ecx
    }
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
