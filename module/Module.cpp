// The DLL's entry point, its one-class object map, and the class-object exports.
#include "module/Module.h"
#include "platform/IgnoreResult.h"
#include "server/QuorlinObject.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Quorlin, CQuorlin)
END_OBJECT_MAP()

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // The loader takes no HRESULT, and Init answers S_OK whatever the map holds.
        IgnoreResult(_Module.Init(ObjectMap, instance));
        // Only spares the thread notifications; any that still come are passed over.
        IgnoreResult(DisableThreadLibraryCalls(instance));
    } else if (reason == DLL_PROCESS_DETACH) {
        _Module.Term();
    }
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return _Module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return _Module.GetClassObject(rclsid, riid, ppv);
}
