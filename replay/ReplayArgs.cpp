#include "replay/ReplayArgs.h"
#include "platform/ComBSTR.h"
#include "platform/ComVariant.h"

namespace {

HRESULT Dereference(VARIANT* index) noexcept
{
    CComVariant referred;
    HRESULT hr = referred.Copy(V_VARIANTREF(index));
    if (FAILED(hr))
        return hr;
    return referred.Detach(index);
}

// An empty string is refused; a leading "#" goes, once.
HRESULT StripNumberSign(VARIANT* index) noexcept
{
    BSTR text = V_BSTR(index);
    UINT length = SysStringLen(text);
    if (length == 0)
        return E_INVALIDARG;
    if (text[0] != L'#')
        return S_OK;
    BSTR rest = SysAllocStringLen(text + 1, length - 1);
    if (!rest)
        return E_OUTOFMEMORY;
    CComBSTR old;
    old.Attach(text);
    V_BSTR(index) = rest;
    return S_OK;
}

} // namespace

// VT_EMPTY is tested before the reference is followed, so a reference to an empty variant
// becomes 0 rather than "not given".
HRESULT NormalizeIndexValue(VARIANT* index) noexcept
{
    if (V_VT(index) == VT_EMPTY)
        return S_OK;
    if (V_VT(index) == (VT_BYREF | VT_VARIANT)) {
        HRESULT hr = Dereference(index);
        if (FAILED(hr))
            return hr;
    }
    if (V_VT(index) == VT_BSTR) {
        HRESULT hr = StripNumberSign(index);
        if (FAILED(hr))
            return hr;
    }
    return VariantChangeType(index, index, 0, VT_I4);
}

HRESULT StepArgs::FillArray(CTavSafeArray& array) const noexcept
{
    HRESULT hr = S_OK;
    for (long k = 0; k < m_count && SUCCEEDED(hr); ++k)
        hr = array.PutElement(m_items[k], k, 0);
    return hr;
}

HRESULT CopyArgument(VARIANT* local, const VARIANT* given) noexcept
{
    return VariantCopy(local, const_cast<VARIANT*>(given));
}
