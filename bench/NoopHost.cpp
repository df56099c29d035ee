/*
 * Implements the host's service objects as stubs that bump one shared table of counters and
 * return. A caller starts at ServerHost, whose GetService hands out the support, input or
 * member-access object, and calls on those land in the same HostCalls. That table belongs to the
 * NoopHost, which the stubs refer to by reference, so a caller can clear it, run something and
 * compare the result with another run. Reference counts are only imitated: the objects are members
 * of one block and are destroyed with the NoopHost.
 */
#include "bench/NoopHost.h"

#include "platform/UnknownOf.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Indexed by HostCall, so the order here has to follow the enum. A new kind needs its name at the
// same position, or DescribeDifference would print the wrong one or a null pointer.
const char* const kCallNames[kHostCallKinds] = {
    "GetService", "QueryInterface", "AddRef", "Release", "GetAutomationObject",
    "RecordOperation", "BeforeReplay", "ReportReplay", "ReportError", "GetWindow", "GetSetting",
    "MouseClick", "MouseDoubleClick", "GetProperty", "SetProperty", "InvokeMethod", "InvokeObjectMethod",
};

// The shown flag is the last of the nine arguments of a range query.
const ULONG kRangeArguments = 9;

// What a reference to any object of the host does: it is counted as a call, never as a lifetime.
class CallCount {
public:
    explicit CallCount(HostCalls& calls) : m_calls(calls) {}

protected:
    void Asked(REFIID) noexcept { ++m_calls.count[kQueryInterface]; }
    void Taken() noexcept { ++m_calls.count[kAddRef]; }
    ULONG Added() noexcept
    {
        ++m_calls.count[kAddRef];
        // The returned counts are constants, 2 here and 1 in Dropped, so a caller never sees zero
        // however its calls are balanced.
        return 2;
    }
    ULONG Dropped() noexcept
    {
        ++m_calls.count[kRelease];
        return 1;
    }

    HostCalls& m_calls;
};

template <class Itf>
using Served = UnknownOf<CallCount, Itf>;

class Support : public Served<ITavHostSupport> {
public:
    Support(HostCalls& calls, HWND window) : UnknownOf(calls), m_window(window) {}
    STDMETHODIMP RecordOperation(BSTR, VARIANT, long) override { return Count(kRecordOperation); }
    STDMETHODIMP BeforeReplay(long) override { return Count(kBeforeReplay); }
    STDMETHODIMP ReportReplay(LPCWSTR, long, VARIANT) override { return Count(kReportReplay); }
    STDMETHODIMP ReportError(HRESULT) override { return Count(kReportError); }
    STDMETHODIMP GetWindow(HWND* window) override
    {
        *window = m_window;
        return Count(kGetWindow);
    }
    // The VARIANT is left as the caller passed it, so the caller must have initialised it before
    // reading it.
    STDMETHODIMP GetSetting(LPCWSTR, LPCWSTR, VARIANT*) override { return Count(kGetSetting); }

private:
    HRESULT Count(HostCall call)
    {
        ++m_calls.count[call];
        return S_OK;
    }
    HWND m_window;
};

// Clicks are counted without moving the mouse or sending input. The Reserved methods have no
// HostCall entry and leave the counters alone.
class Input : public Served<ITavHostInput> {
public:
    explicit Input(HostCalls& calls) : UnknownOf(calls) {}
    STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
    STDMETHODIMP MouseClick(long, long, long) override
    {
        ++m_calls.count[kMouseClick];
        return S_OK;
    }
    STDMETHODIMP MouseDoubleClick(long, long, long) override
    {
        ++m_calls.count[kMouseDoubleClick];
        return S_OK;
    }
};

