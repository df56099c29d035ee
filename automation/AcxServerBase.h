#pragma once
// Access to the control's properties and methods by member name, through the host's
// member-access service: the server never holds the control itself. Every access that reached the
// service writes one trace line to the debug output. Also the pixel/twip conversion of the
// control's window.
#include "TavHost.h"
#include "automation/TavSafeArray.h"
#include "automation/Trace.h"
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/IgnoreResult.h"

// T is the server class; it derives from CTavCustomSupportServerBase, whose service lookup every
// access starts with.
template <class T>
class CAcxServerBase {
public:
    virtual ~CAcxServerBase() = default;

    // A member name may be a pattern with %d placeholders, filled from index1 and index2 (index2
    // counts only together with index1).
    virtual HRESULT GetProperty(LPCWSTR name, BSTR* value, int* index1 = nullptr, int* index2 = nullptr)
    {
        if (!value)
            return E_POINTER;
        // The caller owns the string: it is taken out of the variant rather than copied.
        return GetTyped(name, value, VT_BSTR, index1, index2, [](CComVariant& read) {
            read.vt = VT_EMPTY;
            return read.bstrVal;
        });
    }
    virtual HRESULT GetProperty(LPCWSTR name, double* value, int* index1 = nullptr, int* index2 = nullptr)
    {
        return GetTyped(name, value, VT_R8, index1, index2, [](CComVariant& read) { return read.dblVal; });
    }
    virtual HRESULT GetProperty(LPCWSTR name, long* value, int* index1 = nullptr, int* index2 = nullptr)
    {
        return GetTyped(name, value, VT_I4, index1, index2, [](CComVariant& read) { return read.lVal; });
    }
    virtual HRESULT GetProperty(LPCWSTR name, int* value, int* index1 = nullptr, int* index2 = nullptr)
    {
        return GetTyped(name, value, VT_I4, index1, index2, [](CComVariant& read) { return read.lVal; });
    }
    // The value as the service returns it; value must point to an initialised VARIANT.
    virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value, int* index1 = nullptr, int* index2 = nullptr)
    {
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr) || !members)
            return hr;
        wchar_t buffer[kMemberNameLength];
        LPCWSTR sent = ComposeMemberName(buffer, name, index1, index2, false);
        hr = members->GetProperty(sent, value);
        TraceProperty(L"GetProperty", sent, value, hr);
        return hr;
    }

    // The caller keeps value.
    virtual HRESULT SetProperty(LPCWSTR name, VARIANT value, int* index1 = nullptr, int* index2 = nullptr)
    {
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr) || !members)
            return hr;
        wchar_t buffer[kMemberNameLength];
        LPCWSTR sent = ComposeMemberName(buffer, name, index1, index2, true);
        hr = members->SetProperty(sent, value);
        TraceProperty(L"SetProperty", sent, &value, hr);
        return hr;
    }
    virtual HRESULT SetProperty(LPCWSTR name, double value, int* index1 = nullptr, int* index2 = nullptr)
    {
        CComVariant sent(value);
        return SetProperty(name, static_cast<VARIANT>(sent), index1, index2);
    }
    virtual HRESULT SetProperty(LPCWSTR name, long value, int* index1 = nullptr, int* index2 = nullptr)
    {
        CComVariant sent(value);
        return SetProperty(name, static_cast<VARIANT>(sent), index1, index2);
    }
    // A null string is sent as a VT_BSTR holding a null string.
    virtual HRESULT SetProperty(LPCWSTR name, LPCWSTR value, int* index1 = nullptr, int* index2 = nullptr)
    {
        CComVariant sent(value);
        return SetProperty(name, static_cast<VARIANT>(sent), index1, index2);
    }

    // Up to five arguments, any of them null; the present ones are packed from element 0.
    virtual HRESULT InvokeObjectMethod(CComBSTR object, CComBSTR method, VARIANT* result, VARIANT* a1,
                                       VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* a5)
    {
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr) || !members)
            return hr;
        VARIANT* given[] = {a1, a2, a3, a4, a5};
        VARIANT* present[5] = {};
        long count = 0;
        for (VARIANT* arg : given)
            if (arg)
                present[count++] = arg;
        CTavSafeArray array(5, 1, VT_VARIANT);
        PutArguments(array, present, count);
        // An array that does not shrink still carries the arguments first, empty elements after them.
        IgnoreResult(array.Resize(count));
        hr = members->InvokeObjectMethod(object, method, array, result);
        TraceObjectInvoke(object, method, array, result, hr);
        GetArguments(array, present, count);
        return hr;
    }
    virtual HRESULT InvokeObjectMethod(CComBSTR object, CComBSTR method, CTavSafeArray* args, VARIANT* result)
    {
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr) || !members)
            return hr;
        hr = members->InvokeObjectMethod(object, method, *args, result);
        TraceObjectInvoke(object, method, *args, result, hr);
        return hr;
    }

    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* a5,
                                 VARIANT* a6, VARIANT* a7, VARIANT* a8, VARIANT* a9, VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
        return InvokeWith(method, args, 9, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* a5,
                                 VARIANT* a6, VARIANT* a7, VARIANT* a8, VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3, a4, a5, a6, a7, a8};
        return InvokeWith(method, args, 8, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* a5,
                                 VARIANT* a6, VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3, a4, a5, a6};
        return InvokeWith(method, args, 6, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* a5,
                                 VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3, a4, a5};
        return InvokeWith(method, args, 5, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* a4, VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3, a4};
        return InvokeWith(method, args, 4, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* a3, VARIANT* result)
    {
        VARIANT* args[] = {a1, a2, a3};
        return InvokeWith(method, args, 3, result);
    }
    // The one form that reverses: its caller passes the column first, so that the control receives
    // the row in element 0.
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* result)
    {
        VARIANT* args[] = {a2, a1};
        return InvokeWith(method, args, 2, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* a1, VARIANT* result)
    {
        VARIANT* args[] = {a1};
        return InvokeWith(method, args, 1, result);
    }
    virtual HRESULT InvokeMethod(CComBSTR method, VARIANT* result)
    {
        return InvokeWith(method, nullptr, 0, result);
    }
    // The service may change the elements (out parameters) or replace the array.
    virtual HRESULT InvokeMethod(CComBSTR method, CTavSafeArray* args, VARIANT* result)
    {
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr) || !members)
            return hr;
        return InvokeOn(members, method, *args, result);
    }

    // The two-argument form (column first, as above) for a call that the caller builds on: where
    // the other forms let the lookup's success stand for a service without the member-access
    // interface, this one fails with E_FAIL, so that a call that never reached the control is not
    // taken for one that did.
    HRESULT InvokeMethodOnControl(CComBSTR method, VARIANT* a1, VARIANT* a2, VARIANT* result)
    {
        VARIANT* args[] = {a2, a1};
        CTavSafeArray array(2, 1, VT_VARIANT);
        PutArguments(array, args, 2);
        CComPtr<ITavAcxMemberAccess> members;
        HRESULT hr = ObtainMembers(members);
        if (FAILED(hr))
            return hr;
        if (!members)
            return E_FAIL;
        hr = InvokeOn(members, method, array, result);
        GetArguments(array, args, 2);
        return hr;
    }

    // The factor comes from the first window converted for, and stays for the object's life.
    int PixelsToTwips(HWND window, int pixels) { return static_cast<int>(pixels * TwipsPerPixel(window)); }
    int TwipsToPixels(HWND window, int twips) { return static_cast<int>(twips / TwipsPerPixel(window)); }

