/* Calls: a member called through its slot with the fake host attached (kSupportCalls,
 * kReplayCalls, kHookCalls), and what reached the host and the grid. attach, prepare_row and
 * guarded_row are the preparation and the run of a row that the other calling areas share. */
#include "harness.h"

/* Runs each table row as one case: a new server object, a fake host reset for the row, one call
   through a slot, then a comparison of result, output and log. run_call_rows drives this through
   prepare_row and guarded_row, which runs call_member under guard_run and lets judge_call see the
   outcome only after an undisturbed call. Results travel in a CallContext because a guarded
   function takes a single pointer. This variable holds the bytes a call popped beyond what its
   arguments take; guarded_call clears it before the call and reads it after. */
long g_stackSkew;

/* Builds the VARIANT a row describes in the caller's storage and returns its address. A_NONE gives
   NULL, while A_EMPTY gives a real VARIANT of type VT_EMPTY. Both parts are initialized before the
   switch, so arg_clear works on the result of either. */
VARIANT* arg_value(const Arg* arg, ArgValue* value)
{
    VariantInit(&value->v);
    VariantInit(&value->target);
    switch (arg->kind) {
    case A_NONE: return NULL;
    case A_EMPTY: break;
    case A_I4: V_VT(&value->v) = VT_I4; V_I4(&value->v) = arg->n; break;
    case A_R8: V_VT(&value->v) = VT_R8; V_R8(&value->v) = arg->n; break;
    case A_STR: V_VT(&value->v) = VT_BSTR; V_BSTR(&value->v) = SysAllocString(arg->s); break;
    /* The outer VARIANT only points at target, so the ArgValue must stay in place until the call
       is done. */
    case A_REF:
        V_VT(&value->target) = VT_I4;
        V_I4(&value->target) = arg->n;
        V_VT(&value->v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&value->v) = &value->target;
        break;
    }
    return &value->v;
}

void arg_clear(ArgValue* value)
{
    /* VariantClear does not free what a VT_BYREF value points at, so target needs its own call. */
    VariantClear(&value->v);
    VariantClear(&value->target);
}

/* a and b are the first and second VARIANT arguments (for ClickAt the point's x and y); n is
 * iButton, the notify flag, the button code or the step id; n2 the flags of a recorded step. */
typedef struct {
    const char* label;
    const char* member;
    Arg a, b, data;
    long n, n2;
    const wchar_t* text;
    unsigned setup;
    HRESULT hr;
    const char* log; /* what reached the host and the grid, in order */
    const char* out; /* the returned values; NULL: none */
} CallRow;

/* Expected only in the row that starts unattached: for the others prepare_row empties the log
   after attaching. */
static const char kGetSetting[] = "GetSetting(Packages\\StdPackage\\Settings,ReplaySetCellDataWithType)";

/* The detaching row calls RowCount because the effect shows only in a later call: prepare_row
   attaches the host, passes NULL to SetHost, and RowCount must then return E_POINTER without
   reaching the host. */
static const CallRow kSupportCalls[] = {
    {"SetHost attaches and reads the setting", "SetHost", NONE_, NONE_, NONE_, 0, 0, NULL, SETUP_UNATTACHED, S_OK,
     kGetSetting, NULL},
    {"QueryCapability", "QueryCapability", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "1"},
    {"SetHost(NULL) detaches", "RowCount", NONE_, NONE_, NONE_, 0, 0, NULL, SETUP_DETACHED, E_POINTER, "", NULL},
};

/* expand replaces $P(row,col) before the comparison. An underscore marks an index the member does
   not take, though the grid is asked with 1 in its place: SelectRow(8) expects
   RangeToTwips(8,1,8,1). ReportReplay carries 2 after success and 3 after failure. An iButton of 1
   or 2 is due at the host as 2. GetCellData(3, 12) expects L3, L being the twelfth letter. */
