#pragma once
// The test double of the test-automation host: the ITavServerHost object and its three services
// (support, input, members), which log every call the server makes, capture what it hands over,
// answer what a test tells them to, fail on demand, and count every reference they hand out.
//
// Log lines, one per call, in the order the calls came (strings as sent, <null> for a null string;
// values and arguments as text: an integer "3", a string without quotes, <empty> for VT_EMPTY,
// <object> for an interface, <error 80020004> for VT_ERROR, <vt 0x..> for anything else;
// an argument array as "[a, b]"; HRESULTs in upper-case hexadecimal without prefix):
//   GetAutomationObject
//   GetService(support)        GetService(input)   GetService(members)   GetService({GUID})
//   QueryInterface(support)    the object's own interface; otherwise QueryInterface(support, IUnknown),
//                              QueryInterface(host, {GUID}), ... Objects: host, support, input,
//                              members, automation (GetAutomationObject's), and an object served
//                              without its interface carries its service's name.
//   AddRef(support)            Release(support)
//   RecordOperation(SelectCell, [3, 2], 1)
//   BeforeReplay(-1)
//   ReportReplay(SelectCell, 2, [3, 2])
//   ReportError(80004005)
//   GetWindow
//   GetSetting(Packages\StdPackage\Settings, ReplaySetCellDataWithType)
//   MouseClick(240, 248, 0)    MouseDoubleClick(240, 248, 2)
//   GetProperty(EntryRC(3,5))  SetProperty(Entry, abc)
//   InvokeMethod(SetActiveCell, [2, 3])              the arguments as they arrived
//   InvokeObjectMethod(Sheet, Select, [1])
//   Reserved4(input)           a placeholder slot; answers E_NOTIMPL
// The references a service or the host object hands out are not logged as AddRef: only the
// server's own calls are.
#include "TavHost.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorlin_test {

struct RecordedStep {  // one RecordOperation or ReportReplay
    std::wstring method;  // L"" when a null string came
    bool nullMethod = false;
    VARTYPE argsType = VT_EMPTY;  // V_VT of the args VARIANT as received (expected VT_ARRAY alone)
    USHORT dims = 0;              // cDims of the array (0 if none)
    std::vector<CComVariant> args;  // copies of the arguments, elements 0..N-1
    long value = 0;                 // flags (RecordOperation) or status (ReportReplay)
};

struct MouseInput {
    long x, y, button;
    bool doubleClick;
};

class HostDouble {
public:
    HostDouble();
    ~HostDouble();
    HostDouble(const HostDouble&) = delete;
    HostDouble& operator=(const HostDouble&) = delete;

    ITavServerHost* Host();  // no reference added; valid while the HostDouble lives

    std::vector<std::string> log;  // every call, in order (formats above)
    // The log without the GetService, QueryInterface, AddRef and Release lines.
    std::vector<std::string> Calls() const;

    std::vector<RecordedStep> recorded;  // RecordOperation
    std::vector<RecordedStep> reported;  // ReportReplay
    std::vector<HRESULT> errors;         // ReportError
    std::vector<MouseInput> mouse;       // MouseClick, MouseDoubleClick

    // What the host answers. GetService of a GUID other than the three services answers
    // E_NOINTERFACE; without an automation object GetAutomationObject and the member calls answer
    // E_FAIL. GetAutomationObject hands out a counted stand-in that forwards to the grid's object.
    HWND window = nullptr;                       // GetWindow's answer
    void SetSetting(const VARIANT& value);       // GetSetting of ReplaySetCellDataWithType answers a copy
    void ClearSetting();                         // GetSetting answers E_INVALIDARG (the start state)
    void SetAutomationObject(IDispatch* grid);   // the grid's automation object; members resolve on it
    std::function<void(const MouseInput&)> onMouse;  // after a mouse call is logged (a grid reacts)
    std::function<HRESULT()> onRecord;               // inside RecordOperation; its answer (default S_OK)

    // Fault injection. FailCall: the nth call named call (1-based, counted from now; 0 = every one)
    // answers hr without doing its work; out pointers are nulled, out VARIANTs left as they were.
    // Names are the method names of the log: "GetService", "BeforeReplay", "GetProperty", ...
    // (QueryInterface, AddRef and Release never fail.)
    void FailCall(const std::string& call, HRESULT hr, int nth = 0);
    void RefuseService(REFGUID service, HRESULT hr);  // GetService for it answers hr
    void ServeWithoutInterface(REFGUID service);      // GetService gives an object lacking that interface
    // GetProperty(name), name exactly as sent, answers value without asking the grid.
    void AnswerProperty(const std::wstring& name, const VARIANT& value);

    // The references to the host object, the services and the automation object that others hold:
    // 0 when the server gave back everything it took; negative when it released too often.
    LONG OutstandingReferences() const;

private:
    class Tracked;
    template <class Itf>
    class Counted;
    class ServerHost;
    class SupportService;
    class InputService;
    class MemberService;
    class AutomationObject;

    struct Fault {
        std::string call;
        HRESULT hr;
        int nth;
        int seen;
    };
    // A service whose lookup a test changed: refused with a failure, or served by a bare object.
    struct Route {
        GUID service;
        HRESULT refusal;
        Tracked* bare;
    };

    void Note(std::string line) noexcept;
    bool Faulted(const std::string& call, HRESULT& hr);
    HRESULT Serve(REFGUID service, IUnknown** out);
    HRESULT HandOutAutomation(IDispatch** out);
    HRESULT ReadSetting(LPCWSTR section, LPCWSTR name, VARIANT* value);
    Tracked* ServiceObject(REFGUID service) const;
    Route* RouteFor(REFGUID service);
    template <class T>
    T* Keep(std::unique_ptr<T> object);

    std::vector<std::unique_ptr<Tracked>> objects_;  // everything handed out, alive until destruction
    ServerHost* host_ = nullptr;
    Tracked* support_ = nullptr;
    Tracked* input_ = nullptr;
    Tracked* members_ = nullptr;
    AutomationObject* automationObject_ = nullptr;
    std::vector<Route> routes_;
    std::vector<Fault> faults_;
    bool hasSetting_ = false;
    CComVariant setting_;
    CComPtr<IDispatch> automation_;
    std::map<std::wstring, CComVariant> answers_;
};

}  // namespace quorlin_test
