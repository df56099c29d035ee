/*
 * Puts counted proxies between the server and the host double, and forwards calls inside a
 * HostFrame. GetService goes through Serve, which wraps the double's answer in a plain IUnknown
 * proxy; querying that proxy for a service interface makes a second proxy, whose methods reach the
 * double. The proxies share the shield's hooks and its object list, which keeps them in memory
 * until the shield is destroyed, whatever their counts say. The shield must therefore outlive the
 * server's use of its pointers.
 */
#include "support/HostShield.h"

#include "support/AllocationFaults.h"
#include "support/HostFrames.h"

namespace quorlin_test {

// What every object of the shield shares: its count, and the double's reference it wraps, given
// back when the count reaches 0. Nothing deletes itself: a server that releases too often shows as
// a negative count, not as a crash.
class HostShield::Object {
public:
    // Takes over the reference in inner without an AddRef; null means there is nothing to forward
    // to or give back.
    Object(HostShield& shield, IUnknown* inner) : shield_(shield), inner_(inner) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    LONG Held() const { return refs_; }

protected:
    ULONG Add() noexcept { return static_cast<ULONG>(++refs_); }
    ULONG Drop() noexcept
    {
        // The inner reference goes back once, on the step from 1 to 0. A further release takes the
        // count to -1 and leaves the double alone, and the cleared pointer guards a count that is
        // raised again and falls back to 0.
        if (--refs_ == 0 && inner_) {
            inner_->Release();
            inner_ = nullptr;
        }
        // A count of -1 cast to ULONG would read as 4294967295, so anything below 1 is reported as
        // 0.
        return refs_ > 0 ? static_cast<ULONG>(refs_) : 0;
    }
    HRESULT Query(IUnknown* self, REFIID iid, void** ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!inner_) {  // an object without any interface of a service
            if (!IsEqualIID(iid, IID_IUnknown))
                return E_NOINTERFACE;
            Add();
            *ppv = self;
            return S_OK;
        }
        // A successful query does not raise this object's count: the double's new reference moves
        // into a new proxy that starts at 1. After GetService and one query the server holds two
        // proxies and owes two releases, each passed on to the double when its proxy reaches 0.
        IUnknown* found = nullptr;
        HRESULT hr = inner_->QueryInterface(iid, reinterpret_cast<void**>(&found));
        if (SUCCEEDED(hr) && found)
            *ppv = shield_.Wrap(iid, found);
        return hr;
    }

    HostShield& shield_;
    IUnknown* inner_;

private:
    LONG refs_ = 1;  // the one handed out with the object
};

template <class Itf>
class HostShield::Proxy : public Itf, public HostShield::Object {
public:
    Proxy(HostShield& shield, IUnknown* inner) : Object(shield, inner) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HostFrame frame;
        return Query(static_cast<Itf*>(this), iid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        HostFrame frame;
        return Add();
    }
    STDMETHOD_(ULONG, Release)() override
    {
        // The last release runs the double's Release, which logs, so its allocations have to fall
        // inside the frame.
        HostFrame frame;
        return Drop();
    }

protected:
    // The downcast holds because Wrap picks the proxy class by the same iid that inner was queried
    // with. It needs a count that has not yet reached 0, since inner_ is null afterwards.
    Itf* Inner() const { return static_cast<Itf*>(inner_); }
};

// With a null inner, Query answers IUnknown with this same object and refuses other interfaces
// with E_NOINTERFACE.
class HostShield::BareObject : public Proxy<IUnknown> {
public:
    explicit BareObject(HostShield& shield) : Proxy(shield, nullptr) {}
};

