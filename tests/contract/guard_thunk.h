/* What the two guards share on x86 (guard_slot.c): the slot call in flight, which guard_slot sets
 * up and each compiler's thunk fills in. Only the guard's files include this. */
#ifndef CONTRACT_GUARD_THUNK_H
#define CONTRACT_GUARD_THUNK_H

#include "guard.h"

#include <stdint.h>

#if defined(_M_IX86) || defined(__i386__)
/* The member, the bytes its caller pushed, the caller's return address, the stack pointer where
 * the arguments begin, and the stack pointer after the member's return; at offsets 0, 4, 8, 12
 * and 16, which a thunk in assembly names. Volatile: the compiler sees neither the thunk's reads
 * nor its writes. */
typedef struct {
    void* target;
    uintptr_t bytes;
    uintptr_t caller;
    uintptr_t arguments;
    uintptr_t after;
} GuardCall;

extern volatile GuardCall guard_call;

/* Entered in place of the member, with the caller's return address on top of its arguments: calls
 * guard_call.target with the stack as the caller left it and its object still in ECX, notes the
 * stack pointer after the member's return, and returns to the caller with the stack where the
 * caller's declaration expects it and EAX and EDX as the member left them. */
void guard_thunk(void);
#endif

#endif
