// The host double, which every other test stands on. Its services are reached as the server
// reaches them (GetService, then QueryInterface for the same GUID), with real argument arrays and
// a small automation object of the test's own.
#include "support/CountedUnknowns.h"
#include "support/HostDouble.h"

#include "platform/ComBSTR.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using quorlin_test::HostDouble;
using quorlin_test::MouseInput;
using quorlin_test::RecordedStep;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// An argument array as the server builds one, the arguments along the descriptor's rgsabound[0].
// SafeArrayCreate takes its bounds in the opposite order to the descriptor's.
class ArgumentArray {
public:
    explicit ArgumentArray(std::vector<CComVariant> args)
    {
        SAFEARRAYBOUND bounds[2] = {{1, 0}, {static_cast<ULONG>(args.size()), 0}};
        array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        for (LONG k = 0; k < static_cast<LONG>(args.size()); ++k) {
            LONG indices[2] = {0, k};
            SafeArrayPutElement(array, indices, &args[k]);
        }
    }
    ~ArgumentArray() { SafeArrayDestroy(array); }
    ArgumentArray(const ArgumentArray&) = delete;
    ArgumentArray& operator=(const ArgumentArray&) = delete;

    // The server's way of handing the array over: VT_ARRAY alone, never cleared, so it stays ours.
    VARIANT AsArgs() const
    {
        VARIANT args;
        VariantInit(&args);
        V_VT(&args) = VT_ARRAY;
        V_ARRAY(&args) = array;
        return args;
    }
    CComVariant At(LONG k) const
    {
        CComVariant element;
        LONG indices[2] = {0, k};
        EXPECT_EQ(S_OK, SafeArrayGetElement(array, indices, &element));
        return element;
    }

    SAFEARRAY* array = nullptr;
};

std::string Text(const VARIANT& value)
{
    CComVariant text;
    if (FAILED(text.ChangeType(VT_BSTR, &value)))
        return "<not text>";
    std::wstring wide(V_BSTR(&text), SysStringLen(V_BSTR(&text)));
    return std::string(wide.begin(), wide.end());
}

template <class Itf>
CComPtr<Itf> Service(HostDouble& host, REFGUID service)
{
    CComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, host.Host()->GetService(service, &object));
    CComPtr<Itf> itf;
    if (object) {
        EXPECT_EQ(S_OK, object->QueryInterface(service, reinterpret_cast<void**>(&itf)));
    }
    return itf;
}

CComPtr<ITavHostSupport> Support(HostDouble& host)
{
    return Service<ITavHostSupport>(host, IID_ITavHostSupport);
}

CComPtr<ITavHostInput> Input(HostDouble& host)
{
    return Service<ITavHostInput>(host, IID_ITavHostInput);
}

CComPtr<ITavAcxMemberAccess> Members(HostDouble& host)
{
    return Service<ITavAcxMemberAccess>(host, IID_ITavAcxMemberAccess);
}

