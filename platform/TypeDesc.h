#pragma once
// Holders for the descriptions a type library lends out: CTypeAttr (a type's TYPEATTR), CFuncDesc
// and CVarDesc (a member's FUNCDESC or VARDESC, by index) and CLibAttr (the library's TLIBATTR),
// all made from CDescHolder. Read asks the owner for its description and answers the owner's
// HRESULT unchanged; what was read goes back to that owner exactly once, on every way out, and the
// holder keeps a reference to the owner until then, since the description lives in the owner.
#include "platform/ComPtr.h"

#include <windows.h>
#include <oaidl.h>

template <class Owner, class Desc, auto Get, auto GiveBack>
class CDescHolder {
public:
    CDescHolder() noexcept = default;
    ~CDescHolder() { Free(); }
    CDescHolder(const CDescHolder&) = delete;
    CDescHolder& operator=(const CDescHolder&) = delete;

    // index is the member's for a function or a variable, nothing for the others. Whatever was held
    // goes back first; after a failure nothing is held.
    template <class... Index>
    HRESULT Read(Owner* owner, Index... index) noexcept
    {
        Free();
        Desc* read = nullptr;
        HRESULT hr = (owner->*Get)(index..., &read);
        if (FAILED(hr))
            return hr;
        m_owner = owner;
        m_desc = read;
        return hr;
    }

    void Free() noexcept
    {
        Desc* held = m_desc;
        m_desc = nullptr;
        if (held)
            (m_owner->*GiveBack)(held);
        m_owner.Release();
    }

    operator const Desc*() const noexcept { return m_desc; }
    const Desc* operator->() const noexcept { return m_desc; }

private:
    CComPtr<Owner> m_owner;
    Desc* m_desc = nullptr;
};

using CTypeAttr = CDescHolder<ITypeInfo, TYPEATTR, &ITypeInfo::GetTypeAttr, &ITypeInfo::ReleaseTypeAttr>;
using CFuncDesc = CDescHolder<ITypeInfo, FUNCDESC, &ITypeInfo::GetFuncDesc, &ITypeInfo::ReleaseFuncDesc>;
using CVarDesc = CDescHolder<ITypeInfo, VARDESC, &ITypeInfo::GetVarDesc, &ITypeInfo::ReleaseVarDesc>;
using CLibAttr = CDescHolder<ITypeLib, TLIBATTR, &ITypeLib::GetLibAttr, &ITypeLib::ReleaseTLibAttr>;
