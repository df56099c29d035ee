/* Fault recovery around calls through a slot: guard_run, guard_slot, guard_skew, GUARD_CALL.
 *
 * A member in the wrong slot may expect other arguments than the caller passes: on x86 it then
 * pops the wrong number of bytes off the stack, or it reads garbage as a pointer and faults. Both
 * are caught here and handed back as values, so that the row fails instead of the whole run.
 * This header is plain C; what it takes to catch them is the business of one implementation file
 * per compiler, and nothing else in the program depends on how it is done. */
#ifndef CONTRACT_GUARD_H
#define CONTRACT_GUARD_H

#include <windows.h>
#include <stddef.h>

typedef void (*GuardedFn)(void* context);

/* Once, before the first guard_run: routes exceptions to the guard. */
void guard_install(void);

/* Runs fn(context); answers 0, or the code of the exception that ended it. */
DWORD guard_run(GuardedFn fn, void* context);

/* What to call in place of target, with the same arguments and convention, so that the call's
 * stack use is measured: stackBytes is what a member of the caller's declaration pops. */
void* guard_slot(void* target, size_t stackBytes);

/* Of the last call made through guard_slot: the bytes the callee popped beyond stackBytes, negative
 * for fewer. The stack is as the caller expects in either case. */
long guard_skew(void);

/* The bytes an x86 caller pushes for its arguments: each takes whole 4-byte slots. Only x86 pops
 * in the callee; on x86-64 the caller cleans up and no member can get it wrong. */
#define GUARD_STACK_SLOT_(x) ((sizeof(x) + 3) / 4 * 4)
#define GUARD_BYTES_1_(a) GUARD_STACK_SLOT_(a)
#define GUARD_BYTES_2_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_1_(__VA_ARGS__)
#define GUARD_BYTES_3_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_2_(__VA_ARGS__)
#define GUARD_BYTES_4_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_3_(__VA_ARGS__)
#define GUARD_BYTES_5_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_4_(__VA_ARGS__)
#define GUARD_BYTES_6_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_5_(__VA_ARGS__)
#define GUARD_BYTES_7_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_6_(__VA_ARGS__)
#define GUARD_BYTES_8_(a, ...) GUARD_STACK_SLOT_(a) + GUARD_BYTES_7_(__VA_ARGS__)
#define GUARD_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, name, ...) name
#define GUARD_BYTES(...)                                                                          \
    (GUARD_PICK_(__VA_ARGS__, GUARD_BYTES_8_, GUARD_BYTES_7_, GUARD_BYTES_6_, GUARD_BYTES_5_,     \
                 GUARD_BYTES_4_, GUARD_BYTES_3_, GUARD_BYTES_2_, GUARD_BYTES_1_, )(__VA_ARGS__))

/* hr = ((FnType)target)(self, ...) through guard_slot. thisOnStack is 1 for a COM method, whose
 * object is its first stack argument, and 0 for a __thiscall member, whose object is in ECX. */
#define GUARD_CALL(hr, FnType, target, thisOnStack, self, ...)                                    \
    ((hr) = ((FnType)guard_slot((target), (thisOnStack) * sizeof(void*) + GUARD_BYTES(__VA_ARGS__)))( \
         (self), __VA_ARGS__))

#endif