static const CallRow kReplayCalls[] = {
    {"SelectCell(3, 2, 0)", "SelectCell", I4_(3), I4_(2), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(3,2,3,2); MouseClick($P(3,2),0); ReportReplay(SelectCell,2,[3,2])", NULL},
    {"SelectCell(\"#3\", 2.0, 1)", "SelectCell", STR_(L"#3"), R8_(2), NONE_, 1, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(3,2,3,2); MouseClick($P(3,2),2); ReportReplay(SelectCell,2,[3,2])", NULL},
    {"SelectCell whose click the host refuses", "SelectCell", I4_(3), I4_(2), NONE_, 0, 0, NULL, SETUP_CLICK_FAILS,
     S_OK,
     "BeforeReplay(-1); RangeToTwips(3,2,3,2); MouseClick($P(3,2),0); SetActiveCell(3,2); "
     "ReportReplay(SelectCell,2,[3,2])",
     NULL},
    {"SelectCell(\"abc\", 2)", "SelectCell", STR_(L"abc"), I4_(2), NONE_, 0, 0, NULL, 0, DISP_E_TYPEMISMATCH,
     "ReportReplay(SelectCell,3,[abc,2]); ReportError(80020005)", NULL},
    {"ActivateCell(3, 2, 0)", "ActivateCell", I4_(3), I4_(2), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(3,2,3,2); MouseDoubleClick($P(3,2),0); ReportReplay(ActivateCell,2,[3,2])",
     NULL},
    {"SelectRow(8, 0)", "SelectRow", I4_(8), NONE_, NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(8,1,8,1); MouseClick($P(8,_),0); ReportReplay(SelectRow,2,[8])", NULL},
    {"ActivateRow(8, 2)", "ActivateRow", I4_(8), NONE_, NONE_, 2, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(8,1,8,1); MouseDoubleClick($P(8,_),2); ReportReplay(ActivateRow,2,[8])", NULL},
    {"SelectColumn(3, 0)", "SelectColumn", I4_(3), NONE_, NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(1,3,1,3); MouseClick($P(_,3),0); ReportReplay(SelectColumn,2,[3])", NULL},
    {"ActivateColumn(3, 1)", "ActivateColumn", I4_(3), NONE_, NONE_, 1, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(1,3,1,3); MouseDoubleClick($P(_,3),2); ReportReplay(ActivateColumn,2,[3])",
     NULL},
    {"SetCellData(5, 1, \"xyz\")", "SetCellData", I4_(5), I4_(1), NONE_, 0, 0, L"xyz", 0, S_OK,
     "BeforeReplay(-1); SetActiveCell(5,1); set Entry=xyz; SetActiveCell(1,1); ReportReplay(SetCellData,2,[5,1,xyz])",
     "xyz"},
    {"SetCellData with replay by typing on", "SetCellData", I4_(5), I4_(1), NONE_, 0, 0, L"xyz", SETUP_TYPING,
     E_NOTIMPL, "BeforeReplay(-1); ReportReplay(SetCellData,3,[5,1,xyz])", ""},
    {"GetCellData(3, 12)", "GetCellData", I4_(3), I4_(12), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); ReportReplay(GetCellData,2,[3,12,L3])", "L3"},
    {"RowCount", "RowCount", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "BeforeReplay(-1)", "250"},
    {"ColumnCount", "ColumnCount", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "BeforeReplay(-1)", "40"},
    {"MakeCellVisible(40, 9)", "MakeCellVisible", I4_(40), I4_(9), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(40,9,40,9); set TopRow=40; set LeftCol=9; RangeToTwips(40,9,40,9)", NULL},
    {"GetCellProperty(3, 2, \"Font\")", "GetCellProperty", I4_(3), I4_(2), NONE_, 0, 0, L"Font", 0, E_NOTIMPL, "",
     "EMPTY"},
    {"GetCellScreenPoint(3, 2)", "GetCellScreenPoint", I4_(3), I4_(2), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(3,2,3,2)", "$P(3,2)"},
    {"GetCellScreenPoint(40, 9) out of view", "GetCellScreenPoint", I4_(40), I4_(9), NONE_, 0, 0, NULL, 0, S_OK,
     "BeforeReplay(-1); RangeToTwips(40,9,40,9); set TopRow=40; set LeftCol=9; RangeToTwips(40,9,40,9)",
     "$P(40,9)"},
};

/* No row here expects ReportReplay, and only PrepareReplay with TRUE expects BeforeReplay. An
   empty index leaves that coordinate alone, so SelectWithoutClick(empty, 4) sets just the column.
   Empty arguments are dropped from a recorded step: 3, 2, empty becomes [3,2]. */
static const CallRow kHookCalls[] = {
    {"GetClickPoint(3, 2)", "GetClickPoint", I4_(3), I4_(2), NONE_, 0, 0, NULL, 0, S_OK, "RangeToTwips(3,2,3,2)",
     "$P(3,2)"},
    {"GetClickPoint(empty, 3)", "GetClickPoint", EMPTY_, I4_(3), NONE_, 0, 0, NULL, 0, S_OK, "RangeToTwips(1,3,1,3)",
     "$P(_,3)"},
    {"GetClickPoint(8, empty)", "GetClickPoint", I4_(8), EMPTY_, NONE_, 0, 0, NULL, 0, S_OK, "RangeToTwips(8,1,8,1)",
     "$P(8,_)"},
    {"SelectWithoutClick(2, 3)", "SelectWithoutClick", I4_(2), I4_(3), NONE_, 0, 0, NULL, 0, S_OK,
     "SetActiveCell(2,3)", NULL},
    {"SelectWithoutClick(empty, 4)", "SelectWithoutClick", EMPTY_, I4_(4), NONE_, 0, 0, NULL, 0, S_OK, "set col=4",
     NULL},
    {"SelectWithoutClick(7, empty)", "SelectWithoutClick", I4_(7), EMPTY_, NONE_, 0, 0, NULL, 0, S_OK, "set row=7",
     NULL},
    {"SelectWithoutClick(0, 0)", "SelectWithoutClick", I4_(0), I4_(0), NONE_, 0, 0, NULL, 0, E_INVALIDARG, "", NULL},
    {"PutCellText(4, 2, \"abc\") with (9, 9) active", "PutCellText", I4_(4), I4_(2), NONE_, 0, 0, L"abc",
     SETUP_ACTIVE_9_9, S_OK, "SetActiveCell(4,2); set Entry=abc; SetActiveCell(9,9)", "abc"},
    {"GetCellText(3, 12)", "GetCellText", I4_(3), I4_(12), NONE_, 0, 0, NULL, 0, S_OK, "", "L3"},
    {"CountRows", "CountRows", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "250"},
    {"CountColumns", "CountColumns", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "40"},
    {"NormalizeIndex(\"#7\")", "NormalizeIndex", STR_(L"#7"), NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "I4 7"},
    {"NormalizeIndex(by reference to 7)", "NormalizeIndex", REF_(7), NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "I4 7"},
    {"NormalizeIndex(empty)", "NormalizeIndex", EMPTY_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "EMPTY"},
    {"NormalizeIndex(\"\")", "NormalizeIndex", STR_(L""), NONE_, NONE_, 0, 0, NULL, 0, E_INVALIDARG, "", "BSTR "},
    {"PrepareReplay(\"#3\", 2.0, TRUE)", "PrepareReplay", STR_(L"#3"), R8_(2), NONE_, TRUE, 0, NULL, 0, S_OK,
     "BeforeReplay(-1)", "I4 3|I4 2"},
    {"PrepareReplay(\"#3\", 2.0, FALSE)", "PrepareReplay", STR_(L"#3"), R8_(2), NONE_, FALSE, 0, NULL, 0, S_OK, "",
     "I4 3|I4 2"},
    {"ClickAt((11, 22), 2)", "ClickAt", I4_(11), I4_(22), NONE_, 2, 0, NULL, 0, S_OK, "MouseClick(11,22,2)", NULL},
    {"DoubleClickAt((11, 22), 0)", "DoubleClickAt", I4_(11), I4_(22), NONE_, 0, 0, NULL, 0, S_OK,
     "MouseDoubleClick(11,22,0)", NULL},
    {"RecordStep(\"MyStep\", 3, 2, \"abc\", 5)", "RecordStep", I4_(3), I4_(2), STR_(L"abc"), 0, 5, L"MyStep", 0, S_OK,
     "RecordOperation(MyStep,[3,2,abc],5)", NULL},
    {"RecordStep(\"MyStep\", 3, 2, empty, 0)", "RecordStep", I4_(3), I4_(2), EMPTY_, 0, 0, L"MyStep", 0, S_OK,
     "RecordOperation(MyStep,[3,2],0)", NULL},
    {"RecordStepById(4, 7, empty, null, 5)", "RecordStepById", I4_(7), EMPTY_, NONE_, 4, 5, NULL, 0, S_OK,
     "RecordOperation(ActivateRow,[7],5)", NULL},
    {"RecordStepById(8, 1, 1, null, 0)", "RecordStepById", I4_(1), I4_(1), NONE_, 8, 0, NULL, 0, S_OK,
     "RecordOperation((null),[1,1],0)", NULL},
};


static HRESULT set_host(Server* server, void* host)
{
    HRESULT hr;
    CALL_SLOT(hr, FnSetHost, server->faces[FACE_IDENTITY], find_member("SetHost")->slot, host);
    return hr;
}

typedef struct {
    const CallRow* row;
    const MemberRow* member;
    void* self;
    HRESULT hr;
    char out[256];
} CallContext;

/* Chooses the function type by the member's signature, so one case serves all members of the same
   shape. Outputs are turned into text in the form the table's out column uses, which lets
   judge_call compare strings whatever the type was. */
static void call_member(void* context)
{
    CallContext* call = (CallContext*)context;
    const CallRow* row = call->row;
    const MemberRow* m = call->member;
    void* self = call->self;
    int slot = m->slot;
    char* out = call->out;
    const size_t size = sizeof(call->out);
    char text[128];
    /* Stays the result when the switch makes no call, as for the two signatures at its end. */
    HRESULT hr = E_UNEXPECTED;
    ArgValue a, b, d;
    VARIANT* pa = arg_value(&row->a, &a);
    VARIANT* pb = arg_value(&row->b, &b);
    VARIANT* pd = arg_value(&row->data, &d);
    VARIANT empty;
    /* Takes the place of a NULL argument where a member wants its VARIANT by value. */
    VariantInit(&empty);
    /* By-value arguments are shallow copies: the callee may read them, not clear or keep them. */
    VARIANT va = pa ? *pa : empty, vb = pb ? *pb : empty;
    BSTR bstr = row->text ? SysAllocString(row->text) : NULL;
    out[0] = 0;

    switch (m->sig) {
    case SIG_SET_HOST: CALL_SLOT(hr, FnSetHost, self, slot, &g_host); break;
    case SIG_QUERY_CAPABILITY: {
        /* No row expects -7, so an output the member leaves unwritten shows up as a mismatch. The
           other numeric outputs start the same way. */
        BOOL answer = -7;
        CALL_SLOT(hr, FnQueryCapability, self, slot, &answer);
        snprintf(out, size, "%d", answer);
        break;
    }
    case SIG_CELL_BUTTON: CALL_SLOT(hr, FnCellButton, self, slot, va, vb, (INT)row->n); break;
    case SIG_INDEX_BUTTON: CALL_SLOT(hr, FnIndexButton, self, slot, va, (INT)row->n); break;
    case SIG_CELL_TEXT:
        CALL_SLOT(hr, FnCellText, self, slot, va, vb, bstr);
        /* The member returns no text, so the cell is read back from the fake grid. It is found
           through n, so rows of this kind must give a and b as numbers. */
        snprintf(out, size, "%s", grid_text(row->a.n, row->b.n, text, sizeof(text)));
        break;
    case SIG_CELL_TEXT_OUT: {
        BSTR result = NULL;
        CALL_SLOT(hr, FnCellTextOut, self, slot, va, vb, &result);
        snprintf(out, size, "%s", narrow(result, text, sizeof(text)));
        SysFreeString(result);
        break;
    }
    case SIG_LONG_OUT: {
        long result = -7;
        CALL_SLOT(hr, FnLongOut, self, slot, &result);
        snprintf(out, size, "%ld", result);
        break;
    }
    case SIG_SHORT_OUT: {
        short result = -7;
        CALL_SLOT(hr, FnShortOut, self, slot, &result);
        snprintf(out, size, "%d", result);
        break;
    }
    case SIG_CELL: CALL_SLOT(hr, FnCell, self, slot, va, vb); break;
    case SIG_CELL_PROPERTY: {
        VARIANT result;
        /* Starts as VT_EMPTY, so there is a defined value to print and clear even if the member
           fails without writing one. */
        VariantInit(&result);
        CALL_SLOT(hr, FnCellProperty, self, slot, va, vb, bstr, &result);
        variant_text(&result, out, size);
        VariantClear(&result);
        break;
    }
    case SIG_CELL_POINT: {
        VARIANT x, y;
        VariantInit(&x);
        VariantInit(&y);
        CALL_SLOT(hr, FnCellPoint, self, slot, va, vb, &x, &y);
        /* Two VT_I4 values print like the POINT of GetClickPoint, so both members can be compared
           with $P. Any other pair prints through variant_text, so the failure message shows what
           came back. */
        if (V_VT(&x) == VT_I4 && V_VT(&y) == VT_I4) {
            snprintf(out, size, "%ld,%ld", (long)V_I4(&x), (long)V_I4(&y));
        } else {
            char tx[64], ty[64];
            variant_text(&x, tx, sizeof(tx));
            variant_text(&y, ty, sizeof(ty));
            snprintf(out, size, "x %s, y %s", tx, ty);
        }
        VariantClear(&x);
        VariantClear(&y);
        break;
    }
    case HOOK_CLICK_POINT: {
        POINT pt = {-7, -7};
        CALL_HOOK(hr, HookClickPoint, self, slot, va, vb, &pt);
        snprintf(out, size, "%ld,%ld", pt.x, pt.y);
        break;
    }
    case HOOK_CELL: CALL_HOOK(hr, HookCell, self, slot, va, vb); break;
    case HOOK_CELL_TEXT:
        CALL_HOOK(hr, HookCellText, self, slot, va, vb, bstr);
        snprintf(out, size, "%s", grid_text(row->a.n, row->b.n, text, sizeof(text)));
        break;
    case HOOK_CELL_TEXT_OUT: {
        BSTR result = NULL;
        CALL_HOOK(hr, HookCellTextOut, self, slot, va, vb, &result);
        snprintf(out, size, "%s", narrow(result, text, sizeof(text)));
        SysFreeString(result);
        break;
    }
    case HOOK_COUNT: {
        long result = -7;
        CALL_HOOK(hr, HookCount, self, slot, &result);
        snprintf(out, size, "%ld", result);
        break;
    }
    case HOOK_INDEX:
        /* The VARIANT goes by address and is converted in place, so the argument itself is printed
           afterwards. The string #7 and a reference to 7 must both end as I4 7. */
        CALL_HOOK(hr, HookIndex, self, slot, pa);
        variant_text(pa, out, size);
        break;
    case HOOK_PREPARE: {
        char tb[64];
        CALL_HOOK(hr, HookPrepare, self, slot, pa, pb, (BOOL)row->n);
        variant_text(pa, out, size);
        variant_text(pb, tb, sizeof(tb));
        /* The bar separates the two converted indices: #3 and 2.0 give I4 3|I4 2. */
        append(out, size, "|%s", tb);
        break;
    }
    case HOOK_CLICK: {
        /* The point is built from the plain numbers of the row; pa and pb are not used here. */
        POINT pt = {row->a.n, row->b.n};
        CALL_HOOK(hr, HookClick, self, slot, &pt, row->n);
        break;
    }
    case HOOK_RECORD_STEP: CALL_HOOK(hr, HookRecordStep, self, slot, bstr, va, vb, pd, row->n2); break;
    case HOOK_RECORD_STEP_BY_ID: CALL_HOOK(hr, HookRecordStepById, self, slot, (int)row->n, va, vb, pd, row->n2); break;
    case SIG_DISPATCH:
    case SIG_PROCESS_MESSAGE: break;
    }
    call->hr = hr;
    /* Input arguments remain the caller's under COM's rules. They are freed only after the output
       is formatted, because the in-place hooks leave their result in a and b. SysFreeString
       accepts NULL. */
    SysFreeString(bstr);
    arg_clear(&a);
    arg_clear(&b);
    arg_clear(&d);
}

/* An exception is reported in place of any skew. The sign becomes a word, so a skew of -4 reads as
   4 bytes fewer. */
static void check_call(const char* label, const MemberRow* member, DWORD exception, long skew)
{
    if (exception)
        fail(label, "%s (slot %d) raised exception 0x%08lX", member->name, member->slot, (unsigned long)exception);
    else if (skew)
        fail(label, "%s (slot %d) popped %ld bytes %s than its arguments take", member->name, member->slot,
             skew < 0 ? -skew : skew, skew > 0 ? "more" : "fewer");
}

/* Returns 1 only if the call came back without an exception and with the stack level. It keeps no
   tally, so the SetHost calls that prepare other rows do not enter SetHost's own count. */
int guarded_call(const char* label, const MemberRow* member, GuardedFn call, void* context)
{
    /* A skew left by an earlier call would otherwise be charged to this member. */
    g_stackSkew = 0;
    DWORD exception = guard_run(call, context);
    check_call(label, member, exception, g_stackSkew);
    return !exception && !g_stackSkew;
}

/* A row counts as one failure for its member however many checks fail in it, since only a rise in
   group_failures matters. After a broken call the verdict is skipped, as the results may be half
   filled, but the row is still tallied with the failure check_call recorded. */
void guarded_row(const char* label, const MemberRow* member, GuardedFn call, RowVerdict verdict, void* context)
{
    int before = group_failures();
    if (guarded_call(label, member, call, context))
        verdict(label, context);
    tally_member(member, before, group_failures());
}

typedef struct {
    Server* server;
    void* host;
} AttachContext;

/* The HRESULT is not kept, so attach goes by exceptions and stack mismatches alone. The row in
   kSupportCalls that calls SetHost itself checks the result. */
static void attach_body(void* context)
{
    AttachContext* attach = (AttachContext*)context;
    set_host(attach->server, attach->host);
}

/* SetHost through its slot, as every row's preparation; a failure is the row's. */
int attach(Server* server, void* host, const char* label)
{
    AttachContext context = {server, host};
    return guarded_call(label, find_member("SetHost"), attach_body, &context);
}

/* On 1 the caller holds the server and must call server_release. On 0 the failure has been
   reported and the server released, so the caller just skips the row. */
int prepare_row(Server* server, const char* label, unsigned setup)
{
    if (!server_create(server)) {
        fail(label, "no server object");
        server_release(server);
        return 0;
    }
    /* The reset has to come before SetHost, which already reads a setting from the host. */
    host_reset(setup);
    if ((!(setup & SETUP_UNATTACHED) && !attach(server, &g_host, label)) ||
        ((setup & SETUP_DETACHED) && !attach(server, NULL, label))) {
        server_release(server);
        return 0;
    }
    /* Drops what attaching logged, so a row's log begins with its own call. */
    g_log[0] = 0;
    return 1;
}

static void judge_call(const char* label, void* context)
{
    const CallContext* call = (const CallContext*)context;
    const CallRow* row = call->row;
    char want[512];
    check_hr(label, call->member->name, call->hr, row->hr);
    expand(row->log, want, sizeof(want));
    check_text(label, "what reached the host", g_log, want);
    /* A NULL out skips the comparison, while an empty string is still compared. */
    if (row->out) {
        expand(row->out, want, sizeof(want));
        check_text(label, "the value returned", call->out, want);
    }
    check_references(label);
}

static void run_call_rows(const char* group, const CallRow* rows, int count)
{
    begin_group(group);
    for (int i = 0; i < count; ++i) {
        const CallRow* row = &rows[i];
        Server server;
        if (!prepare_row(&server, row->label, row->setup))
            continue;
        CallContext call;
        /* Zeroing matters for out: it is a terminated string before call_member has written to it. */
        memset(&call, 0, sizeof(call));
        call.row = row;
        call.member = find_member(row->member);
        call.self = face_of(&server, call.member->iface);
        guarded_row(row->label, call.member, call_member, judge_call, &call);
        server_release(&server);
    }
}

void check_slots(void)
{
    run_call_rows("ITavCustomSupportServer slots", kSupportCalls, COUNT(kSupportCalls));
    run_call_rows("ITavCustTableReplay slots", kReplayCalls, COUNT(kReplayCalls));
    run_call_rows("ITavCustTableReplay hook slots", kHookCalls, COUNT(kHookCalls));
}
