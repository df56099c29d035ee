#include "support/HeapChecks.h"

#include <windows.h>

#include <cstdio>

namespace quorlin_test {
namespace heap_checks {
namespace {

// Where Wine 8 keeps a heap's flags: in the heap's header, at the offset of Windows' own Flags field.
constexpr size_t kFlagsOffset = sizeof(void*) == 8 ? 0x70 : 0x40;
// What gflags' parameter validation (FLG_HEAP_VALIDATE_PARAMETERS) gives a heap's flags in Wine 8, and
// Wine's own flag that has it validate the block of every free, resize and size query (its header,
// and its tail where tail checking is armed) instead of looking at the block's header alone.
constexpr DWORD kParametersValidated = 0x40000000;
constexpr DWORD kEveryBlockCallValidated = 0x10000000;
constexpr ULONG kGlobalFlagValidateParameters = 0x40;

ULONG GlobalFlags()
{
    typedef ULONG(WINAPI * GlobalFlagsFn)();
    auto flags = reinterpret_cast<GlobalFlagsFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtGlobalFlags")));
    return flags ? flags() : 0;
}

DWORD& FlagsOf(HANDLE heap)
{
    return *reinterpret_cast<DWORD*>(static_cast<char*>(heap) + kFlagsOffset);
}

// The process's heaps, at most as many as the array holds.
DWORD ProcessHeaps(HANDLE (&heaps)[64])
{
    DWORD count = GetProcessHeaps(64, heaps);
    return count < 64 ? count : 64;
}

} // namespace

bool ValidateEveryBlockCall()
{
    if (!(GlobalFlags() & kGlobalFlagValidateParameters))
        return true;  // the program runs without the heap's checks
    HANDLE heaps[64];
    DWORD count = ProcessHeaps(heaps), armed = 0;
    for (DWORD i = 0; i < count; ++i) {
        DWORD& flags = FlagsOf(heaps[i]);
        if (!(flags & kParametersValidated))
            continue;
        if (!(flags & kEveryBlockCallValidated))
            flags |= kEveryBlockCallValidated;
        ++armed;
    }
    if (armed == 0)
        std::printf("heap checks: armed, but none of the %lu heaps carries them where Wine 8 keeps a heap's flags\n",
                    count);
    return armed != 0;
}

::testing::AssertionResult AllHeapsIntact()
{
    HANDLE heaps[64];
    DWORD count = ProcessHeaps(heaps);
    for (DWORD i = 0; i < count; ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            return ::testing::AssertionFailure() << "heap " << i << " is damaged";
    return ::testing::AssertionSuccess();
}

void CaseCheck::OnTestStart(const ::testing::TestInfo&)
{
    ValidateEveryBlockCall();
}

void CaseCheck::OnTestEnd(const ::testing::TestInfo& test)
{
    ::testing::AssertionResult intact = AllHeapsIntact();
    if (intact)
        return;
    damaged_ = true;
    std::printf("[ HEAP     ] %s.%s left a heap damaged: %s\n", test.test_suite_name(), test.name(), intact.message());
    std::fflush(stdout);
}

} // namespace heap_checks
} // namespace quorlin_test
