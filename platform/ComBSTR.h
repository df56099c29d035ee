#pragma once
// A BSTR holder: frees its string on every way out. Building one from text that can't be
// allocated throws CAtlException(E_OUTOFMEMORY).
#include "platform/ComError.h"
#include <oleauto.h>
#include <memory>

class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(LPCOLESTR text) : m_str(AllocOrThrow(text)) {}
    CComBSTR(const CComBSTR& other) : m_str(other.m_str ? other.CopyOrThrow() : nullptr) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(LPCOLESTR text)
    {
        if (text != m_str)
            Attach(AllocOrThrow(text));
        return *this;
    }
    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other))
            Attach(other.m_str ? other.CopyOrThrow() : nullptr);
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other))
            Attach(other.Detach());
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    // For out parameters: the string held is freed first, so nothing leaks.
    BSTR* operator&() noexcept
    {
        Empty();
        return &m_str;
    }

    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    void Empty() noexcept { Attach(nullptr); }
    void Attach(BSTR str) noexcept
    {
        BSTR old = m_str;
        m_str = str;
        SysFreeString(old);
    }
    BSTR Detach() noexcept
    {
        BSTR held = m_str;
        m_str = nullptr;
        return held;
    }
    // A new copy for the caller (null when there is nothing to copy or memory ran out).
    BSTR Copy() const noexcept
    {
        return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr;
    }
    HRESULT CopyTo(BSTR* out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = Copy();
        return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
    }

    BSTR m_str = nullptr;

private:
    static BSTR AllocOrThrow(LPCOLESTR text)
    {
        if (!text)
            return nullptr;
        BSTR str = SysAllocString(text);
        if (!str)
            AtlThrow(E_OUTOFMEMORY);
        return str;
    }
    BSTR CopyOrThrow() const
    {
        BSTR str = Copy();
        if (!str)
            AtlThrow(E_OUTOFMEMORY);
        return str;
    }
};