// The host object itself: the server takes no reference on it, and one it takes goes to the double.
class HostShield::HostProxy : public ITavServerHost, public HostShield::Object {
public:
    // Object gets null because Host() adds no reference, so there is none to give back; calls go
    // through host_ instead.
    HostProxy(HostShield& shield, ITavServerHost* inner) : Object(shield, nullptr), host_(inner) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HostFrame frame;
        // The double's answer is handed on unwrapped, as it is in GetAutomationObject.
        return host_->QueryInterface(iid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        HostFrame frame;
        return host_->AddRef();
    }
    STDMETHOD_(ULONG, Release)() override
    {
        HostFrame frame;
        return host_->Release();
    }
    STDMETHOD(GetAutomationObject)(IDispatch** object) override
    {
        HostFrame frame;
        return host_->GetAutomationObject(object);
    }
    STDMETHOD(GetService)(REFGUID service, IUnknown** out) override
    {
        HostFrame frame;
        return shield_.Serve(service, out);
    }

private:
    ITavServerHost* host_;
};

class HostShield::SupportProxy : public Proxy<ITavHostSupport> {
public:
    using Proxy::Proxy;
    STDMETHOD(RecordOperation)(BSTR method, VARIANT args, LONG flags) override
    {
        HostFrame frame;
        return Inner()->RecordOperation(method, args, flags);
    }
    STDMETHOD(BeforeReplay)(LONG value) override
    {
        HostFrame frame;
        // The hook runs with the frame open, so allocations made by a call back into the server
        // count as the host's. When it fails, the double never sees the call and logs no
        // BeforeReplay line; a success code from it is dropped in favour of the double's answer.
        if (shield_.onBeforeReplay) {
            HRESULT hr = shield_.onBeforeReplay();
            if (FAILED(hr))
                return hr;
        }
        return Inner()->BeforeReplay(value);
    }
    STDMETHOD(ReportReplay)(LPCWSTR method, LONG status, VARIANT args) override
    {
        HostFrame frame;
        return Inner()->ReportReplay(method, status, args);
    }
    STDMETHOD(ReportError)(HRESULT hr) override
    {
        HostFrame frame;
        return Inner()->ReportError(hr);
    }
    STDMETHOD(GetWindow)(HWND* window) override
    {
        HostFrame frame;
        return Inner()->GetWindow(window);
    }
    STDMETHOD(GetSetting)(LPCWSTR section, LPCWSTR name, VARIANT* value) override
    {
        HostFrame frame;
        HRESULT hr = Inner()->GetSetting(section, name, value);
        alloc::Adopt(value);
        return hr;
    }
};

class HostShield::InputProxy : public Proxy<ITavHostInput> {
public:
    using Proxy::Proxy;
    STDMETHOD(Reserved3)() override { return Pass(&ITavHostInput::Reserved3); }
    STDMETHOD(Reserved4)() override { return Pass(&ITavHostInput::Reserved4); }
    STDMETHOD(Reserved5)() override { return Pass(&ITavHostInput::Reserved5); }
    STDMETHOD(Reserved6)() override { return Pass(&ITavHostInput::Reserved6); }
    STDMETHOD(MouseClick)(LONG x, LONG y, LONG button) override
    {
        HostFrame frame;
        return Inner()->MouseClick(x, y, button);
    }
    STDMETHOD(MouseDoubleClick)(LONG x, LONG y, LONG button) override
    {
        HostFrame frame;
        return Inner()->MouseDoubleClick(x, y, button);
    }

private:
    HRESULT Pass(HRESULT (STDMETHODCALLTYPE ITavHostInput::*slot)())
    {
        HostFrame frame;
        // The call through the member pointer is still virtual, so it lands in the double's own
        // implementation of the slot.
        return (Inner()->*slot)();
    }
};

