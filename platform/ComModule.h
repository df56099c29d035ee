#pragma once
// The module object (CComModule, reached through _pAtlModule): the DLL's instance, its lock count,
// its object map (_ATL_OBJMAP_ENTRY) with the cached class objects, and registration of every class
// in the map, with the replacements its scripts take (_ATL_REGMAP_ENTRY).
#include <windows.h>
#include <ole2.h>

struct _ATL_CATMAP_ENTRY;

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

// One class of the module. pCF holds one reference while set.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;
    DWORD dwRegister;
    LPCWSTR(WINAPI* pfnGetObjectDescription)();
    const _ATL_CATMAP_ENTRY* (*pfnGetCategoryMap)();
    void(WINAPI* pfnObjectMain)(bool bStarting);
};

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                                     \
    {&clsid, class::UpdateRegistry, class::_ClassFactoryCreatorClass::CreateInstance,                 \
     class::_CreatorClass::CreateInstance, nullptr, 0, class::GetObjectDescription, class::GetCategoryMap, \
     class::ObjectMain},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr}};

// A replacement for a registry script: %szKey% stands for szData.
struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

class CComModule {
public:
    CComModule() noexcept;
    ~CComModule();
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Process attach and detach. Term releases every cached class object and runs the functions
    // registered with AddTermFunc, last first.
    HRESULT Init(_ATL_OBJMAP_ENTRY* map, HINSTANCE instance, const GUID* libid = nullptr) noexcept;
    void Term() noexcept;

    LONG Lock() noexcept { return InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const noexcept { return m_nLockCnt; }

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;

    // Every class of the map (or only pclsid) through its registry function, then the type
    // library from the module's resource when asked.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pclsid = nullptr) noexcept;
    HRESULT UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pclsid = nullptr) noexcept;
    HRESULT RegisterTypeLib() noexcept;
    HRESULT UnRegisterTypeLib() noexcept;
    // Applies the module's registry script resource (type "REGISTRY") with the replacements given
    // and %MODULE%, the module's full path.
    HRESULT UpdateRegistryFromResource(UINT id, BOOL bRegister, const _ATL_REGMAP_ENTRY* map = nullptr) noexcept;

    typedef void(WINAPI* TermFunc)(DWORD_PTR data);
    HRESULT AddTermFunc(TermFunc func, DWORD_PTR data) noexcept;

    // The module's full file name, or an empty string.
    HRESULT GetModulePath(wchar_t (&path)[MAX_PATH]) const noexcept;
    // The type library the module carries as its resource.
    HRESULT LoadOwnTypeLib(ITypeLib** lib) const noexcept;

    LONG m_nLockCnt = 0;
    CRITICAL_SECTION m_csObjMap;

private:
    struct TermEntry {
        TermFunc func;
        DWORD_PTR data;
        TermEntry* next;
    };

    HRESULT CreateClassObject(_ATL_OBJMAP_ENTRY* entry) noexcept;
    HRESULT UpdateClasses(BOOL bRegister, const CLSID* pclsid) noexcept;
    bool Selected(const _ATL_OBJMAP_ENTRY* entry, const CLSID* pclsid) const noexcept;

    HINSTANCE m_hInst = nullptr;
    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    TermEntry* m_pTermFuncs = nullptr;
    bool m_csReady = false;
};

// The one module object of the process image (the DLL's, or a test program's).
extern CComModule* _pAtlModule;
