// A googletest program that ends in each of the ways tools/test-run must tell apart; the mode is its
// first argument after googletest's own:
//   pass     one case passes, another is disabled
//   fail     a case fails
//   crash    a case writes through a null pointer
//   cutoff   the program ends with status 0 in the middle of a case
//   overrun  a case writes one byte past a heap block, then frees it
//   hang     a case starts a copy of the program that sleeps, and sleeps itself
#include "platform/Handle.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace {

std::string g_mode;

void SleepForever()
{
    for (;;)
        Sleep(1000);
}

void StartSleepingCopy()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    const CHandle thread(process.hThread), child(process.hProcess);
}

TEST(Verdict, EndsAsItsModeSays)
{
    if (g_mode == "fail") {
        ADD_FAILURE() << "the failing mode";
    } else if (g_mode == "crash") {
        *static_cast<volatile int*>(nullptr) = 1;
    } else if (g_mode == "cutoff") {
        ExitProcess(0);
    } else if (g_mode == "overrun") {
        // Through a volatile pointer: a store into a block that is freed next is otherwise dropped.
        volatile size_t size = 16;
        char* block = static_cast<char*>(std::malloc(size));
        static_cast<volatile char*>(block)[size] = 'x';
        std::free(block);
    } else if (g_mode == "hang") {
        StartSleepingCopy();
        SleepForever();
    }
}

TEST(Verdict, DISABLED_NeverRuns)
{
    ADD_FAILURE() << "a disabled case ran";
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_mode = argc > 1 ? argv[1] : "pass";
    if (g_mode == "sleep")
        SleepForever();
    return RUN_ALL_TESTS();
}
