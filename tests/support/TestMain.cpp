// Every test program runs its tests on one thread inside a single-threaded apartment, as the host
// does, with a module object of its own whose instance is the test program (which carries the type
// library as a resource where dispatch is tested).
#include "platform/ComModule.h"

#include <windows.h>
#include <objbase.h>
#include <gmock/gmock.h>

CComModule _Module;

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    _Module.Init(nullptr, GetModuleHandleW(nullptr));
    int result = RUN_ALL_TESTS();
    _Module.Term();
    CoUninitialize();
    return result;
}
