/* IDispatch on the replay interface (slots 3 to 6), served from the type library: the type
 * information, a dispid for every described member and none for the rest (kUndescribedNames), and
 * Invoke by dispid (kDispatchRows). */
#include "harness.h"

typedef struct {
    const char* label;
    DISPID dispid;
    WORD flags;
    int argCount;
    Arg args[2]; /* in the member's order */
    HRESULT hr;
    const char* result;
    const char* log;
} DispatchRow;

static const DispatchRow kDispatchRows[] = {
    {"SelectCell(3, 2) without iButton", 0x14, DISPATCH_METHOD, 2, {I4_(3), I4_(2)}, S_OK, "EMPTY",
     "BeforeReplay(-1); RangeToTwips(3,2,3,2); MouseClick($P(3,2),0); ReportReplay(SelectCell,2,[3,2])"},
    {"SelectRow(8, 1)", 0x16, DISPATCH_METHOD, 2, {I4_(8), I4_(1)}, S_OK, "EMPTY",
     "BeforeReplay(-1); RangeToTwips(8,1,8,1); MouseClick($P(8,_),2); ReportReplay(SelectRow,2,[8])"},
    {"GetCellData(3, 12)", 0x1B, DISPATCH_METHOD, 2, {I4_(3), I4_(12)}, S_OK, "BSTR L3",
     "BeforeReplay(-1); ReportReplay(GetCellData,2,[3,12,L3])"},
    {"RowCount read", 0x1C, DISPATCH_PROPERTYGET, 0, {NONE_, NONE_}, S_OK, "I4 250", "BeforeReplay(-1)"},
    {"ColumnCount read", 0x1D, DISPATCH_PROPERTYGET, 0, {NONE_, NONE_}, S_OK, "I2 40", "BeforeReplay(-1)"},
    {"RowCount written", 0x1C, DISPATCH_PROPERTYPUT, 1, {I4_(5), NONE_}, DISP_E_MEMBERNOTFOUND, "EMPTY", ""},
};

/* Names the replay interface has but the type library does not describe. */
static const wchar_t* const kUndescribedNames[] = {L"GetCellScreenPoint", L"GetClickPoint", L"SetHost"};

typedef struct {
    void* self;
    const DispatchRow* row;
    HRESULT hr;
    long skew;
    char result[256];
} DispatchContext;

