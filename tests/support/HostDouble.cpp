#include "support/HostDouble.h"

#include "engine/MemberCall.h"
#include "platform/ComError.h"
#include "platform/UnknownOf.h"
#include "platform/Utf8.h"
#include "support/TestPaths.h"
#include "support/Text.h"

#include <cwchar>
#include <utility>

using quorlin_host::ArrayOf;
using quorlin_host::CallMethod;
using quorlin_host::CallObjectMethod;
using quorlin_host::CopyArguments;
using quorlin_host::GetMember;
using quorlin_host::PutMember;

namespace quorlin_test {
namespace {

// ReadSetting compares both names exactly, letter case included.
const wchar_t settingSection[] = L"Packages\\StdPackage\\Settings";
const wchar_t settingName[] = L"ReplaySetCellDataWithType";

// The marker keeps a null pointer apart from an empty string in the log.
std::string TextOf(LPCWSTR text)
{
    return text ? ToUtf8(text, wcslen(text)) : "<null>";
}

// A BSTR knows its length, and may hold embedded zeros.
std::string TextOfBstr(BSTR text)
{
    return text ? ToUtf8(text, SysStringLen(text)) : "<null>";
}

struct KnownInterface {
    const IID* iid;
    const char* name;
};
// The first four names equal those the service and host objects are built with; LogQuery relies on
// that to leave out a repeated name.
const KnownInterface knownInterfaces[] = {
    {&IID_ITavHostSupport, "support"}, {&IID_ITavHostInput, "input"}, {&IID_ITavAcxMemberAccess, "members"},
    {&IID_ITavServerHost, "host"},     {&IID_IUnknown, "IUnknown"},   {&IID_IDispatch, "IDispatch"},
};

// Services are asked for by the same GUID as their interface, so one name serves both.
std::string InterfaceName(REFIID iid)
{
    for (const KnownInterface& known : knownInterfaces)
        if (IsEqualGUID(*known.iid, iid))
            return known.name;
    return ToUtf8(GuidText(iid));
}

// The fallback for values that cannot be shown as text, so that a log line still tells their type.
std::string TypeText(VARTYPE type)
{
    return "<vt 0x" + Hex(type) + ">";
}

// Interfaces are never converted: turning one into text would call its default member.
std::string ValueText(const VARIANT& value)
{
    // VariantCopyInd follows a by-reference value to what it refers to, so the log shows the
    // content and not a pointer. The const_cast just fits the API's signature; the source is not
    // changed.
    CComVariant plain;
    if (FAILED(VariantCopyInd(&plain, const_cast<VARIANT*>(&value))))
        return TypeText(V_VT(&value));
    switch (V_VT(&plain)) {
    // Converted to text, an empty VARIANT would look like an empty string, so it gets a marker of
    // its own.
    case VT_EMPTY:
        return "<empty>";
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return "<object>";
    case VT_ERROR:
        return "<error " + Hex(static_cast<unsigned long>(V_ERROR(&plain))) + ">";
    default:
        break;
    }
    CComVariant text;
    // The invariant locale writes 7.5 with a point whatever the user's settings, and
    // VARIANT_ALPHABOOL writes a boolean as a word instead of -1 or 0. A VT_NULL has no text form
    // and ends up as its type.
    if (FAILED(VariantChangeTypeEx(&text, &plain, LOCALE_INVARIANT, VARIANT_ALPHABOOL, VT_BSTR)))
        return TypeText(V_VT(&plain));
    return TextOfBstr(V_BSTR(&text));
}

// A 7 followed by an empty VARIANT gives "[7, <empty>]", and no values give "[]".
std::string ListText(const std::vector<CComVariant>& values)
{
    std::string text = "[";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + ValueText(values[k]);
    return text + "]";
}

// The caller passes the length because a BSTR and a plain wide string are measured differently.
// The type is stored as it came, by-reference bit included, and nullMethod tells a null name from
// an empty one. A missing array shows as 0 dimensions. The value is the flags of RecordOperation
// or the status of ReportReplay.
RecordedStep Capture(const wchar_t* method, size_t length, const VARIANT& args, long value)
{
    RecordedStep step;
    step.nullMethod = method == nullptr;
    if (method)
        step.method.assign(method, length);
    step.argsType = V_VT(&args);
    SAFEARRAY* array = ArrayOf(args);
    step.dims = array ? array->cDims : 0;
    step.args = CopyArguments(array);
    step.value = value;
    return step;
}

}  // namespace

// What a reference to an object handed to the server does: the count of the references others
// hold, and a log line for each call the server makes, under the object's name. Nothing deletes
// itself at 0: a server that releases too often or too late then shows as a count, not as a crash.
class HostDouble::Tracked {
public:
    Tracked(HostDouble& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    virtual ~Tracked() = default;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    // The raw count, which goes below zero when the server releases more than it took.
    LONG Held() const { return refs_; }
    // A reference the host hands out on its own (GetService, GetAutomationObject): counted, and
    // not logged, since the server made no AddRef call.
    IUnknown* HandOut()
    {
        Taken();
        return Self();
    }

protected:
    void Asked(REFIID iid) noexcept { LogQuery(iid); }
    // Counts without a log line; HandOut uses it so that the log shows just the server's own
    // AddRef calls.
    void Taken() noexcept { ++refs_; }
    ULONG Added() noexcept
    {
        Log("AddRef");
        return Count(++refs_);
    }
    ULONG Dropped() noexcept
    {
        Log("Release");
        return Count(--refs_);
    }
    virtual IUnknown* Self() = 0;

    // The owner holds this object through objects_, so the reference stays valid for the object's
    // whole life.
    HostDouble& owner_;

private:
    // The COM return type is unsigned: a count of -1 is returned as 0, while Held still reports
    // -1.
    static ULONG Count(LONG refs) { return refs > 0 ? static_cast<ULONG>(refs) : 0; }
    void Log(const char* call) noexcept
    {
        // The callers are noexcept, so an exception leaving here would end the program; a line
        // that cannot be stored is dropped instead.
        try {
            owner_.log.push_back(std::string(call) + "(" + name_ + ")");
        } catch (...) {
        }
    }
    void LogQuery(REFIID iid) noexcept
    {
        try {
            // Asking the support object for its own interface logs "QueryInterface(support)";
            // asking it for IUnknown logs "QueryInterface(support, IUnknown)".
            std::string asked = InterfaceName(iid);
            owner_.log.push_back("QueryInterface(" + name_ + (asked == name_ ? "" : ", " + asked) + ")");
        } catch (...) {
        }
    }

    std::string name_;
    // Starts at 0 because the host's own hold, the unique_ptr in objects_, is not a reference.
    // Anything above 0 is held by others.
    LONG refs_ = 0;
};

// QueryInterface answers Itf and IUnknown.
template <class Itf>
class HostDouble::Counted : public UnknownOf<HostDouble::Tracked, Itf> {
public:
    Counted(HostDouble& owner, std::string name) : UnknownOf<Tracked, Itf>(owner, std::move(name)) {}

protected:
    // The base depends on Itf, so Identity is found only through this->.
    IUnknown* Self() override { return this->Identity(); }
};

class HostDouble::ServerHost : public Counted<ITavServerHost> {
public:
    explicit ServerHost(HostDouble& owner) : Counted(owner, "host") {}

