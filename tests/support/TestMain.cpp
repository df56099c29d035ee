// Every test program runs its tests on one thread inside a single-threaded apartment, as the host does.
#include <windows.h>
#include <objbase.h>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
