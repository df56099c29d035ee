#include "engine/MemberCall.h"

#include "platform/SafeArrayLock.h"

#include <algorithm>
#include <cwchar>

namespace quorlin_host {
namespace {

// Only arrays of VARIANTs are read: any other element layout would be misread as one.
bool HoldsVariants(const SAFEARRAY* array)
{
    return array && array->cDims > 0 && array->cbElements == sizeof(VARIANT) && (array->fFeatures & FADF_VARIANT);
}

// The arguments run along the descriptor's rgsabound[0].
ULONG ArgumentCount(const SAFEARRAY* array)
{
    return HoldsVariants(array) ? array->rgsabound[0].cElements : 0;
}

// The index vector names the descriptor's bounds last first, so argument k is {0, k} in an
// argument array.
VARIANT* ArgumentAt(SAFEARRAY* array, ULONG k)
{
    std::vector<LONG> indices(array->cDims);
    for (USHORT i = 0; i < array->cDims; ++i)
        indices[i] = array->rgsabound[array->cDims - 1 - i].lLbound;
    indices.back() += static_cast<LONG>(k);
    void* element = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(array, indices.data(), &element)))
        return nullptr;
    return static_cast<VARIANT*>(element);
}

struct Member {
    std::wstring base;
    std::vector<long> args;
};

bool ParseInteger(const std::wstring& text, long& value)
{
    const wchar_t* start = text.c_str();
    wchar_t* end = nullptr;
    value = wcstol(start, &end, 10);
    while (end != start && *end == L' ')
        ++end;
    return end != start && *end == L'\0';
}

// A name whose parentheses don't hold integers is taken whole, so the lookup fails on it.
Member ParseMember(const std::wstring& name)
{
    size_t open = name.find(L'(');
    if (open == std::wstring::npos || name.back() != L')')
        return {name, {}};
    Member member{name.substr(0, open), {}};
    std::wstring inside = name.substr(open + 1, name.size() - open - 2);
    if (inside.find_first_not_of(L' ') == std::wstring::npos)
        return member;
    for (size_t start = 0; start <= inside.size();) {
        size_t comma = std::min(inside.find(L',', start), inside.size());
        long value = 0;
        if (!ParseInteger(inside.substr(start, comma - start), value))
            return {name, {}};
        member.args.push_back(value);
        start = comma + 1;
    }
    return member;
}

// Dispatch parameters run last argument first.
std::vector<VARIANT> DispatchOrder(const std::vector<long>& args)
{
    std::vector<VARIANT> params(args.size());
    for (size_t k = 0; k < args.size(); ++k) {
        VARIANT& param = params[args.size() - 1 - k];
        V_VT(&param) = VT_I4;
        V_I4(&param) = args[k];
    }
    return params;
}

HRESULT Lookup(IDispatch* target, const std::wstring& name, DISPID* id)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    return target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

}  // namespace

SAFEARRAY* ArrayOf(const VARIANT& args)
{
    if (!(V_VT(&args) & VT_ARRAY))
        return nullptr;
    if (V_VT(&args) & VT_BYREF)
        return V_ARRAYREF(&args) ? *V_ARRAYREF(&args) : nullptr;
    return V_ARRAY(&args);
}

std::vector<CComVariant> CopyArguments(SAFEARRAY* array)
{
    CSafeArrayLock lock(array);
    std::vector<CComVariant> copies(ArgumentCount(array));
    for (ULONG k = 0; k < copies.size(); ++k)
        if (VARIANT* element = ArgumentAt(array, k))
            copies[k] = *element;
    return copies;
}

HRESULT GetMember(IDispatch* target, const std::wstring& name, VARIANT* value)
{
    if (!target || !value)
        return E_POINTER;
    HRESULT hr = VariantClear(value);
    if (FAILED(hr))
        return hr;
    Member member = ParseMember(name);
    DISPID id = DISPID_UNKNOWN;
    hr = Lookup(target, member.base, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> params = DispatchOrder(member.args);
    DISPPARAMS dispatch = {params.data(), nullptr, static_cast<UINT>(params.size()), 0};
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &dispatch, value, nullptr,
                          nullptr);
}

// The new value travels as a shallow copy in the parameters.
HRESULT PutMember(IDispatch* target, const std::wstring& name, const VARIANT& value)
{
    if (!target)
        return E_POINTER;
    Member member = ParseMember(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = Lookup(target, member.base, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> params = DispatchOrder(member.args);
    params.insert(params.begin(), value);  // named arguments come first
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dispatch = {params.data(), &put, static_cast<UINT>(params.size()), 1};
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dispatch, nullptr, nullptr,
                          nullptr);
}

HRESULT CallMethod(IDispatch* target, BSTR method, SAFEARRAY* args, VARIANT* result)
{
    if (!target || !method || !result)
        return E_POINTER;
    if (args && !HoldsVariants(args))
        return DISP_E_TYPEMISMATCH;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = Lookup(target, std::wstring(method, SysStringLen(method)), &id);
    if (FAILED(hr))
        return hr;
    CSafeArrayLock lock(args);
    const ULONG count = ArgumentCount(args);
    std::vector<VARIANT> params(count);
    for (ULONG k = 0; k < count; ++k) {
        VARIANT* element = ArgumentAt(args, k);
        if (!element)
            return E_INVALIDARG;
        VARIANT& param = params[count - 1 - k];
        V_VT(&param) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&param) = element;
    }
    DISPPARAMS dispatch = {params.data(), nullptr, count, 0};
    hr = VariantClear(result);
    if (FAILED(hr))
        return hr;
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dispatch, result, nullptr, nullptr);
}

HRESULT CallObjectMethod(const VARIANT& object, BSTR method, SAFEARRAY* args, VARIANT* result)
{
    if (V_VT(&object) != VT_DISPATCH || !V_DISPATCH(&object))
        return DISP_E_TYPEMISMATCH;
    return CallMethod(V_DISPATCH(&object), method, args, result);
}

}  // namespace quorlin_host