    STDMETHOD(GetAutomationObject)(IDispatch** object) override
    {
        return ComBoundary([&] {
            owner_.Note("GetAutomationObject");
            return owner_.HandOutAutomation(object);
        });
    }
    STDMETHOD(GetService)(REFGUID service, IUnknown** out) override
    {
        return ComBoundary([&] {
            owner_.Note("GetService(" + InterfaceName(service) + ")");
            return owner_.Serve(service, out);
        });
    }
};

class HostDouble::SupportService : public Counted<ITavHostSupport> {
public:
    explicit SupportService(HostDouble& owner) : Counted(owner, "support") {}

    STDMETHOD(RecordOperation)(BSTR method, VARIANT args, LONG flags) override
    {
        return ComBoundary([&]() -> HRESULT {
            // Captured before the log line, which prints the copied arguments. SysStringLen gives
            // 0 for a null BSTR, so a null method needs no check here.
            RecordedStep step = Capture(method, SysStringLen(method), args, flags);
            owner_.Note("RecordOperation(" + TextOfBstr(method) + ", " + ListText(step.args) + ", " +
                        std::to_string(flags) + ")");
            HRESULT hr = S_OK;
            // A failed call leaves its log line but no recorded step.
            if (owner_.Faulted("RecordOperation", hr))
                return hr;
            owner_.recorded.push_back(std::move(step));
            // The step is already in recorded when the callback runs, and the callback's result
            // becomes the server's answer.
            return owner_.onRecord ? owner_.onRecord() : S_OK;
        });
    }
    STDMETHOD(BeforeReplay)(LONG value) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("BeforeReplay(" + std::to_string(value) + ")");
            HRESULT hr = S_OK;
            // The result can be ignored: hr stays S_OK unless a fault is due.
            owner_.Faulted("BeforeReplay", hr);
            return hr;
        });
    }
    STDMETHOD(ReportReplay)(LPCWSTR method, LONG status, VARIANT args) override
    {
        return ComBoundary([&]() -> HRESULT {
            // Here the name is a plain wide string and may be null, which wcslen does not accept.
            RecordedStep step = Capture(method, method ? wcslen(method) : 0, args, status);
            owner_.Note("ReportReplay(" + TextOf(method) + ", " + std::to_string(status) + ", " +
                        ListText(step.args) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("ReportReplay", hr))
                return hr;
            owner_.reported.push_back(std::move(step));
            return S_OK;
        });
    }
    STDMETHOD(ReportError)(HRESULT error) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("ReportError(" + Hex(static_cast<unsigned long>(error)) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("ReportError", hr))
                return hr;
            owner_.errors.push_back(error);
            return S_OK;
        });
    }
    STDMETHOD(GetWindow)(HWND* window) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("GetWindow");
            // Cleared before the fault check, so a call that is made to fail leaves a null window
            // and not whatever the caller had there.
            if (window)
                *window = nullptr;
            HRESULT hr = S_OK;
            // Checked before the null test, so an injected HRESULT wins over E_POINTER.
            if (owner_.Faulted("GetWindow", hr))
                return hr;
            if (!window)
                return E_POINTER;
            *window = owner_.window;
            return S_OK;
        });
    }
    STDMETHOD(GetSetting)(LPCWSTR section, LPCWSTR name, VARIANT* value) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("GetSetting(" + TextOf(section) + ", " + TextOf(name) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("GetSetting", hr))
                return hr;
            return owner_.ReadSetting(section, name, value);
        });
    }
};

