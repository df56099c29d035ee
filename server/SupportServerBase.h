#pragma once
// The server's side of the host connection: it keeps the host pointer and wraps every call into
// the host. Each wrapper asks the host for its service anew and lets it go before returning.
#include "TavHost.h"
#include "platform/ComPtr.h"

class CTavCustomSupportServerBase : public ITavCustomSupportServer {
public:
    // ITavCustomSupportServer
    STDMETHOD(SetHost)(ITavServerHost* host) override;
    STDMETHOD(QueryCapability)(BOOL* result) override;

    virtual ~CTavCustomSupportServerBase();

    virtual HRESULT GetHostObject(IDispatch** object);
    virtual HRESULT QueryHostService(REFGUID service, IUnknown** out);
    // The array stays the caller's: it is neither copied nor destroyed here.
    virtual HRESULT RecordHostStep(LPCWSTR method, SAFEARRAY* args, long flags);
    virtual HRESULT ReportReplayStep(LPCWSTR method, long status, SAFEARRAY* args);
    virtual HRESULT HostBeforeReplay(long value);
    virtual HRESULT ReportReplayError(HRESULT hr);
    // Calls a method by name on the host's automation object; count VARIANT* arguments follow.
    virtual HRESULT InvokeHostObject(LPCWSTR method, VARIANT* result, int count, ...);
    // The window of the control under test, 0 when the host has none.
    virtual HWND GetControlWindow();

    // The host's service for a GUID, queried for the same GUID as interface identifier. Answers the
    // lookup's HRESULT; itf stays empty when the lookup failed or the object lacks the interface.
    template <class Itf>
    HRESULT ObtainService(REFGUID service, CComPtr<Itf>& itf)
    {
        itf.Release();
        CComPtr<IUnknown> unknown;
        HRESULT hr = QueryHostService(service, &unknown);
        void* found = nullptr;
        if (SUCCEEDED(hr) && unknown && SUCCEEDED(unknown->QueryInterface(service, &found)))
            itf.Attach(static_cast<Itf*>(found));
        return hr;
    }

protected:
    // Not referenced: the host keeps its host object alive while server objects may call it.
    ITavServerHost* m_pHost = nullptr;

private:
    template <class Call>
    HRESULT CallSupport(Call&& call);
};
