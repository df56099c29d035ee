/* guard_slot and guard_skew of guard.h, for both guards: on x86 a slot call goes through the
 * compiler's own thunk (guard_thunk.h); on x86-64 the caller cleans up, so no member can get the
 * stack wrong and the call goes straight to the member. */
#include "guard_thunk.h"

#if defined(_M_IX86) || defined(__i386__)
volatile GuardCall guard_call;

void* guard_slot(void* target, size_t stackBytes)
{
    guard_call.target = target;
    guard_call.bytes = stackBytes;
    guard_call.arguments = guard_call.after = 0;
    return (void*)guard_thunk;
}

long guard_skew(void)
{
    return (long)(guard_call.after - guard_call.arguments) - (long)guard_call.bytes;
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