class HostDouble::InputService : public Counted<ITavHostInput> {
public:
    explicit InputService(HostDouble& owner) : Counted(owner, "input") {}

    STDMETHOD(Reserved3)() override { return Placeholder("Reserved3"); }
    STDMETHOD(Reserved4)() override { return Placeholder("Reserved4"); }
    STDMETHOD(Reserved5)() override { return Placeholder("Reserved5"); }
    STDMETHOD(Reserved6)() override { return Placeholder("Reserved6"); }
    STDMETHOD(MouseClick)(LONG x, LONG y, LONG button) override { return Mouse("MouseClick", {x, y, button, false}); }
    STDMETHOD(MouseDoubleClick)(LONG x, LONG y, LONG button) override
    {
        return Mouse("MouseDoubleClick", {x, y, button, true});
    }

private:
    // Answers the reserved slots: the call shows in the log, for example as "Reserved3(input)",
    // and fails. Faults are not consulted, so FailCall has no effect on these.
    HRESULT Placeholder(const char* slot)
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note(std::string(slot) + "(input)");
            return E_NOTIMPL;
        });
    }
    // The call's name serves both the log and the fault lookup, so clicks and double clicks can be
    // made to fail separately. The log line leaves out the doubleClick flag, since the name
    // already tells it.
    HRESULT Mouse(const char* call, const MouseInput& input)
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note(std::string(call) + "(" + std::to_string(input.x) + ", " + std::to_string(input.y) + ", " +
                        std::to_string(input.button) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted(call, hr))
                return hr;
            // Stored before the callback runs, so onMouse finds the input already in the list.
            owner_.mouse.push_back(input);
            if (owner_.onMouse)
                owner_.onMouse(input);
            return S_OK;
        });
    }
};

