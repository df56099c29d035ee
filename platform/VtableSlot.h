#pragma once
// A loaded type library gives a member's place in its vtable (FUNCDESC::oVft) as a byte offset, in
// slots of the loading process's pointer size: kSlotBytes is that size, SlotOf the slot's number.
#include <windows.h>

const int kSlotBytes = sizeof(void*);

inline int SlotOf(SHORT oVft)
{
    return oVft / kSlotBytes;
}