static void dispatch_invoke(void* context)
{
    DispatchContext* call = (DispatchContext*)context;
    const DispatchRow* row = call->row;
    ArgValue values[2];
    VARIANT args[2];
    for (int k = 0; k < row->argCount; ++k) {
        arg_value(&row->args[k], &values[k]);
        args[row->argCount - 1 - k] = values[k].v; /* dispatch order: last argument first */
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {args, NULL, (UINT)row->argCount, 0};
    if (row->flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception;
    memset(&exception, 0, sizeof(exception));
    UINT argError = 0;
    g_stackSkew = 0;
    CALL_SLOT(call->hr, FnInvoke, call->self, find_member("Invoke")->slot, row->dispid, &kGUID_NULL, 0, row->flags,
              &params, &result, &exception, &argError);
    call->skew = g_stackSkew;
    variant_text(&result, call->result, sizeof(call->result));
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (int k = 0; k < row->argCount; ++k)
        arg_clear(&values[k]);
}

typedef struct {
    void* self;
    const wchar_t* name;
    HRESULT hr;
    DISPID dispid;
    UINT count;
    GUID guid;
    long skew;
} LookupContext;

static void dispatch_lookup(void* context)
{
    LookupContext* call = (LookupContext*)context;
    LPOLESTR names[1] = {(LPOLESTR)call->name};
    call->dispid = -7;
    CALL_SLOT(call->hr, FnGetIDsOfNames, call->self, find_member("GetIDsOfNames")->slot, &kGUID_NULL, names, 1, 0,
              &call->dispid);
    call->skew = g_stackSkew;
}

static void dispatch_type_info(void* context)
{
    LookupContext* call = (LookupContext*)context;
    HRESULT hr;
    CALL_SLOT(hr, FnGetTypeInfoCount, call->self, find_member("GetTypeInfoCount")->slot, &call->count);
    long skew = g_stackSkew;
    if (FAILED(hr))
        call->count = 0;
    ITypeInfo* info = NULL;
    CALL_SLOT(call->hr, FnGetTypeInfo, call->self, find_member("GetTypeInfo")->slot, 0, 0, &info);
    call->skew = skew ? skew : g_stackSkew;
    memset(&call->guid, 0, sizeof(call->guid));
    if (SUCCEEDED(call->hr) && info) {
        TYPEATTR* attr = NULL;
        if (SUCCEEDED(ITypeInfo_GetTypeAttr(info, &attr))) {
            call->guid = attr->guid;
            ITypeInfo_ReleaseTypeAttr(info, attr);
        }
        ITypeInfo_Release(info);
    }
}

void run_dispatch_rows(void)
{
    begin_group("ITavCustTableReplay dispatch slots");
    Server server;
    if (!server_create(&server)) {
        fail("server object", "not created");
        server_release(&server);
        return;
    }
    host_reset(0);
    if (!attach(&server, &g_host, "server object")) {
        server_release(&server);
        return;
    }
    void* self = server.faces[FACE_REPLAY];
    const MemberRow* typeInfoCount = find_member("GetTypeInfoCount");
    const MemberRow* getIDsOfNames = find_member("GetIDsOfNames");
    const MemberRow* invoke = find_member("Invoke");

    LookupContext lookup;
    memset(&lookup, 0, sizeof(lookup));
    lookup.self = self;
    int before = group_failures();
    DWORD exception = guard_run(dispatch_type_info, &lookup);
    check_call("type information", "GetTypeInfoCount/GetTypeInfo", typeInfoCount->slot, exception, lookup.skew);
    if (!exception) {
        char text[64];
        check_long("type information", "GetTypeInfoCount", (long)lookup.count, 1);
        check_hr("type information", "GetTypeInfo(0)", lookup.hr, S_OK);
        if (!IsEqualGUID(&lookup.guid, &kIID_ITavCustTableReplay))
            fail("type information", "GetTypeInfo(0) describes %s", guid_text(&lookup.guid, text, sizeof(text)));
    }
    tally_member(typeInfoCount, before, group_failures());
    tally_member(find_member("GetTypeInfo"), before, group_failures());

    for (int i = 0; i < kMemberCount; ++i) {
        const MemberRow* m = &kMembers[i];
        if (!m->described || strcmp(m->iface, "ITavCustTableReplay") != 0)
            continue;
        wchar_t name[64];
        MultiByteToWideChar(CP_UTF8, 0, m->name, -1, name, COUNT(name));
        lookup.name = name;
        before = group_failures();
        exception = guard_run(dispatch_lookup, &lookup);
        check_call(m->name, "GetIDsOfNames", getIDsOfNames->slot, exception, lookup.skew);
        if (!exception) {
            check_hr(m->name, "GetIDsOfNames", lookup.hr, S_OK);
            check_long(m->name, "dispid", lookup.dispid, m->dispid);
        }
        tally_member(getIDsOfNames, before, group_failures());
    }
    for (int i = 0; i < COUNT(kUndescribedNames); ++i) {
        char label[64];
        lookup.name = kUndescribedNames[i];
        narrow(lookup.name, label, sizeof(label));
        before = group_failures();
        exception = guard_run(dispatch_lookup, &lookup);
        check_call(label, "GetIDsOfNames", getIDsOfNames->slot, exception, lookup.skew);
        if (!exception)
            check_hr(label, "GetIDsOfNames", lookup.hr, DISP_E_UNKNOWNNAME);
        tally_member(getIDsOfNames, before, group_failures());
    }

    for (int i = 0; i < COUNT(kDispatchRows); ++i) {
        const DispatchRow* row = &kDispatchRows[i];
        host_reset(0);
        DispatchContext call;
        memset(&call, 0, sizeof(call));
        call.self = self;
        call.row = row;
        before = group_failures();
        exception = guard_run(dispatch_invoke, &call);
        check_call(row->label, "Invoke", invoke->slot, exception, call.skew);
        if (!exception) {
            char want[512];
            check_hr(row->label, "Invoke", call.hr, row->hr);
            check_text(row->label, "the result", call.result, row->result);
            expand(row->log, want, sizeof(want));
            check_text(row->label, "what reached the host", g_log, want);
            check_references(row->label);
        }
        tally_member(invoke, before, group_failures());
    }
    server_release(&server);
}