// Late binding on the automation object, as a real host does it.
class HostDouble::MemberService : public Counted<ITavAcxMemberAccess> {
public:
    explicit MemberService(HostDouble& owner) : Counted(owner, "members") {}

    STDMETHOD(Reserved3)() override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("Reserved3(members)");
            return E_NOTIMPL;
        });
    }
    STDMETHOD(GetProperty)(LPCWSTR name, VARIANT* value) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("GetProperty(" + TextOf(name) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("GetProperty", hr))
                return hr;
            // Must come before ReadProperty, which builds a std::wstring from the name; that is
            // undefined for a null pointer.
            if (!name || !value)
                return E_POINTER;
            return ReadProperty(name, value);
        });
    }
    STDMETHOD(SetProperty)(LPCWSTR name, VARIANT value) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("SetProperty(" + TextOf(name) + ", " + ValueText(value) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("SetProperty", hr))
                return hr;
            if (!name)
                return E_POINTER;
            return WriteProperty(name, value);
        });
    }
    STDMETHOD(InvokeMethod)(BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        return ComBoundary([&]() -> HRESULT {
            // The log line is written before the arguments are checked, hence the guard around
            // *args.
            owner_.Note("InvokeMethod(" + TextOfBstr(method) + ", " + ListText(CopyArguments(args ? *args : nullptr)) +
                        ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("InvokeMethod", hr))
                return hr;
            // Only the outer args pointer is required here; the array it points to is passed on as
            // it is, even if null.
            if (!method || !args || !result)
                return E_POINTER;
            if (!owner_.automation_)
                return E_FAIL;
            return CallMethod(owner_.automation_, method, *args, result);
        });
    }
    STDMETHOD(InvokeObjectMethod)(BSTR object, BSTR method, SAFEARRAY** args, VARIANT* result) override
    {
        return ComBoundary([&]() -> HRESULT {
            owner_.Note("InvokeObjectMethod(" + TextOfBstr(object) + ", " + TextOfBstr(method) + ", " +
                        ListText(CopyArguments(args ? *args : nullptr)) + ")");
            HRESULT hr = S_OK;
            if (owner_.Faulted("InvokeObjectMethod", hr))
                return hr;
            if (!object || !method || !args || !result)
                return E_POINTER;
            // The object is looked up by name as a property, so a value given to AnswerProperty
            // can stand as the target. The CComVariant drops its reference to the target on
            // return, and a failed lookup ends the call before any method runs.
            CComVariant target;
            hr = ReadProperty(std::wstring(object, SysStringLen(object)), &target);
            if (FAILED(hr))
                return hr;
            return CallObjectMethod(target, method, *args, result);
        });
    }

private:
    HRESULT ReadProperty(const std::wstring& name, VARIANT* value)
    {
        // The caller's VARIANT must be initialised, since its old content is freed first. After a
        // successful clear it is empty, even if the lookup below then fails.
        HRESULT hr = VariantClear(value);
        if (FAILED(hr))
            return hr;
        // A canned answer wins over the grid, and works with no grid set at all.
        auto answer = owner_.answers_.find(name);
        if (answer != owner_.answers_.end())
            return VariantCopy(value, &answer->second);
        IDispatch* grid = owner_.automation_;
        return grid ? GetMember(grid, name, value) : E_FAIL;
    }
    // Writes go straight to the grid and leave canned answers alone: a property that has one still
    // reads as that answer afterwards.
    HRESULT WriteProperty(const std::wstring& name, const VARIANT& value)
    {
        IDispatch* grid = owner_.automation_;
        return grid ? PutMember(grid, name, value) : E_FAIL;
    }
};