protected:
    double m_twipsPerPixel = -1.0;

private:
    HRESULT ObtainMembers(CComPtr<ITavAcxMemberAccess>& members)
    {
        return static_cast<T*>(this)->ObtainService(IID_ITavAcxMemberAccess, members);
    }

    static HRESULT InvokeOn(ITavAcxMemberAccess* members, const CComBSTR& method, CTavSafeArray& args,
                            VARIANT* result)
    {
        HRESULT hr = members->InvokeMethod(method, args, result);
        TraceInvoke(method, args, result, hr);
        return hr;
    }

    // The caller's variable is written only when both the read and the conversion succeed.
    template <class Value, class Take>
    HRESULT GetTyped(LPCWSTR name, Value* value, VARTYPE type, int* index1, int* index2, Take take)
    {
        CComVariant read;
        HRESULT hr = GetProperty(name, static_cast<VARIANT*>(&read), index1, index2);
        if (SUCCEEDED(hr))
            hr = read.ChangeType(type);
        if (SUCCEEDED(hr))
            *value = take(read);
        return hr;
    }

    // Copies the arguments in, calls the argument-array form, and copies every element back into
    // the variant that supplied it, whether the call succeeded or not.
    HRESULT InvokeWith(const CComBSTR& method, VARIANT* const* args, long count, VARIANT* result)
    {
        CTavSafeArray array(count, 1, VT_VARIANT);
        PutArguments(array, args, count);
        HRESULT hr = InvokeMethod(method, &array, result);
        GetArguments(array, args, count);
        return hr;
    }

    // Element copies are not tested: one that fails travels empty or is not copied back.
    static void PutArguments(CTavSafeArray& array, VARIANT* const* args, long count) noexcept
    {
        for (long k = 0; k < count; ++k)
            if (args[k])
                IgnoreResult(array.PutElement(args[k], k, 0));
    }
    // An array the service put in place that holds no VARIANTs has nothing to copy back: its raw
    // elements would overwrite the variants.
    static void GetArguments(CTavSafeArray& array, VARIANT* const* args, long count) noexcept
    {
        if (!array.HoldsArguments())
            return;
        for (long k = 0; k < count; ++k)
            if (args[k])
                IgnoreResult(array.GetElement(args[k], k, 0));
    }

    double TwipsPerPixel(HWND window)
    {
        if (m_twipsPerPixel == -1.0)
            m_twipsPerPixel = TwipsPerPixelOf(window);
        return m_twipsPerPixel;
    }
};
