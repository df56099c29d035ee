// Every test program runs its tests on one thread inside a single-threaded apartment, as the host
// does, with a module object of its own whose instance is the test program (which carries the type
// library as a resource where dispatch is tested), and under the heap's checks (HeapChecks.h).
#include "platform/ComModule.h"
#include "support/HeapChecks.h"

#include <windows.h>
#include <objbase.h>
#include <gmock/gmock.h>

#include <cstdio>

CComModule _Module;

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (!quorlin_test::heap_checks::ValidateEveryBlockCall())
        return 3;
    auto* heapCheck = new quorlin_test::heap_checks::CaseCheck;
    ::testing::UnitTest::GetInstance()->listeners().Append(heapCheck);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
    int result = RUN_ALL_TESTS();
    _Module.Term();
    CoUninitialize();
    // What the module and COM let go of last is validated too.
    if (heapCheck->Damaged() || !quorlin_test::heap_checks::AllHeapsIntact()) {
        std::printf("[ HEAP     ] a heap was damaged\n");
        return 1;
    }
    return result;
}
