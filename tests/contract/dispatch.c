/* IDispatch on the replay interface (slots 3 to 6), served from the type library: the type
 * information, a dispid for every described member and none for the rest (kUndescribedNames), and
 * Invoke by dispid (kDispatchRows). */
#include "harness.h"

/* One Invoke call and the outcome it must have. flags does more than reach Invoke: dispatch_invoke
   also passes the value as a named argument when it is DISPATCH_PROPERTYPUT. */
typedef struct {
    const char* label;
    DISPID dispid;
    WORD flags;
    /* At most 2: args here and both argument arrays in dispatch_invoke hold two. */
    int argCount;
    Arg args[2]; /* in the member's order */
    HRESULT hr;
    /* The text variant_text must give for the result; "EMPTY" where the call leaves the variant as
       VariantInit made it. */
    const char* result;
    /* A pattern for expand, compared with the whole of g_log; "" means that the call must not
       reach the host at all. */
    const char* log;
} DispatchRow;

/* With the grid window at 100,200, topRow and leftCol at 1 and 15 twips to the pixel, $P(3,2)
   becomes 260,262: the cell's middle is 2400 by 937 twips, or 160 by 62 pixels, from the corner.
   $P(8,_) becomes 105,347. RowCount has one dispid for both its rows; the flags alone tell the
   read from the refused write. */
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

/* Carries a row into dispatch_invoke and its answer on to judge_invoke, as guarded_row passes both
   a bare pointer. */
typedef struct {
    void* self;
    const DispatchRow* row;
    HRESULT hr;
    /* Kept as text because the VARIANT is cleared before judge_invoke runs. */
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
        /* For SelectCell(3, 2) args[1] gets 3 and args[0] gets 2. The copy is shallow: values
           stays the owner, so only values is cleared below, and args must not be. */
        args[row->argCount - 1 - k] = values[k].v; /* dispatch order: last argument first */
    }
    /* IDispatch takes the new value of a property put as an argument named DISPID_PROPERTYPUT;
       other calls name none. */
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {args, NULL, (UINT)row->argCount, 0};
    if (row->flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    /* Invoke may leave the result untouched, above all when it fails, and variant_text and
       VariantClear read it regardless. */
    VariantInit(&result);
    EXCEPINFO exception;
    /* Strings the member does not fill in stay NULL, which SysFreeString accepts; those it does
       fill in are the caller's to free. */
    memset(&exception, 0, sizeof(exception));
    UINT argError = 0;
    CALL_SLOT(call->hr, FnInvoke, call->self, find_member("Invoke")->slot, row->dispid, &kGUID_NULL, 0, row->flags,
              &params, &result, &exception, &argError);
    /* The text has to be taken before VariantClear frees a BSTR result such as L3. */
    variant_text(&result, call->result, sizeof(call->result));
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (int k = 0; k < row->argCount; ++k)
        arg_clear(&values[k]);
}

static void judge_invoke(const char* label, void* context)
{
    const DispatchContext* call = (const DispatchContext*)context;
    char want[512];
    check_hr(label, "Invoke", call->hr, call->row->hr);
    check_text(label, "the result", call->result, call->row->result);
    /* Expanded after the call, so the click points come from the window's position and the grid's
       scroll position at this moment. */
    expand(call->row->log, want, sizeof(want));
    check_text(label, "what reached the host", g_log, want);
    check_references(label);
}

/* A name looked up, or the type information asked for, and the answer wanted. */
typedef struct {
    void* self;
    const wchar_t* name;
    HRESULT hr, wantHr;
    DISPID dispid, wantDispid;
    UINT count;
    GUID guid;
} LookupContext;

static void dispatch_lookup(void* context)
{
    LookupContext* call = (LookupContext*)context;
    LPOLESTR names[1] = {(LPOLESTR)call->name};
    /* The context is shared by all lookup rows: without this, a lookup that succeeds but writes
       nothing would leave the dispid of the row before to be judged. */
    call->dispid = -7;
    CALL_SLOT(call->hr, FnGetIDsOfNames, call->self, find_member("GetIDsOfNames")->slot, &kGUID_NULL, names, 1, 0,
              &call->dispid);
}

static void judge_lookup(const char* label, void* context)
{
    const LookupContext* call = (const LookupContext*)context;
    check_hr(label, "GetIDsOfNames", call->hr, call->wantHr);
    /* Where failure is wanted the dispid goes unchecked, and wantDispid still holds the last
       described member's value. */
    if (SUCCEEDED(call->wantHr))
        check_long(label, "dispid", call->dispid, call->wantDispid);
}

static void dispatch_type_info_count(void* context)
{
    LookupContext* call = (LookupContext*)context;
    /* A call that succeeds without writing the count is then judged as 0 against the wanted 1. */
    call->count = 0;
    CALL_SLOT(call->hr, FnGetTypeInfoCount, call->self, find_member("GetTypeInfoCount")->slot, &call->count);
}