// What GetAutomationObject hands out: the grid's automation object behind a counted identity of
// the host's, so that the references the server takes on it can be told apart from everyone else's.
class HostDouble::AutomationObject : public Counted<IDispatch> {
public:
    explicit AutomationObject(HostDouble& owner) : Counted(owner, "automation") {}

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        // The grid is looked up on each call, here and in the methods below, so a reference the
        // server took earlier follows a later SetAutomationObject. With no grid set the call fails
        // with E_FAIL. These forwarded calls add no line to the log.
        IDispatch* grid = owner_.automation_;
        return grid ? grid->GetTypeInfoCount(count) : E_FAIL;
    }
    STDMETHOD(GetTypeInfo)(UINT index, LCID locale, ITypeInfo** info) override
    {
        IDispatch* grid = owner_.automation_;
        return grid ? grid->GetTypeInfo(index, locale, info) : E_FAIL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        IDispatch* grid = owner_.automation_;
        return grid ? grid->GetIDsOfNames(iid, names, count, locale, ids) : E_FAIL;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override
    {
        IDispatch* grid = owner_.automation_;
        return grid ? grid->Invoke(id, iid, locale, flags, params, result, exception, argError) : E_FAIL;
    }
};

// Takes ownership and returns a plain pointer, read before the move empties the unique_ptr. Moving
// the unique_ptr does not move the object, so the pointer stays good. Tracked's virtual destructor
// lets objects of different classes share the one container.
template <class T>
T* HostDouble::Keep(std::unique_ptr<T> object)
{
    T* kept = object.get();
    objects_.push_back(std::move(object));
    return kept;
}

// Creating the objects counts no references, so OutstandingReferences starts at 0.
HostDouble::HostDouble()
{
    host_ = Keep(std::make_unique<ServerHost>(*this));
    support_ = Keep(std::make_unique<SupportService>(*this));
    input_ = Keep(std::make_unique<InputService>(*this));
    members_ = Keep(std::make_unique<MemberService>(*this));
    automationObject_ = Keep(std::make_unique<AutomationObject>(*this));
}

// Defined here because the nested classes are complete only in this file. The objects go whatever
// their counts say, so the server must have let go of its references before this.
HostDouble::~HostDouble() = default;

// Returned without counting a reference; whoever keeps the pointer must call AddRef, which then
// shows in the log.
ITavServerHost* HostDouble::Host()
{
    return host_;
}

// The log without the lines about services and references, for tests that care what the server did
// and not how it got there. GetAutomationObject stays in. Each prefix ends in its parenthesis, so
// a longer call name that starts alike is not dropped.
std::vector<std::string> HostDouble::Calls() const
{
    static const std::string bookkeeping[] = {"GetService(", "QueryInterface(", "AddRef(", "Release("};
    std::vector<std::string> calls;
    for (const std::string& line : log) {
        bool skip = false;
        for (const std::string& prefix : bookkeeping)
            skip = skip || line.compare(0, prefix.size(), prefix) == 0;
        if (!skip)
            calls.push_back(line);
    }
    return calls;
}

void HostDouble::SetSetting(const VARIANT& value)
{
    setting_ = value;
    // A flag of its own, because an empty VARIANT is a valid setting: present but empty is
    // answered with S_OK, absent with E_INVALIDARG.
    hasSetting_ = true;
}

void HostDouble::ClearSetting()
{
    setting_.Clear();
    hasSetting_ = false;
}

void HostDouble::SetAutomationObject(IDispatch* grid)
{
    automation_ = grid;
}

// The name must be the bare call name, such as "GetService", without arguments. With nth 0 each
// call fails; with nth 2 just the second call counted from here does.
void HostDouble::FailCall(const std::string& call, HRESULT hr, int nth)
{
    faults_.push_back({call, hr, nth, 0});
}

void HostDouble::RefuseService(REFGUID service, HRESULT hr)
{
    Route* route = RouteFor(service);
    if (!route) {
        routes_.push_back({service, hr, nullptr});
        return;
    }
    // Serve looks at bare first, so it must be cleared for the refusal to count. The bare object
    // itself stays in objects_, and references the server still holds on it remain valid and
    // counted.
    route->refusal = hr;
    route->bare = nullptr;
}

// The service is then found, but the object handed out answers IUnknown alone, so asking it for
// the service's interface fails.
void HostDouble::ServeWithoutInterface(REFGUID service)
{
    Route* route = RouteFor(service);
    if (!route) {
        routes_.push_back({service, S_OK, nullptr});
        route = &routes_.back();
    }
    // Repeated calls keep the same object. Keep adds to objects_ and not to routes_, so the route
    // pointer is still good here.
    if (!route->bare)
        route->bare = Keep(std::make_unique<Counted<IUnknown>>(*this, InterfaceName(service)));
}

