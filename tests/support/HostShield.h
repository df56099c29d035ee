#pragma once
// A host in front of a HostDouble: every call the server makes passes through it to the double,
// inside a host frame (so that the allocation hooks can tell the host's work from the server's).
// A test can change one answer of the host at a time: the nth GetService hands out an object
// without the service's interface, a GetProperty or InvokeMethod answer is rewritten after the
// double gave it, and the host can call back into the server from inside BeforeReplay.
//
// Every object the shield hands out keeps its own count and holds exactly the one reference of the
// double's object that it wraps, so HostDouble::OutstandingReferences still shows what the server
// kept; OutstandingReferences here adds the shield's own objects.
#include "support/HostDouble.h"

#include <functional>
#include <memory>
#include <vector>

namespace quorlin_test {

class HostShield {
public:
    explicit HostShield(HostDouble& inner);
    ~HostShield();
    HostShield(const HostShield&) = delete;
    HostShield& operator=(const HostShield&) = delete;

    ITavServerHost* Host();  // no reference added

    // Counted over every GetService from now (1-based); 0 turns it off.
    void ServeBareAt(int nth);
    int GetServiceCalls() const { return getServiceCalls_; }

    // Called after the double answered, inside the host frame; may rewrite the answer and its HRESULT.
    std::function<void(LPCWSTR name, VARIANT* value, HRESULT& hr)> onGetProperty;
    std::function<void(BSTR method, SAFEARRAY** args, VARIANT* result, HRESULT& hr)> onInvokeMethod;
    // Called inside BeforeReplay before the double sees it; its failure is BeforeReplay's answer.
    std::function<HRESULT()> onBeforeReplay;

    // References to the shield's objects that the server holds (negative: released too often).
    LONG OutstandingReferences() const;

    class Object;

private:
    template <class Itf>
    class Proxy;
    class HostProxy;
    class SupportProxy;
    class InputProxy;
    class MemberProxy;
    class BareObject;

    HRESULT Serve(REFGUID service, IUnknown** out);
    // Wraps what the double answered for iid; takes over the reference in inner.
    IUnknown* Wrap(REFIID iid, IUnknown* inner);
    template <class T>
    T* Keep(std::unique_ptr<T> object);

    HostDouble& inner_;
    std::vector<std::unique_ptr<Object>> objects_;
    HostProxy* host_ = nullptr;
    int bareAt_ = 0;
    int getServiceCalls_ = 0;
};

} // namespace quorlin_test
