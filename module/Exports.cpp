// The four exports of the in-process server.
#include <windows.h>
#include <ole2.h>

extern "C" {

STDAPI DllCanUnloadNow()
{
    // DllGetClassObject below hands out no object that could keep the DLL loaded.
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* ppv)
{
    // Checked first, because clearing the result writes through ppv.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer()
{
    return E_NOTIMPL;
}

STDAPI DllUnregisterServer()
{
    return E_NOTIMPL;
}

}
