#include "platform/ComModule.h"
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/TypeDesc.h"

#include <new>

CComModule* _pAtlModule = nullptr;

namespace {

void* volatile* ClassObjectSlot(_ATL_OBJMAP_ENTRY* entry) noexcept
{
    return reinterpret_cast<void* volatile*>(&entry->pCF);
}

// An acquire read (a compare-exchange that never changes the slot): a thread that finds the class
// object finds it complete, as it was published.
IUnknown* CachedClassObject(_ATL_OBJMAP_ENTRY* entry) noexcept
{
    return static_cast<IUnknown*>(InterlockedCompareExchangePointerAcquire(ClassObjectSlot(entry), nullptr, nullptr));
}

} // namespace

CComModule::CComModule() noexcept
{
    _pAtlModule = this;
}

CComModule::~CComModule()
{
    Term();
    if (_pAtlModule == this)
        _pAtlModule = nullptr;
}

HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY* map, HINSTANCE instance, const GUID*) noexcept
{
    m_pObjMap = map;
    m_hInst = instance;
    if (!m_csReady) {
        // No debug information: the system would allocate it for every process that loads the DLL,
        // for a lock that only the class objects' first creation takes.
        InitializeCriticalSectionEx(&m_csObjMap, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
        m_csReady = true;
    }
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry)
        if (entry->pfnObjectMain)
            entry->pfnObjectMain(true);
    return S_OK;
}

void CComModule::Term() noexcept
{
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (entry->pCF)
            entry->pCF->Release();
        entry->pCF = nullptr;
        if (entry->pfnObjectMain)
            entry->pfnObjectMain(false);
    }
    m_pObjMap = nullptr;
    while (TermEntry* term = m_pTermFuncs) {
        m_pTermFuncs = term->next;
        term->func(term->data);
        delete term;
    }
    if (m_csReady) {
        DeleteCriticalSection(&m_csObjMap);
        m_csReady = false;
    }
}

HRESULT CComModule::AddTermFunc(TermFunc func, DWORD_PTR data) noexcept
{
    if (!m_csReady)
        return E_UNEXPECTED;
    TermEntry* entry = new (std::nothrow) TermEntry{func, data, nullptr};
    if (!entry)
        return E_OUTOFMEMORY;
    EnterCriticalSection(&m_csObjMap);
    entry->next = m_pTermFuncs;
    m_pTermFuncs = entry;
    LeaveCriticalSection(&m_csObjMap);
    return S_OK;
}

// The first request creates the class object; the field is tested again inside the critical
// section so that two threads asking at once get the same one. It is built in full before the
// exchange publishes it to the readers outside the section.
HRESULT CComModule::CreateClassObject(_ATL_OBJMAP_ENTRY* entry) noexcept
{
    HRESULT hr = S_OK;
    EnterCriticalSection(&m_csObjMap);
    if (!CachedClassObject(entry)) {
        void* made = nullptr;
        hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance), IID_IUnknown, &made);
        InterlockedExchangePointer(ClassObjectSlot(entry), made);
    }
    LeaveCriticalSection(&m_csObjMap);
    return hr;
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (!IsEqualCLSID(*entry->pclsid, rclsid))
            continue;
        if (!CachedClassObject(entry)) {
            HRESULT hr = CreateClassObject(entry);
            if (FAILED(hr))
                return hr;
        }
        return CachedClassObject(entry)->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

bool CComModule::Selected(const _ATL_OBJMAP_ENTRY* entry, const CLSID* pclsid) const noexcept
{
    return !pclsid || IsEqualCLSID(*entry->pclsid, *pclsid);
}

// Every class of the map, or only pclsid, through its registry function; the first failure ends it.
HRESULT CComModule::UpdateClasses(BOOL bRegister, const CLSID* pclsid) noexcept
{
    for (_ATL_OBJMAP_ENTRY* entry = m_pObjMap; entry && entry->pclsid; ++entry) {
        if (!Selected(entry, pclsid))
            continue;
        HRESULT hr = entry->pfnUpdateRegistry(bRegister);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CComModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pclsid) noexcept
{
    HRESULT hr = UpdateClasses(TRUE, pclsid);
    return SUCCEEDED(hr) && bRegTypeLib ? RegisterTypeLib() : hr;
}

HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pclsid) noexcept
{
    HRESULT hr = UpdateClasses(FALSE, pclsid);
    return SUCCEEDED(hr) && bUnRegTypeLib ? UnRegisterTypeLib() : hr;
}

HRESULT CComModule::GetModulePath(wchar_t (&path)[MAX_PATH]) const noexcept
{
    DWORD length = GetModuleFileNameW(m_hInst, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        path[0] = 0;
        return HRESULT_FROM_WIN32(length ? ERROR_INSUFFICIENT_BUFFER : GetLastError());
    }
    return S_OK;
}

HRESULT CComModule::LoadOwnTypeLib(ITypeLib** lib) const noexcept
{
    wchar_t path[MAX_PATH];
    HRESULT hr = GetModulePath(path);
    return SUCCEEDED(hr) ? LoadTypeLibEx(path, REGKIND_NONE, lib) : hr;
}

// The type library under the module's full path, with the module's folder as help directory.
HRESULT CComModule::RegisterTypeLib() noexcept
{
    wchar_t path[MAX_PATH];
    CComPtr<ITypeLib> lib;
    HRESULT hr = GetModulePath(path);
    if (FAILED(hr) || FAILED(hr = LoadOwnTypeLib(&lib)))
        return hr;
    wchar_t folder[MAX_PATH];
    lstrcpynW(folder, path, MAX_PATH);
    if (wchar_t* slash = wcsrchr(folder, L'\\'))
        *slash = 0;
    return ::RegisterTypeLib(lib, path, folder);
}

HRESULT CComModule::UnRegisterTypeLib() noexcept
{
    CComPtr<ITypeLib> lib;
    HRESULT hr = LoadOwnTypeLib(&lib);
    if (FAILED(hr))
        return hr;
    CLibAttr attr;
    if (FAILED(hr = attr.Read(lib)))
        return hr;
    return ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
}
