/* The guard of guard.h for a compiler of Microsoft's ABI: guard_install, guard_run, and the x86
 * thunk of guard_thunk.h.
 *
 * An exception inside guard_run ends in its __except block, which the system's unwinding leaves
 * with the stack and the exception handler chain as guard_run had them. On x86 every guarded slot
 * call goes through a thunk, in the compiler's own inline assembly, that notes where the stack was,
 * lets the member pop what it pops, and leaves the stack where the caller's declaration expects it,
 * so that the caller goes on as if the member had been right. x86-64 has no inline assembly in this
 * mode and needs none: its caller cleans up, so no member can get the stack wrong there. */
#include "guard_thunk.h"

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
/* The jumps go through registers that hold nothing of the call at that point (EAX before it, ECX
 * after it): clang 14 assembles a call or jump to a memory operand in this syntax as one to the
 * variable's own address. */
__declspec(naked) void guard_thunk(void)
{
    __asm {
        pop  guard_call.caller
        mov  guard_call.arguments, esp
        mov  eax, guard_call.target
        call eax
        mov  guard_call.after, esp
        mov  esp, guard_call.arguments
        add  esp, guard_call.bytes
        mov  ecx, guard_call.caller
        jmp  ecx
    }
}
#endif