// A grid's automation object reduced to what late binding needs: EntryRC(row, col) reads a cell
// name, Entry is read and written, Bump(a, b) changes its by-reference arguments (a + 10, and
// "done") and answers how many came, Child answers the object itself.
class TestSheet : public UnknownOf<quorlin_test::StackRefs, IDispatch> {
public:
    enum : DISPID { entryRC = 1, entry, bump, child };

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        static const struct {
            const wchar_t* name;
            DISPID id;
        } members[] = {{L"EntryRC", entryRC}, {L"Entry", entry}, {L"Bump", bump}, {L"Child", child}};
        for (const auto& member : members)
            if (count == 1 && wcscmp(names[0], member.name) == 0) {
                ids[0] = member.id;
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        lastFlags = flags;
        lastNamed.assign(params->rgdispidNamedArgs, params->rgdispidNamedArgs + params->cNamedArgs);
        switch (id) {
        case entryRC:
            return EntryRC(*params, result);
        case entry:
            return Entry(flags, *params, result);
        case bump:
            return Bump(*params, result);
        case child:
            V_VT(result) = VT_DISPATCH;
            V_DISPATCH(result) = this;
            AddRef();
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    CComVariant entryValue = CComVariant(L"abc");
    WORD lastFlags = 0;
    std::vector<DISPID> lastNamed;

private:
    // Dispatch parameters come last argument first.
    static VARIANT& Argument(const DISPPARAMS& params, UINT k) { return params.rgvarg[params.cArgs - 1 - k]; }

    HRESULT EntryRC(const DISPPARAMS& params, VARIANT* result)
    {
        if (params.cArgs != 2 || V_VT(&Argument(params, 0)) != VT_I4 || V_VT(&Argument(params, 1)) != VT_I4)
            return DISP_E_BADPARAMCOUNT;
        std::wstring name = L"R" + std::to_wstring(V_I4(&Argument(params, 0))) + L"C" +
                            std::to_wstring(V_I4(&Argument(params, 1)));
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT Entry(WORD flags, const DISPPARAMS& params, VARIANT* result)
    {
        if (flags == DISPATCH_PROPERTYPUT)
            return params.cArgs == 1 ? entryValue.Copy(&params.rgvarg[0]) : DISP_E_BADPARAMCOUNT;
        return VariantCopy(result, &entryValue);
    }
    HRESULT Bump(const DISPPARAMS& params, VARIANT* result)
    {
        for (UINT k = 0; k < params.cArgs; ++k)
            if (V_VT(&Argument(params, k)) != (VT_BYREF | VT_VARIANT))
                return DISP_E_TYPEMISMATCH;
        if (params.cArgs > 0)
            V_I4(V_VARIANTREF(&Argument(params, 0))) += 10;
        if (params.cArgs > 1) {
            VARIANT* second = V_VARIANTREF(&Argument(params, 1));
            VariantClear(second);
            V_VT(second) = VT_BSTR;
            V_BSTR(second) = SysAllocString(L"done");
        }
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(params.cArgs);
        return S_OK;
    }
};

TEST(HostDoubleReferences, ServicesCountEveryReferenceUntilReleased)
{
    const struct {
        const IID* service;
        const char* name;
    } cases[] = {{&IID_ITavHostSupport, "support"}, {&IID_ITavHostInput, "input"}, {&IID_ITavAcxMemberAccess, "members"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostDouble host;
        {
            CComPtr<IUnknown> object;
            ASSERT_EQ(S_OK, host.Host()->GetService(*c.service, &object));
            EXPECT_EQ(1, host.OutstandingReferences());
            CComPtr<IUnknown> itf;
            ASSERT_EQ(S_OK, object->QueryInterface(*c.service, reinterpret_cast<void**>(&itf)));
            EXPECT_EQ(2, host.OutstandingReferences());
            void* other = reinterpret_cast<void*>(1);
            EXPECT_EQ(E_NOINTERFACE, itf->QueryInterface(IID_IDispatch, &other));
            EXPECT_EQ(nullptr, other);
            CComPtr<IUnknown> identity;
            ASSERT_EQ(S_OK, itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
            EXPECT_EQ(object.p, identity.p);
            EXPECT_EQ(3, host.OutstandingReferences());
        }
        EXPECT_EQ(0, host.OutstandingReferences());
        const std::string n = c.name;
        EXPECT_THAT(host.log, ElementsAre("GetService(" + n + ")", "QueryInterface(" + n + ")",
                                          "QueryInterface(" + n + ", IDispatch)", "QueryInterface(" + n + ", IUnknown)",
                                          "Release(" + n + ")", "Release(" + n + ")", "Release(" + n + ")"));
        EXPECT_THAT(host.Calls(), IsEmpty());
    }
}

TEST(HostDoubleReferences, HostAutomationAndLeakedReferencesShowAsCounts)
{
    HostDouble host;
    host.Host()->AddRef();
    EXPECT_EQ(1, host.OutstandingReferences());
    host.Host()->Release();

    IUnknown* leaked = nullptr;
    ASSERT_EQ(S_OK, host.Host()->GetService(IID_ITavHostSupport, &leaked));
    EXPECT_EQ(1, host.OutstandingReferences());
    leaked->Release();
    leaked->Release();  // one too many: a negative count, and the object is still there
    EXPECT_EQ(-1, host.OutstandingReferences());
    leaked->AddRef();

    IDispatch* automation = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(E_FAIL, host.Host()->GetAutomationObject(&automation));
    EXPECT_EQ(nullptr, automation);
    TestSheet sheet;
    host.SetAutomationObject(&sheet);
    ASSERT_EQ(S_OK, host.Host()->GetAutomationObject(&automation));
    EXPECT_EQ(1, host.OutstandingReferences());
    LPOLESTR name = const_cast<LPOLESTR>(L"Bump");
    DISPID id = 0;
    EXPECT_EQ(S_OK, automation->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(TestSheet::bump, id);
    automation->Release();
    EXPECT_EQ(0, host.OutstandingReferences());

    IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOINTERFACE, host.Host()->GetService(IID_IDispatch, &unknown));
    EXPECT_EQ(nullptr, unknown);
    EXPECT_THAT(host.log, ElementsAre("AddRef(host)", "Release(host)", "GetService(support)", "Release(support)",
                                      "Release(support)", "AddRef(support)", "GetAutomationObject",
                                      "GetAutomationObject", "Release(automation)", "GetService(IDispatch)"));
}

TEST(HostDoubleSteps, StepCallsCopyTheArgumentArrayAndLeaveItIntact)
{
    enum Call { record, report };
    const struct {
        Call call;
        const wchar_t* method;
        std::vector<CComVariant> args;
        long value;
        const char* line;
    } cases[] = {
        {record, L"SelectCell", {3, L"B2"}, TAV_REC_FLAGS_CLICK, "RecordOperation(SelectCell, [3, B2], 1)"},
        {record, nullptr, {}, TAV_REC_FLAGS_DOUBLE_CLICK, "RecordOperation(<null>, [], 5)"},
        {report, L"SelectCell", {3, L"B2"}, TAV_REPLAY_SUCCEEDED, "ReportReplay(SelectCell, 2, [3, B2])"},
        {report, nullptr, {}, TAV_REPLAY_FAILED, "ReportReplay(<null>, 3, [])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HostDouble host;
        ArgumentArray array(c.args);
        LONG upper = -1;
        ASSERT_EQ(S_OK, SafeArrayGetUBound(array.array, 2, &upper));
        ASSERT_EQ(static_cast<LONG>(c.args.size()) - 1, upper);
        ASSERT_EQ(c.args.size(), array.array->rgsabound[0].cElements);
        CComPtr<ITavHostSupport> support = Support(host);
        CComBSTR method(c.method);
        HRESULT hr = c.call == record ? support->RecordOperation(method, array.AsArgs(), c.value)
                                      : support->ReportReplay(c.method, c.value, array.AsArgs());
        EXPECT_EQ(S_OK, hr);

        EXPECT_THAT(host.Calls(), ElementsAre(c.line));
        const std::vector<RecordedStep>& steps = c.call == record ? host.recorded : host.reported;
        ASSERT_EQ(1u, steps.size());
        const RecordedStep& step = steps[0];
        EXPECT_EQ(c.method ? c.method : L"", step.method);
        EXPECT_EQ(c.method == nullptr, step.nullMethod);
        EXPECT_EQ(VT_ARRAY, step.argsType);
        EXPECT_EQ(2, step.dims);
        EXPECT_EQ(c.value, step.value);
        ASSERT_EQ(c.args.size(), step.args.size());
        for (LONG k = 0; k < static_cast<LONG>(c.args.size()); ++k) {
            EXPECT_EQ(V_VT(&c.args[k]), V_VT(&step.args[k]));
            EXPECT_EQ(Text(c.args[k]), Text(step.args[k]));
            EXPECT_EQ(Text(c.args[k]), Text(array.At(k)));  // still the caller's, still whole
        }
        EXPECT_EQ(0u, array.array->cLocks);
    }
}

TEST(HostDoubleFaults, FailCallAnswersTheNthCallCountedFromNow)
{
    const struct {
        int nth;
        int callsBefore;
        std::vector<HRESULT> answers;
    } cases[] = {
        {0, 0, {E_ACCESSDENIED, E_ACCESSDENIED, E_ACCESSDENIED}},
        {1, 0, {E_ACCESSDENIED, S_OK, S_OK}},
        {3, 0, {S_OK, S_OK, E_ACCESSDENIED}},
        {2, 2, {S_OK, E_ACCESSDENIED, S_OK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nth " << c.nth << " after " << c.callsBefore);
        HostDouble host;
        CComPtr<ITavHostSupport> support = Support(host);
        for (int k = 0; k < c.callsBefore; ++k)
            support->BeforeReplay(-1);
        host.FailCall("BeforeReplay", E_ACCESSDENIED, c.nth);
        std::vector<HRESULT> answers;
        for (size_t k = 0; k < c.answers.size(); ++k)
            answers.push_back(support->BeforeReplay(-1));
        EXPECT_EQ(c.answers, answers);
        EXPECT_EQ(c.callsBefore + c.answers.size(), host.Calls().size());  // failed calls are logged too
    }
}

TEST(HostDoubleFaults, AFailedCallDoesNoWork)
{
    TestSheet sheet;
    ArgumentArray array({2, 3});
    const struct {
        const char* call;
        std::function<HRESULT(HostDouble&)> make;
        std::function<bool(const HostDouble&)> untouched;
    } cases[] = {
        {"GetService",
         [](HostDouble& host) {
             IUnknown* out = reinterpret_cast<IUnknown*>(1);
             HRESULT hr = host.Host()->GetService(IID_ITavHostSupport, &out);
             return out ? E_UNEXPECTED : hr;
         },
         [](const HostDouble& host) { return host.OutstandingReferences() == 1; }},  // the fixture's own
        {"RecordOperation",
         [&](HostDouble& host) { return Support(host)->RecordOperation(CComBSTR(L"Click"), array.AsArgs(), TAV_REC_FLAGS_KEYBOARD); },
         [](const HostDouble& host) { return host.recorded.empty(); }},
        {"ReportReplay", [&](HostDouble& host) { return Support(host)->ReportReplay(L"Click", TAV_REPLAY_SUCCEEDED, array.AsArgs()); },
         [](const HostDouble& host) { return host.reported.empty(); }},
        {"ReportError", [](HostDouble& host) { return Support(host)->ReportError(E_FAIL); },
         [](const HostDouble& host) { return host.errors.empty(); }},
        {"MouseClick", [](HostDouble& host) { return Input(host)->MouseClick(1, 2, 0); },
         [](const HostDouble& host) { return host.mouse.empty(); }},
        {"GetWindow",
         [](HostDouble& host) {
             HWND window = reinterpret_cast<HWND>(1);
             HRESULT hr = Support(host)->GetWindow(&window);
             return window ? E_UNEXPECTED : hr;
         },
         [](const HostDouble&) { return true; }},
        {"InvokeMethod",
         [&](HostDouble& host) {
             CComVariant result;
             CComBSTR method(L"Bump");
             return Members(host)->InvokeMethod(method, &array.array, &result);
         },
         [&](const HostDouble&) { return array.At(0).lVal == 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        HostDouble host;
        host.SetAutomationObject(&sheet);
        host.window = reinterpret_cast<HWND>(0x1234);
        CComPtr<ITavHostSupport> keepServed = Support(host);  // so that a failed GetService shows no new reference
        host.FailCall(c.call, E_ACCESSDENIED, 1);
        EXPECT_EQ(E_ACCESSDENIED, c.make(host));
        EXPECT_TRUE(c.untouched(host));
        auto named = [&](const std::string& line) { return line.substr(0, line.find('(')) == c.call; };
        EXPECT_TRUE(std::any_of(host.log.begin(), host.log.end(), named));  // logged all the same
        keepServed.Release();
    }
}

TEST(HostDoubleFaults, ServiceLookupCanBeRefusedOrServedWithoutTheInterface)
{
    const struct {
        const char* what;
        std::function<void(HostDouble&)> arrange;
        HRESULT lookup;
        HRESULT query;
    } cases[] = {
        {"refused", [](HostDouble& host) { host.RefuseService(IID_ITavHostSupport, E_ACCESSDENIED); },
         E_ACCESSDENIED, S_OK},
        {"without interface", [](HostDouble& host) { host.ServeWithoutInterface(IID_ITavHostSupport); }, S_OK,
         E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostDouble host;
        c.arrange(host);
        {
            CComPtr<IUnknown> object;
            EXPECT_EQ(c.lookup, host.Host()->GetService(IID_ITavHostSupport, &object));
            EXPECT_EQ(SUCCEEDED(c.lookup), object != nullptr);
            if (object) {
                void* support = reinterpret_cast<void*>(1);
                EXPECT_EQ(c.query, object->QueryInterface(IID_ITavHostSupport, &support));
                EXPECT_EQ(nullptr, support);
            }
            EXPECT_NE(nullptr, Input(host).p);  // the other services are served as before
        }
        EXPECT_EQ(0, host.OutstandingReferences());
    }
}

TEST(HostDoubleMembers, GetPropertyResolvesTheNameAndItsArgumentsOnTheGrid)
{
    const struct {
        const wchar_t* name;
        HRESULT hr;
        const char* value;
    } cases[] = {
        {L"EntryRC(3,5)", S_OK, "R3C5"},
        {L"EntryRC( 12 , -4 )", S_OK, "R12C-4"},
        {L"Entry", S_OK, "abc"},
        {L"Entry()", S_OK, "abc"},
        {L"EntryRC(3,x)", DISP_E_UNKNOWNNAME, "<empty>"},
        {L"Missing", DISP_E_UNKNOWNNAME, "<empty>"},
    };
    TestSheet sheet;
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(CComVariant(c.name)));
        HostDouble host;
        host.SetAutomationObject(&sheet);
        CComVariant value(L"left over");  // the service clears what the caller had
        EXPECT_EQ(c.hr, Members(host)->GetProperty(c.name, &value));
        EXPECT_EQ(c.value, V_VT(&value) == VT_EMPTY ? "<empty>" : Text(value));
        EXPECT_EQ(DISPATCH_PROPERTYGET, sheet.lastFlags);
        EXPECT_THAT(host.Calls(), ElementsAre("GetProperty(" + Text(CComVariant(c.name)) + ")"));
    }
}

TEST(HostDoubleMembers, SetPropertyPutsTheValueAndLeavesItTheCallers)
{
    TestSheet sheet;
    HostDouble host;
    host.SetAutomationObject(&sheet);
    CComVariant value(L"xyz");
    EXPECT_EQ(S_OK, Members(host)->SetProperty(L"Entry", value));
    EXPECT_EQ("xyz", Text(sheet.entryValue));
    EXPECT_EQ(DISPATCH_PROPERTYPUT, sheet.lastFlags);
    EXPECT_THAT(sheet.lastNamed, ElementsAre(DISPID_PROPERTYPUT));
    EXPECT_EQ("xyz", Text(value));
    EXPECT_EQ(DISP_E_UNKNOWNNAME, Members(host)->SetProperty(L"Missing", value));
    EXPECT_THAT(host.Calls(), ElementsAre("SetProperty(Entry, xyz)", "SetProperty(Missing, xyz)"));
}

TEST(HostDoubleMembers, InvocationsWriteByReferenceArgumentsBackIntoTheArray)
{
    enum Call { method, objectMethod };
    const struct {
        Call call;
        std::vector<CComVariant> args;
        long count;
        const char* line;
    } cases[] = {
        {method, {2, 3}, 2, "InvokeMethod(Bump, [2, 3])"},
        {method, {}, 0, "InvokeMethod(Bump, [])"},
        {objectMethod, {2, 3}, 2, "InvokeObjectMethod(Child, Bump, [2, 3])"},
    };
    TestSheet sheet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HostDouble host;
        host.SetAutomationObject(&sheet);
        ArgumentArray array(c.args);
        CComVariant result;
        CComBSTR name(L"Bump");
        CComBSTR object(L"Child");
        CComPtr<ITavAcxMemberAccess> members = Members(host);
        HRESULT hr = c.call == method ? members->InvokeMethod(name, &array.array, &result)
                                      : members->InvokeObjectMethod(object, name, &array.array, &result);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(VT_I4, V_VT(&result));
        EXPECT_EQ(c.count, V_I4(&result));
        if (c.count == 2) {
            EXPECT_EQ("12", Text(array.At(0)));
            EXPECT_EQ("done", Text(array.At(1)));
        }
        EXPECT_EQ(0u, array.array->cLocks);
        EXPECT_THAT(host.Calls(), ElementsAre(c.line));
    }
    EXPECT_EQ(1, sheet.refs);  // Child's reference was given back
}

TEST(HostDoubleMembers, WithoutAnAutomationObjectOnlyAnsweredPropertiesWork)
{
    HostDouble host;
    host.AnswerProperty(L"LastRow", CComVariant(L"many"));
    CComPtr<ITavAcxMemberAccess> members = Members(host);
    ArgumentArray array({});
    CComBSTR name(L"Bump");
    CComVariant value;
    EXPECT_EQ(S_OK, members->GetProperty(L"LastRow", &value));
    EXPECT_EQ("many", Text(value));
    EXPECT_EQ(E_FAIL, members->GetProperty(L"Entry", &value));
    EXPECT_EQ(E_FAIL, members->SetProperty(L"Entry", value));
    EXPECT_EQ(E_FAIL, members->InvokeMethod(name, &array.array, &value));
    EXPECT_EQ(E_FAIL, members->InvokeObjectMethod(name, name, &array.array, &value));
}

TEST(HostDoubleAnswers, SupportAndInputAnswerWhatTheTestSet)
{
    HostDouble host;
    host.window = reinterpret_cast<HWND>(0x1234);
    std::vector<std::string> seenByGrid;
    host.onMouse = [&](const MouseInput& input) { seenByGrid.push_back(host.log.back()); };
    host.onRecord = [] { return E_ABORT; };
    CComPtr<ITavHostSupport> support = Support(host);
    CComPtr<ITavHostInput> input = Input(host);

    HWND window = nullptr;
    EXPECT_EQ(S_OK, support->GetWindow(&window));
    EXPECT_EQ(host.window, window);
    EXPECT_EQ(S_OK, input->MouseClick(240, 248, 0));
    EXPECT_EQ(S_OK, input->MouseDoubleClick(10, 20, 2));
    ASSERT_EQ(2u, host.mouse.size());
    EXPECT_FALSE(host.mouse[0].doubleClick);
    EXPECT_TRUE(host.mouse[1].doubleClick);
    EXPECT_EQ(2, host.mouse[1].button);
    EXPECT_THAT(seenByGrid, ElementsAre("MouseClick(240, 248, 0)", "MouseDoubleClick(10, 20, 2)"));
    ArgumentArray array({});
    EXPECT_EQ(E_ABORT, support->RecordOperation(CComBSTR(L"Click"), array.AsArgs(), TAV_REC_FLAGS_KEYBOARD));
    EXPECT_EQ(1u, host.recorded.size());
    EXPECT_EQ(S_OK, support->ReportError(E_FAIL));
    EXPECT_THAT(host.errors, ElementsAre(E_FAIL));
    EXPECT_EQ(E_NOTIMPL, input->Reserved5());
    EXPECT_THAT(host.Calls(), ElementsAre("GetWindow", "MouseClick(240, 248, 0)", "MouseDoubleClick(10, 20, 2)",
                                          "RecordOperation(Click, [], 0)", "ReportError(80004005)",
                                          "Reserved5(input)"));
}

TEST(HostDoubleAnswers, GetSettingAnswersTheOneSettingWhenSet)
{
    const wchar_t* section = L"Packages\\StdPackage\\Settings";
    const wchar_t* name = L"ReplaySetCellDataWithType";
    const struct {
        const char* what;
        bool set;
        const wchar_t* section;
        const wchar_t* name;
        HRESULT hr;
        const char* value;
    } cases[] = {
        {"set", true, section, name, S_OK, "1"},
        {"another name", true, section, L"Other", E_INVALIDARG, ""},
        {"another section", true, L"Packages", name, E_INVALIDARG, ""},
        {"cleared", false, section, name, E_INVALIDARG, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostDouble host;
        host.SetSetting(CComVariant(L"1"));
        if (!c.set)
            host.ClearSetting();
        CComVariant value;
        EXPECT_EQ(c.hr, Support(host)->GetSetting(c.section, c.name, &value));
        EXPECT_EQ(c.value, Text(value));
    }
    HostDouble host;
    CComVariant value;
    Support(host)->GetSetting(section, name, &value);
    EXPECT_THAT(host.Calls(), ElementsAre("GetSetting(Packages\\StdPackage\\Settings, ReplaySetCellDataWithType)"));
}

TEST(HostDoubleAnswers, NullPointersAnswerEPointer)
{
    TestSheet sheet;
    HostDouble host;
    host.SetAutomationObject(&sheet);
    host.SetSetting(CComVariant(1));
    CComPtr<ITavHostSupport> support = Support(host);
    CComPtr<ITavAcxMemberAccess> members = Members(host);
    ArgumentArray array({});
    CComBSTR name(L"Bump");
    CComVariant value;
    const struct {
        const char* what;
        std::function<HRESULT()> call;
    } cases[] = {
        {"GetService", [&] { return host.Host()->GetService(IID_ITavHostSupport, nullptr); }},
        {"GetAutomationObject", [&] { return host.Host()->GetAutomationObject(nullptr); }},
        {"QueryInterface", [&] { return support->QueryInterface(IID_IUnknown, nullptr); }},
        {"GetWindow", [&] { return support->GetWindow(nullptr); }},
        {"GetSetting section", [&] { return support->GetSetting(nullptr, L"ReplaySetCellDataWithType", &value); }},
        {"GetSetting value",
         [&] { return support->GetSetting(L"Packages\\StdPackage\\Settings", L"ReplaySetCellDataWithType", nullptr); }},
        {"GetProperty name", [&] { return members->GetProperty(nullptr, &value); }},
        {"GetProperty value", [&] { return members->GetProperty(L"Entry", nullptr); }},
        {"SetProperty name", [&] { return members->SetProperty(nullptr, value); }},
        {"InvokeMethod method", [&] { return members->InvokeMethod(nullptr, &array.array, &value); }},
        {"InvokeMethod args", [&] { return members->InvokeMethod(name, nullptr, &value); }},
        {"InvokeMethod result", [&] { return members->InvokeMethod(name, &array.array, nullptr); }},
        {"InvokeObjectMethod object", [&] { return members->InvokeObjectMethod(nullptr, name, &array.array, &value); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(E_POINTER, c.call());
    }
    support.Release();
    members.Release();
    EXPECT_EQ(0, host.OutstandingReferences());
}

}  // namespace
