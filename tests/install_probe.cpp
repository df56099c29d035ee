// What a process of one bitness sees of the installed server.
//   install_probe           creates the server by its class identifier, in-process, as a host does,
//                           and prints the full path of the module that serves the object: the file
//                           that COM loaded from the registry
//   install_probe registry  prints the keys the server's registration writes, as this process's own
//                           view of the registry shows them (on 64-bit Windows a 64-bit process that
//                           asks for the 32-bit view is not shown all that a 32-bit process sees)
// Exit codes: 0 printed, 1 the class could not be created.
#include "Quorlin.h"
#include "support/RegisteredKeys.h"

#include <windows.h>
#include <objbase.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && lstrcmpW(argv[1], L"registry") == 0) {
        std::fputs(quorlin_test::RegisteredKeysListing().c_str(), stdout);
        return 0;
    }
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Quorlin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        std::printf("CoCreateInstance answered 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    // The object's vtable lies in the image of the module that made it.
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCWSTR*>(object), &module))
        GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("%ls\n", path);
    object->Release();
    CoUninitialize();
    return 0;
}
