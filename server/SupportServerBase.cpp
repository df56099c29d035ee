/*
 * Wraps the server's calls into the host. CallSupport carries the common path for recording,
 * replay reports, errors and the window lookup: fetch the host's support service, make one call on
 * it, release it on return. InvokeHostObject goes by method name through the host's automation
 * object instead. Both paths start from the pointer that SetHost stores, so SetHost must come
 * first; without it the calls fail and GetControlWindow answers null.
 */
#include "server/SupportServerBase.h"
#include "platform/ComBSTR.h"
#include "platform/ComError.h"
#include "platform/ComVariant.h"
#include "platform/IgnoreResult.h"

#include <cstdarg>
#include <stdexcept>
#include <vector>

namespace {

// A step's argument array travels as a VARIANT of type VT_ARRAY alone. It is never cleared, so
// the array stays intact for the caller.
VARIANT ArrayArgument(SAFEARRAY* args)
{
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_ARRAY;
    V_ARRAY(&value) = args;
    return value;
}

} // namespace

CTavCustomSupportServerBase::~CTavCustomSupportServerBase() = default;

STDMETHODIMP CTavCustomSupportServerBase::SetHost(ITavServerHost* host)
{
    m_pHost = host;
    return S_OK;
}

STDMETHODIMP CTavCustomSupportServerBase::QueryCapability(BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = FALSE;
    return S_OK;
}

HRESULT CTavCustomSupportServerBase::GetHostObject(IDispatch** object)
{
    if (!m_pHost)
        return E_POINTER;
    return m_pHost->GetAutomationObject(object);
}

HRESULT CTavCustomSupportServerBase::QueryHostService(REFGUID service, IUnknown** out)
{
    if (!m_pHost)
        return E_POINTER;
    return m_pHost->GetService(service, out);
}

// Without the service's interface the call is skipped and the lookup's success code stands.
template <class Call>
HRESULT CTavCustomSupportServerBase::CallSupport(Call&& call)
{
    CComPtr<ITavHostSupport> support;
    HRESULT hr = ObtainService(IID_ITavHostSupport, support);
    if (FAILED(hr) || !support)
        return hr;
    return call(support.p);
}

HRESULT CTavCustomSupportServerBase::RecordHostStep(LPCWSTR method, SAFEARRAY* args, long flags)
{
    CComBSTR name;
    // A null method leaves the name null and is passed on as such; only a failed allocation for a
    // real name ends the call here.
    if (method && !(name.m_str = SysAllocString(method)))
        return E_OUTOFMEMORY;
    return CallSupport([&](ITavHostSupport* support) {
        return support->RecordOperation(name, ArrayArgument(args), flags);
    });
}

HRESULT CTavCustomSupportServerBase::ReportReplayStep(LPCWSTR method, long status, SAFEARRAY* args)
{
    return CallSupport([&](ITavHostSupport* support) {
        return support->ReportReplay(method, status, ArrayArgument(args));
    });
}

HRESULT CTavCustomSupportServerBase::HostBeforeReplay(long value)
{
    return CallSupport([&](ITavHostSupport* support) { return support->BeforeReplay(value); });
}

HRESULT CTavCustomSupportServerBase::ReportReplayError(HRESULT hr)
{
    return CallSupport([&](ITavHostSupport* support) { return support->ReportError(hr); });
}

HWND CTavCustomSupportServerBase::GetControlWindow()
{
    HWND window = nullptr;
    HRESULT hr = CallSupport([&](ITavHostSupport* support) { return support->GetWindow(&window); });
    // A failed call may have left anything in window, so its value counts only on success. When
    // the service lacks the interface it is still null.
    return SUCCEEDED(hr) ? window : nullptr;
}

HRESULT CTavCustomSupportServerBase::InvokeHostObject(LPCWSTR method, VARIANT* result, int count, ...)
{
    CComPtr<IDispatch> object;
    // Whatever the host answers, only an object lets the call go on.
    IgnoreResult(GetHostObject(&object));
    if (!object)
        return E_FAIL;
    std::vector<CComVariant> args;
    try {
        // A negative count is taken as zero: converted to the vector's unsigned size it would
        // become huge.
        args.resize(count > 0 ? count : 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {  // more than a vector can hold
        return E_OUTOFMEMORY;
    }
    // Dispatch parameters are ordered last one first.
    va_list list;
    va_start(list, count);
    HRESULT hr = S_OK;
    // With count 3 the first argument goes to args[2] and the last to args[0]. A failed Copy stops
    // the loop, yet va_end still runs before the return.
    for (int i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = args[count - 1 - i].Copy(va_arg(list, VARIANT*));
    va_end(list);
    if (FAILED(hr))
        return hr;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    // The variants stay owned by args, which clears them on return. No argument is passed by name,
    // so that list is null and its count 0.
    DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}