// A second answer for the same name replaces the first.
void HostDouble::AnswerProperty(const std::wstring& name, const VARIANT& value)
{
    answers_[name] = value;
}

// Covers the bare service objects and the automation object too. A negative sum means the server
// released more than it took.
LONG HostDouble::OutstandingReferences() const
{
    LONG held = 0;
    for (const auto& object : objects_)
        held += object->Held();
    return held;
}

void HostDouble::Note(std::string line) noexcept
{
    try {
        log.push_back(std::move(line));
    } catch (...) {
    }
}

// Every fault named call counts the call; the first one due answers for it.
bool HostDouble::Faulted(const std::string& call, HRESULT& hr)
{
    bool due = false;
    for (Fault& fault : faults_) {
        if (fault.call != call)
            continue;
        // Counted before the test, so nth is 1 for the first call.
        ++fault.seen;
        // The loop goes on after a match so that later faults keep counting. With a fault for call
        // 1 listed before one for every call, the first call gets the first HRESULT and the second
        // call gets the other.
        if (!due && (fault.nth == 0 || fault.seen == fault.nth)) {
            hr = fault.hr;
            due = true;
        }
    }
    return due;
}

HRESULT HostDouble::Serve(REFGUID service, IUnknown** out)
{
    if (out)
        *out = nullptr;
    HRESULT hr = S_OK;
    if (Faulted("GetService", hr))
        return hr;
    if (!out)
        return E_POINTER;
    // A route set by the test goes before the regular services, so a known service can be refused
    // or replaced as well.
    if (Route* route = RouteFor(service)) {
        if (!route->bare)
            return route->refusal;
        *out = route->bare->HandOut();
        return S_OK;
    }
    // The server receives an IUnknown and has to query it for the interface it wants, which adds a
    // line to the log.
    Tracked* object = ServiceObject(service);
    if (!object)
        return E_NOINTERFACE;
    *out = object->HandOut();
    return S_OK;
}

HRESULT HostDouble::HandOutAutomation(IDispatch** out)
{
    if (out)
        *out = nullptr;
    HRESULT hr = S_OK;
    if (Faulted("GetAutomationObject", hr))
        return hr;
    if (!out)
        return E_POINTER;
    if (!automation_)
        return E_FAIL;
    // Counts the reference; its IUnknown result is not needed, since the caller wants the
    // IDispatch pointer. Every failure returns before this, so a failed call counts nothing.
    automationObject_->HandOut();
    *out = automationObject_;
    return S_OK;
}

// The one setting the server reads; every other name is unknown to this host.
HRESULT HostDouble::ReadSetting(LPCWSTR section, LPCWSTR name, VARIANT* value)
{
    // wcscmp below needs both strings to be non-null.
    if (!section || !name || !value)
        return E_POINTER;
    if (!hasSetting_ || wcscmp(section, settingSection) != 0 || wcscmp(name, settingName) != 0)
        return E_INVALIDARG;
    // The caller's old content is freed before the copy, so the VARIANT must come initialised; the
    // copy then belongs to the caller.
    HRESULT hr = VariantClear(value);
    if (FAILED(hr))
        return hr;
    return VariantCopy(value, &setting_);
}

// The host and automation objects are not services, so asking for them here gives null, which
// Serve turns into E_NOINTERFACE.
HostDouble::Tracked* HostDouble::ServiceObject(REFGUID service) const
{
    if (IsEqualGUID(service, IID_ITavHostSupport))
        return support_;
    if (IsEqualGUID(service, IID_ITavHostInput))
        return input_;
    if (IsEqualGUID(service, IID_ITavAcxMemberAccess))
        return members_;
    return nullptr;
}

// RefuseService and ServeWithoutInterface look here before adding, which keeps at most one route
// for each service. Null means that the regular services answer.
HostDouble::Route* HostDouble::RouteFor(REFGUID service)
{
    for (Route& route : routes_)
        if (IsEqualGUID(route.service, service))
            return &route;
    return nullptr;
}

}  // namespace quorlin_test
