#include "engine/Host.h"

#include "engine/Console.h"
#include "engine/MemberCall.h"
#include "engine/Script.h"
#include "platform/ComError.h"
#include "platform/ComObject.h"

#include <cwchar>

namespace quorlin_host {
namespace {

const wchar_t kSettingSection[] = L"Packages\\StdPackage\\Settings";
const wchar_t kSettingName[] = L"ReplaySetCellDataWithType";

std::wstring StatusText(long status)
{
    switch (status) {
    case TAV_REPLAY_SUCCEEDED: return L"ok";
    case TAV_REPLAY_FAILED: return L"failed";
    default: return L"status " + std::to_wstring(status);
    }
}

}  // namespace

std::wstring FlagsText(long flags)
{
    switch (flags) {
    case TAV_REC_FLAGS_KEYBOARD: return L"keyboard";
    case TAV_REC_FLAGS_CLICK: return L"click";
    case TAV_REC_FLAGS_DOUBLE_CLICK: return L"double click";
    default: return L"flags " + std::to_wstring(flags);
    }
}

std::wstring StepText(const std::wstring& method, const std::vector<CComVariant>& args)
{
    std::wstring line;
    return FormatLine(method, args, &line) ? line : method + L" (with arguments that have no text form)";
}

// Each object keeps a pointer to the host that made it; when the host goes first, the object
// answers that it is gone instead of reaching into it.
class HostPart : public CComObjectRootEx<CComSingleThreadModel> {
public:
    void Attach(Host* host) { host_ = host; }

protected:
    Host* host_ = nullptr;
};

class ServerHostObject : public HostPart, public ITavServerHost {
public:
    BEGIN_COM_MAP(ServerHostObject)
    COM_INTERFACE_ENTRY(ITavServerHost)
    END_COM_MAP()

    STDMETHOD(GetAutomationObject)(IDispatch** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return host_ ? host_->automation_.CopyTo(object) : RPC_E_DISCONNECTED;
    }
    // The service's object answers QueryInterface for the service's GUID as interface identifier.
    STDMETHOD(GetService)(REFGUID service, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!host_)
            return RPC_E_DISCONNECTED;
        IUnknown* object = ServiceObject(service);
        return object ? object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out)) : E_NOINTERFACE;
    }

private:
    IUnknown* ServiceObject(REFGUID service) const;
};

class SupportService : public HostPart, public ITavHostSupport {
public:
    BEGIN_COM_MAP(SupportService)
    COM_INTERFACE_ENTRY(ITavHostSupport)
    END_COM_MAP()

    // The argument array stays the server's.
    STDMETHOD(RecordOperation)(BSTR method, VARIANT args, LONG flags) override
    {
        return ComBoundary([&]() -> HRESULT {
            if (!host_)
                return RPC_E_DISCONNECTED;
            RecordedStep step{method ? std::wstring(method, SysStringLen(method)) : std::wstring(),
                              quorlin_host::CopyArguments(quorlin_host::ArrayOf(args)), flags};
            Say(L"host: recorded " + StepText(step.method, step.args) + L" (" + FlagsText(flags) + L")");
            host_->recorded.push_back(std::move(step));
            return S_OK;
        });
    }
    STDMETHOD(BeforeReplay)(LONG) override { return host_ ? S_OK : RPC_E_DISCONNECTED; }
    STDMETHOD(ReportReplay)(LPCWSTR method, LONG status, VARIANT args) override
    {
        return ComBoundary([&]() -> HRESULT {
            const std::wstring name = method ? method : L"";
            Say(L"host: report " + StepText(name, quorlin_host::CopyArguments(quorlin_host::ArrayOf(args))) +
                L" -> " + StatusText(status));
            return S_OK;
        });
    }
    STDMETHOD(ReportError)(HRESULT hr) override
    {
        return ComBoundary([&]() -> HRESULT {
            Say(L"host: error " + HrText(hr));
            return S_OK;
        });
    }
    STDMETHOD(GetWindow)(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = host_ ? host_->Window() : nullptr;
        return host_ ? S_OK : RPC_E_DISCONNECTED;
    }
    // This host types no cell text itself, so the server writes cells through the grid.
    STDMETHOD(GetSetting)(LPCWSTR section, LPCWSTR name, VARIANT* value) override
    {
        if (!section || !name || !value)
            return E_POINTER;
        if (std::wcscmp(section, kSettingSection) != 0 || std::wcscmp(name, kSettingName) != 0)
            return E_INVALIDARG;
        HRESULT hr = VariantClear(value);
        if (FAILED(hr))
            return hr;
        V_VT(value) = VT_I4;
        V_I4(value) = 0;
        return S_OK;
    }
};

