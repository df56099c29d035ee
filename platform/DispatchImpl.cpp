#include "platform/DispatchImpl.h"
#include "platform/IgnoreResult.h"

HRESULT CComTypeInfoHolder::GetTI(LCID, ITypeInfo** info) noexcept
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    HRESULT hr = EnsureLoaded();
    if (FAILED(hr))
        return hr;
    m_pInfo->AddRef();
    *info = m_pInfo;
    return S_OK;
}

HRESULT CComTypeInfoHolder::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    return GetTI(lcid, info);
}

HRESULT CComTypeInfoHolder::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept
{
    HRESULT hr = EnsureLoaded();
    if (FAILED(hr))
        return hr;
    return m_pInfo->GetIDsOfNames(names, count, ids);
}

HRESULT CComTypeInfoHolder::Invoke(IDispatch* object, DISPID id, REFIID riid, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) noexcept
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = EnsureLoaded();
    if (FAILED(hr))
        return hr;
    return m_pInfo->Invoke(object, id, flags, params, result, exception, argError);
}

// Several threads may ask at once: each loads, the first to store wins, the others let theirs go.
// The read is an acquire and the store a full barrier, so a thread that finds the description finds
// it complete.
HRESULT CComTypeInfoHolder::EnsureLoaded() noexcept
{
    void* volatile* slot = reinterpret_cast<void* volatile*>(&m_pInfo);
    if (InterlockedCompareExchangePointerAcquire(slot, nullptr, nullptr))
        return S_OK;
    CComPtr<ITypeInfo> loaded;
    HRESULT hr = Load(&loaded);
    if (FAILED(hr))
        return hr;
    if (InterlockedCompareExchangePointer(slot, loaded.p, nullptr))
        return S_OK;
    loaded.Detach();
    // Should the module refuse the clean-up, the description stays for the life of the process.
    IgnoreResult(_pAtlModule->AddTermFunc(Cleanup, reinterpret_cast<DWORD_PTR>(this)));
    return S_OK;
}

// The interface's description from the module's own type library. For a dual interface the vtable
// half is kept, so that Invoke calls the members through the vtable.
HRESULT CComTypeInfoHolder::Load(ITypeInfo** info) const noexcept
{
    CComPtr<ITypeLib> lib;
    HRESULT hr = _pAtlModule->LoadOwnTypeLib(&lib);
    if (FAILED(hr))
        return hr;
    CComPtr<ITypeInfo> described;
    hr = lib->GetTypeInfoOfGuid(*m_pguid, &described);
    if (FAILED(hr))
        return hr;
    HREFTYPE vtableHalf = 0;
    CComPtr<ITypeInfo> half;
    if (SUCCEEDED(described->GetRefTypeOfImplType(-1, &vtableHalf)) &&
        SUCCEEDED(described->GetRefTypeInfo(vtableHalf, &half)))
        return half.CopyTo(info);
    return described.CopyTo(info);
}

void WINAPI CComTypeInfoHolder::Cleanup(DWORD_PTR holder) noexcept
{
    auto self = reinterpret_cast<CComTypeInfoHolder*>(holder);
    if (ITypeInfo* info = self->m_pInfo) {
        self->m_pInfo = nullptr;
        info->Release();
    }
}
