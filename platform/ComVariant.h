#pragma once
// A VARIANT that clears itself on every way out. Building one by copy, or from a string, throws
// CAtlException carrying the HRESULT when the copy or the allocation fails (the variant is then
// VT_ERROR holding that code).
#include "platform/ComError.h"
#include <oleauto.h>

class CComVariant : public tagVARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& source) : CComVariant() { CopyOrThrow(&source); }
    CComVariant(const CComVariant& source) : CComVariant() { CopyOrThrow(&source); }
    // A move hands the content over as it is (no copy, nothing to fail) and leaves source empty.
    CComVariant(CComVariant&& source) noexcept : tagVARIANT(static_cast<const VARIANT&>(source))
    {
        source.vt = VT_EMPTY;
    }
    CComVariant(LPCOLESTR text) : CComVariant()
    {
        vt = VT_BSTR;
        bstrVal = nullptr;
        if (text && !(bstrVal = SysAllocString(text)))
            Fail(E_OUTOFMEMORY);
    }
    CComVariant(long value, VARTYPE type = VT_I4) noexcept : CComVariant()
    {
        vt = type == VT_ERROR ? VT_ERROR : VT_I4;
        lVal = value;
    }
    CComVariant(int value) noexcept : CComVariant(static_cast<long>(value)) {}
    CComVariant(double value) noexcept : CComVariant()
    {
        vt = VT_R8;
        dblVal = value;
    }
    CComVariant(bool value) noexcept : CComVariant()
    {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const VARIANT& source)
    {
        if (&source != this)
            CopyOrThrow(&source);
        return *this;
    }
    CComVariant& operator=(const CComVariant& source) { return *this = static_cast<const VARIANT&>(source); }
    CComVariant& operator=(CComVariant&& source) noexcept
    {
        if (&source != this) {
            Clear();
            *static_cast<VARIANT*>(this) = source;
            source.vt = VT_EMPTY;
        }
        return *this;
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT Copy(const VARIANT* source) noexcept { return VariantCopy(this, const_cast<VARIANT*>(source)); }
    // Takes over source's content and leaves source empty.
    HRESULT Attach(VARIANT* source) noexcept
    {
        if (!source)
            return E_INVALIDARG;
        HRESULT hr = Clear();
        if (FAILED(hr))
            return hr;
        *static_cast<VARIANT*>(this) = *source;
        V_VT(source) = VT_EMPTY;
        return S_OK;
    }
    // Hands this content over to target (which is cleared first) and leaves this empty.
    HRESULT Detach(VARIANT* target) noexcept
    {
        if (!target)
            return E_POINTER;
        HRESULT hr = VariantClear(target);
        if (FAILED(hr))
            return hr;
        *target = *static_cast<VARIANT*>(this);
        vt = VT_EMPTY;
        return S_OK;
    }
    HRESULT ChangeType(VARTYPE type, const VARIANT* source = nullptr) noexcept
    {
        VARIANT* from = const_cast<VARIANT*>(source ? source : this);
        return VariantChangeType(this, from, 0, type);
    }

private:
    void CopyOrThrow(const VARIANT* source)
    {
        HRESULT hr = Copy(source);
        if (FAILED(hr))
            Fail(hr);
    }
    [[noreturn]] void Fail(HRESULT hr)
    {
        vt = VT_ERROR;
        scode = hr;
        AtlThrow(hr);
    }
};