class HostShield::MemberProxy : public Proxy<ITavAcxMemberAccess> {
public:
    using Proxy::Proxy;
    STDMETHOD(Reserved3)() override
    {
        HostFrame frame;
        return Inner()->Reserved3();
    }
    STDMETHOD(GetProperty)(LPCWSTR name, VARIANT* value) override
    {
        HostFrame frame;
        HRESULT hr = Inner()->GetProperty(name, value);
        // Runs on failures too, and hr is passed by reference, so a test can turn a failure into a
        // success or the reverse. Adopt comes afterwards, to work on the value the server will
        // really receive.
        if (shield_.onGetProperty)
            shield_.onGetProperty(name, value, hr);
        alloc::Adopt(value);
        return hr;
    }
    STDMETHOD(SetProperty)(LPCWSTR name, VARIANT value) override
    {
        HostFrame frame;
        return Inner()->SetProperty(name, value);
    }
    STDMETHOD(InvokeMethod)(BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        HostFrame frame;
        HRESULT hr = Inner()->InvokeMethod(method, args, result);
        // The hook may replace the array or the result, so it has to run before Adopt looks at
        // them.
        if (shield_.onInvokeMethod)
            shield_.onInvokeMethod(method, args, result, hr);
        Adopt(args, result);
        return hr;
    }
    STDMETHOD(InvokeObjectMethod)(BSTR object, BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        HostFrame frame;
        HRESULT hr = Inner()->InvokeObjectMethod(object, method, args, result);
        Adopt(args, result);
        return hr;
    }

private:
    // The elements may carry out values, and the host may have put another array in place.
    static void Adopt(SAFEARRAY** args, const VARIANT* result)
    {
        if (args)
            alloc::Adopt(*args);
        alloc::Adopt(result);
    }
};

template <class T>
T* HostShield::Keep(std::unique_ptr<T> object)
{
    // The raw pointer is read before the move empties the unique_ptr. It stays good when the
    // vector grows, because only the owning pointers move, not the objects.
    T* kept = object.get();
    objects_.push_back(std::move(object));
    return kept;
}

HostShield::HostShield(HostDouble& inner) : inner_(inner)
{
    // The proxy is built while the shield is still under construction, which works because its
    // constructor just stores the reference.
    host_ = Keep(std::make_unique<HostProxy>(*this, inner.Host()));
}

// Defined here because destroying objects_ needs the complete Object type. Proxies still held do
// not release their inner reference on destruction, so a leak stays visible in the double's count.
HostShield::~HostShield() = default;

ITavServerHost* HostShield::Host()
{
    return host_;
}

void HostShield::ServeBareAt(int nth)
{
    // Resetting the counter makes nth count from now: after ServeBareAt(2) the next GetService is
    // passed on and the one after it gets the bare object.
    bareAt_ = nth;
    getServiceCalls_ = 0;
}

LONG HostShield::OutstandingReferences() const
{
    LONG held = 0;
    // The host proxy is left out because its own count stays at its initial 1; AddRef and Release
    // on it go to the double. Three proxies handed out with one of them released give 1 + 1 + 0 =
    // 2.
    for (const auto& object : objects_)
        if (object.get() != host_)
            held += object->Held();
    return held;
}

HRESULT HostShield::Serve(REFGUID service, IUnknown** out)
{
    // The counter is at least 1 here, so a bareAt_ of 0 never matches. A bare answer skips the
    // double, which neither logs the call nor counts a reference; with a null out the call is
    // counted but goes to the double.
    if (++getServiceCalls_ == bareAt_ && out) {
        *out = Keep(std::make_unique<BareObject>(*this));
        return S_OK;
    }
    IUnknown* found = nullptr;
    // A null out is passed on as null, so the double decides the answer to it.
    HRESULT hr = inner_.Host()->GetService(service, out ? &found : nullptr);
    if (out)
        *out = SUCCEEDED(hr) && found ? Wrap(IID_IUnknown, found) : nullptr;
    return hr;
}

IUnknown* HostShield::Wrap(REFIID iid, IUnknown* inner)
{
    if (IsEqualIID(iid, IID_ITavHostSupport))
        return static_cast<ITavHostSupport*>(Keep(std::make_unique<SupportProxy>(*this, inner)));
    if (IsEqualIID(iid, IID_ITavHostInput))
        return static_cast<ITavHostInput*>(Keep(std::make_unique<InputProxy>(*this, inner)));
    if (IsEqualIID(iid, IID_ITavAcxMemberAccess))
        return static_cast<ITavAcxMemberAccess*>(Keep(std::make_unique<MemberProxy>(*this, inner)));
    // Serve's IID_IUnknown ends up here; the result offers just the three IUnknown methods, and a
    // service is reached by querying it.
    return Keep(std::make_unique<Proxy<IUnknown>>(*this, inner));
}

} // namespace quorlin_test