static void judge_type_info_count(const char* label, void* context)
{
    const LookupContext* call = (const LookupContext*)context;
    check_hr(label, "GetTypeInfoCount", call->hr, S_OK);
    check_long(label, "GetTypeInfoCount", (long)call->count, 1);
}

/* Reduces the type information to its GUID, so that no COM reference outlives the guarded call. */
static void dispatch_type_info(void* context)
{
    LookupContext* call = (LookupContext*)context;
    ITypeInfo* info = NULL;
    CALL_SLOT(call->hr, FnGetTypeInfo, call->self, find_member("GetTypeInfo")->slot, 0, 0, &info);
    memset(&call->guid, 0, sizeof(call->guid));
    if (SUCCEEDED(call->hr) && info) {
        TYPEATTR* attr = NULL;
        if (SUCCEEDED(ITypeInfo_GetTypeAttr(info, &attr))) {
            /* The attributes belong to the type information: the GUID is copied out before they
               are released, and they are released before info is. */
            call->guid = attr->guid;
            ITypeInfo_ReleaseTypeAttr(info, attr);
        }
        ITypeInfo_Release(info);
    }
}

static void judge_type_info(const char* label, void* context)
{
    const LookupContext* call = (const LookupContext*)context;
    char text[64];
    check_hr(label, "GetTypeInfo(0)", call->hr, S_OK);
    if (!IsEqualGUID(&call->guid, &kIID_ITavCustTableReplay))
        fail(label, "GetTypeInfo(0) describes %s", guid_text(&call->guid, text, sizeof(text)));
}

static void run_type_info_rows(void* self)
{
    /* One context serves both rows; each dispatch function sets its own answer fields afresh. */
    LookupContext lookup;
    memset(&lookup, 0, sizeof(lookup));
    lookup.self = self;
    guarded_row("type information count", find_member("GetTypeInfoCount"), dispatch_type_info_count,
                judge_type_info_count, &lookup);
    guarded_row("type information", find_member("GetTypeInfo"), dispatch_type_info, judge_type_info, &lookup);
}

/* A dispid for every member the type library describes, and none for the names it does not. */
static void run_lookup_rows(void* self)
{
    const MemberRow* getIDsOfNames = find_member("GetIDsOfNames");
    LookupContext lookup;
    memset(&lookup, 0, sizeof(lookup));
    lookup.self = self;
    for (int i = 0; i < kMemberCount; ++i) {
        const MemberRow* m = &kMembers[i];
        /* The table also has members of other interfaces; this object's dispids are checked only
           for the replay interface's own. */
        if (!m->described || strcmp(m->iface, "ITavCustTableReplay") != 0)
            continue;
        /* Holds 63 characters and the terminator, which the length of -1 has converted too.
           lookup.name points here for this pass only; the next pass or the loop below sets it
           again before use. */
        wchar_t name[64];
        MultiByteToWideChar(CP_UTF8, 0, m->name, -1, name, COUNT(name));
        lookup.name = name;
        lookup.wantHr = S_OK;
        lookup.wantDispid = m->dispid;
        guarded_row(m->name, getIDsOfNames, dispatch_lookup, judge_lookup, &lookup);
    }
    for (int i = 0; i < COUNT(kUndescribedNames); ++i) {
        char label[64];
        lookup.name = kUndescribedNames[i];
        lookup.wantHr = DISP_E_UNKNOWNNAME;
        guarded_row(narrow(lookup.name, label, sizeof(label)), getIDsOfNames, dispatch_lookup, judge_lookup, &lookup);
    }
}

static void run_invoke_rows(void* self)
{
    const MemberRow* invoke = find_member("Invoke");
    for (int i = 0; i < COUNT(kDispatchRows); ++i) {
        /* judge_invoke compares the complete log, so each row has to start from a reset host. */
        host_reset(0);
        DispatchContext call;
        memset(&call, 0, sizeof(call));
        call.self = self;
        call.row = &kDispatchRows[i];
        guarded_row(call.row->label, invoke, dispatch_invoke, judge_invoke, &call);
    }
}

void run_dispatch_rows(void)
{
    begin_group("ITavCustTableReplay dispatch slots");
    Server server;
    /* Without a server object there is no interface pointer to call through, so the whole group
       ends here. */
    if (!prepare_row(&server, "server object", 0))
        return;
    run_type_info_rows(server.faces[FACE_REPLAY]);
    run_lookup_rows(server.faces[FACE_REPLAY]);
    run_invoke_rows(server.faces[FACE_REPLAY]);
    /* The rows borrow the replay pointer without a reference of their own, so the release has to
       come after the last of them. */
    server_release(&server);
}
