#pragma once
// What the 32-bit and the 64-bit builds of the server declare differently, as Windows defines each:
// the image's machine, the type library's system kind (kSysKind; kOtherSysKind, the other build's)
// and the key its registration is made under (kTypeLibPlatform), the integers that the pointer-sized
// aliases stand for, and the sizes that follow the pointer's (kVariantBytes; kSlotBytes, a vtable
// slot's, from platform/VtableSlot.h).
#include "module/CountKeys.h"
#include "platform/VtableSlot.h"

#include <windows.h>
#include <oaidl.h>

namespace quorlin_test {

#ifdef _WIN64
const WORD kImageMachine = IMAGE_FILE_MACHINE_AMD64;
const SYSKIND kSysKind = SYS_WIN64;
const SYSKIND kOtherSysKind = SYS_WIN32;
const VARTYPE kUintPtrType = VT_UI8;
const VARTYPE kLongPtrType = VT_I8;
const ULONG kVariantBytes = 24;
#else
const WORD kImageMachine = IMAGE_FILE_MACHINE_I386;
const SYSKIND kSysKind = SYS_WIN32;
const SYSKIND kOtherSysKind = SYS_WIN64;
const VARTYPE kUintPtrType = VT_UI4;
const VARTYPE kLongPtrType = VT_I4;
const ULONG kVariantBytes = 16;
#endif
const wchar_t* const kTypeLibPlatform = PlatformKeyName(kSysKind);
using ::kSlotBytes;

} // namespace quorlin_test
