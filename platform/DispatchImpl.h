#pragma once
// IDispatch for a dual interface, served from the type library that the module's own resource
// carries: names resolve through the library, calls go through ITypeInfo::Invoke into the vtable.
#include "platform/ComModule.h"
#include "platform/ComPtr.h"

#include <oleauto.h>

// Holds the type information of one interface, loaded on first need and kept until the module
// terminates.
class CComTypeInfoHolder {
public:
    constexpr CComTypeInfoHolder(const GUID* guid, const GUID* libid, WORD major, WORD minor) noexcept
        : m_pguid(guid), m_plibid(libid), m_wMajor(major), m_wMinor(minor)
    {
    }

    HRESULT GetTI(LCID lcid, ITypeInfo** info) noexcept;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept;
    HRESULT Invoke(IDispatch* object, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) noexcept;

    const GUID* m_pguid;
    const GUID* m_plibid;
    WORD m_wMajor;
    WORD m_wMinor;
    ITypeInfo* m_pInfo = nullptr;

private:
    HRESULT EnsureLoaded() noexcept;
    HRESULT Load(ITypeInfo** info) const noexcept;
    static void WINAPI Cleanup(DWORD_PTR holder) noexcept;
};

template <class T, const IID* piid, const GUID* plibid, WORD wMajor = 1, WORD wMinor = 0,
          class tihclass = CComTypeInfoHolder>
class IDispatchImpl : public T {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override
    {
        return _tih.GetTypeInfo(index, lcid, info);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return _tih.GetIDsOfNames(riid, names, count, lcid, ids);
    }
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override
    {
        return _tih.Invoke(static_cast<T*>(this), id, riid, lcid, flags, params, result, exception, argError);
    }

    static tihclass _tih;
};

template <class T, const IID* piid, const GUID* plibid, WORD wMajor, WORD wMinor, class tihclass>
tihclass IDispatchImpl<T, piid, plibid, wMajor, wMinor, tihclass>::_tih(piid, plibid, wMajor, wMinor);