class Members : public Served<ITavAcxMemberAccess> {
public:
    explicit Members(HostCalls& calls) : UnknownOf(calls) {}
    STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP GetProperty(LPCWSTR, VARIANT*) override
    {
        ++m_calls.count[kGetProperty];
        return S_OK;
    }
    STDMETHODIMP SetProperty(LPCWSTR, VARIANT) override
    {
        ++m_calls.count[kSetProperty];
        return S_OK;
    }
    // The caller sends the shown flag empty, so it is written without clearing it first.
    STDMETHODIMP InvokeMethod(BSTR, SAFEARRAY** args, VARIANT*) override
    {
        ++m_calls.count[kInvokeMethod];
        SAFEARRAY* array = *args;
        // Only the element count tells a range query from other methods. With nine arguments the
        // flag sits at index 8 and is set to the long 1; a null array or another length passes
        // through unchanged. The direct use of pvData relies on the elements being VARIANTs.
        if (array && array->rgsabound[0].cElements == kRangeArguments) {
            VARIANT& shown = static_cast<VARIANT*>(array->pvData)[kRangeArguments - 1];
            V_VT(&shown) = VT_I4;
            V_I4(&shown) = 1;
        }
        return S_OK;
    }
    STDMETHODIMP InvokeObjectMethod(BSTR, BSTR, SAFEARRAY**, VARIANT*) override
    {
        ++m_calls.count[kInvokeObjectMethod];
        return S_OK;
    }
};

class ServerHost : public Served<ITavServerHost> {
public:
    ServerHost(HostCalls& calls, IUnknown* support, IUnknown* input, IUnknown* members)
        : UnknownOf(calls), m_support(support), m_input(input), m_members(members)
    {
    }
    STDMETHODIMP GetAutomationObject(IDispatch** object) override
    {
        ++m_calls.count[kGetAutomationObject];
        *object = nullptr;
        return E_FAIL;
    }
    STDMETHODIMP GetService(REFGUID service, IUnknown** out) override
    {
        ++m_calls.count[kGetService];
        *out = Find(service);
        // An unknown service is counted too, but gives null and E_NOINTERFACE. A found one gets an
        // AddRef, which the caller owes a Release for.
        if (!*out)
            return E_NOINTERFACE;
        (*out)->AddRef();
        return S_OK;
    }

private:
    // Services are identified by the IID of the interface they offer. The pointer returned carries
    // no reference; GetService adds it.
    IUnknown* Find(REFGUID service) const
    {
        if (IsEqualGUID(service, IID_ITavHostSupport))
            return m_support;
        if (IsEqualGUID(service, IID_ITavAcxMemberAccess))
            return m_members;
        if (IsEqualGUID(service, IID_ITavHostInput))
            return m_input;
        return nullptr;
    }
    // Borrowed pointers to the sibling members of Objects, held without a reference.
    IUnknown* m_support;
    IUnknown* m_input;
    IUnknown* m_members;
};

} // namespace

struct NoopHost::Objects {
    Objects(HostCalls& calls, HWND window)
        : support(calls, window), input(calls), members(calls), host(calls, &support, &input, &members)
    {
    }
    Support support;
    Input input;
    Members members;
    // Declared last, so it is built after the three objects it points to and destroyed before
    // them.
    ServerHost host;
};

bool HostCalls::operator==(const HostCalls& other) const
{
    // Comparing bytes is enough, as the array of longs has no padding between its elements.
    return std::memcmp(count, other.count, sizeof(count)) == 0;
}

void DescribeDifference(const HostCalls& server, const HostCalls& floor, char* text, int size)
{
    int end = 0;
    text[0] = 0;
    // One AddRef by the server against none by the floor appends " AddRef 1/0". snprintf returns
    // the length it wanted, so a cut entry takes end to size or beyond and ends the loop, with the
    // text still terminated.
    for (int k = 0; k < kHostCallKinds && end < size; ++k)
        if (server.count[k] != floor.count[k])
            end += std::snprintf(text + end, size - end, " %s %ld/%ld", kCallNames[k], server.count[k],
                                 floor.count[k]);
}

// The stubs keep a reference to calls, which is declared before m_objects and so already zeroed
// here.
NoopHost::NoopHost(HWND window) : m_objects(new Objects(calls, window)) {}

NoopHost::~NoopHost()
{
    delete m_objects;
}

ITavServerHost* NoopHost::Host()
{
    return &m_objects->host;
}

} // namespace bench