class InputService : public HostPart, public ITavHostInput {
public:
    BEGIN_COM_MAP(InputService)
    COM_INTERFACE_ENTRY(ITavHostInput)
    END_COM_MAP()

    STDMETHOD(Reserved3)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved4)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved5)() override { return E_NOTIMPL; }
    STDMETHOD(Reserved6)() override { return E_NOTIMPL; }
    STDMETHOD(MouseClick)(LONG x, LONG y, LONG button) override { return Mouse(x, y, button, false); }
    STDMETHOD(MouseDoubleClick)(LONG x, LONG y, LONG button) override { return Mouse(x, y, button, true); }

private:
    HRESULT Mouse(LONG x, LONG y, LONG button, bool doubleClick)
    {
        return ComBoundary([&]() -> HRESULT {
            if (!host_)
                return RPC_E_DISCONNECTED;
            return host_->Input().Click(POINT{x, y}, button, doubleClick);
        });
    }
};

class MemberService : public HostPart, public ITavAcxMemberAccess {
public:
    BEGIN_COM_MAP(MemberService)
    COM_INTERFACE_ENTRY(ITavAcxMemberAccess)
    END_COM_MAP()

    STDMETHOD(Reserved3)() override { return E_NOTIMPL; }
    STDMETHOD(GetProperty)(LPCWSTR name, VARIANT* value) override
    {
        return ComBoundary([&]() -> HRESULT {
            if (!name || !value)
                return E_POINTER;
            return host_ ? quorlin_host::GetMember(host_->Automation(), name, value) : RPC_E_DISCONNECTED;
        });
    }
    STDMETHOD(SetProperty)(LPCWSTR name, VARIANT value) override
    {
        return ComBoundary([&]() -> HRESULT {
            if (!name)
                return E_POINTER;
            return host_ ? quorlin_host::PutMember(host_->Automation(), name, value) : RPC_E_DISCONNECTED;
        });
    }
    STDMETHOD(InvokeMethod)(BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        return ComBoundary([&]() -> HRESULT {
            if (!args)
                return E_POINTER;
            return host_ ? quorlin_host::CallMethod(host_->Automation(), method, *args, result) : RPC_E_DISCONNECTED;
        });
    }
    STDMETHOD(InvokeObjectMethod)(BSTR object, BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        return ComBoundary([&]() -> HRESULT {
            if (!object || !args)
                return E_POINTER;
            if (!host_)
                return RPC_E_DISCONNECTED;
            CComVariant target;
            HRESULT hr = quorlin_host::GetMember(host_->Automation(), std::wstring(object, SysStringLen(object)),
                                                &target);
            return FAILED(hr) ? hr : quorlin_host::CallObjectMethod(target, method, *args, result);
        });
    }
};

IUnknown* ServerHostObject::ServiceObject(REFGUID service) const
{
    if (IsEqualGUID(service, IID_ITavHostSupport))
        return static_cast<ITavHostSupport*>(host_->support_.p);
    if (IsEqualGUID(service, IID_ITavHostInput))
        return static_cast<ITavHostInput*>(host_->inputService_.p);
    if (IsEqualGUID(service, IID_ITavAcxMemberAccess))
        return static_cast<ITavAcxMemberAccess*>(host_->members_.p);
    return nullptr;
}

template <class T>
CComPtr<T> Host::Make(Host* host)
{
    CComPtr<T> object = new CComObject<T>();
    object->Attach(host);
    return object;
}

Host::Host(HWND window, IDispatch* automation)
    : window_(window), automation_(automation), input_(window), object_(Make<ServerHostObject>(this)),
      support_(Make<SupportService>(this)), inputService_(Make<InputService>(this)), members_(Make<MemberService>(this))
{
}

Host::~Host()
{
    object_->Attach(nullptr);
    support_->Attach(nullptr);
    inputService_->Attach(nullptr);
    members_->Attach(nullptr);
}

ITavServerHost* Host::Object() const
{
    return object_;
}

}  // namespace quorlin_host
