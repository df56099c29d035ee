/* The fake host: ITavServerHost (g_host) and its three services, C objects whose vtables are built
 * from the slot table below (kFakeSlots). Everything the server does to the host and the grid goes
 * to one log (g_log); host_reset starts a row afresh, check_references closes it. */
#include "harness.h"

/* Entries stand in call order, separated by "; ", and stay until host_reset empties the log for
   the next row. Not every call leaves one: GetWindow, a GetService that finds its service and a
   GetProperty that finds its value are only counted through reached, so the log shows actions and
   refusals rather than plain look-ups. */
char g_log[4096];

static void log_call(const char* format, ...)
{
    /* Appends at the current end. With "BeforeReplay(1)" already there, used is 15, the separator
       brings it to 17, and the new entry starts at that offset; the first entry gets no separator. */
    size_t used = strlen(g_log);
    if (used)
        used += snprintf(g_log + used, sizeof(g_log) - used, "; ");
    va_list args;
    va_start(args, format);
    vsnprintf(g_log + used, sizeof(g_log) - used, format, args);
    va_end(args);
}

/* Declared ahead because it searches kFakeSlots, and that table can only stand after the methods
   whose addresses it holds, each of which calls reached. */
static void reached(const FakeObject* object, const char* member);

/* The vtables are writable and start out null; build_fake_host fills them. Each length is the
   three IUnknown slots plus the interface's own, so 5 here means slots 3 and 4 belong to
   ITavServerHost. */
static void* g_hostSlots[5];
static void* g_supportSlots[9];
static void* g_inputSlots[9];
static void* g_memberSlots[8];
FakeObject g_host = {g_hostSlots, 0, &kIID_ITavServerHost, "ITavServerHost", COUNT(g_hostSlots)};
/* For a service, iid holds the GUID it is requested by. GetService matches against it and
   fake_QueryInterface accepts it as an interface too, so one GUID plays both parts. */
static FakeObject g_support = {g_supportSlots, 0, &kSID_ITavHostSupport, "ITavHostSupport", COUNT(g_supportSlots)};
static FakeObject g_input = {g_inputSlots, 0, &kSID_ITavHostInput, "ITavHostInput", COUNT(g_inputSlots)};
static FakeObject g_member = {g_memberSlots, 0, &kSID_ITavAcxMemberAccess, "ITavAcxMemberAccess",
                              COUNT(g_memberSlots)};
/* What GetService can hand out. host_reset and check_references walk the same list and treat
   g_host separately, so a service added here is also reset and checked. */
static FakeObject* const kServices[] = {&g_support, &g_input, &g_member};

static struct {
    HWND window;
    /* Returned by both mouse methods, after they have logged the call. */
    HRESULT clickResult;
    long setting; /* -1: the host has no such setting */
} g_hostState;

/* Shared by all four objects. Each answers only IUnknown and its own iid, always with the same
   pointer; anything else nulls *out. One object therefore never leads to another here; the
   services are reached through GetService. */
static HRESULT STDMETHODCALLTYPE fake_QueryInterface(FakeObject* self, REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualGUID(riid, &kIID_IUnknown) || IsEqualGUID(riid, self->iid)) {
        self->refs++;
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}

/* The count is bookkeeping only: the objects are static, so reaching zero frees nothing and an
   object can be used again in the next row. One Release too many leaves the count at -1, which
   check_references reports just like a leak. */
static ULONG STDMETHODCALLTYPE fake_AddRef(FakeObject* self)
{
    return ++self->refs;
}

static ULONG STDMETHODCALLTYPE fake_Release(FakeObject* self)
{
    return --self->refs;
}

/* Slots the server has no business calling. */
#define UNEXPECTED_SLOT(n)                                                   \
    static HRESULT STDMETHODCALLTYPE unexpected_slot##n(FakeObject* self)    \
    {                                                                        \
        log_call("unexpected %s slot %d", self->name, n);                    \
        return E_NOTIMPL;                                                    \
    }
/* A vtable entry is not told its own index, so each slot number needs a function of its own with
   the number built in. A call to slot 3 of the input service logs "unexpected ITavHostInput slot
   3". */
UNEXPECTED_SLOT(3)
UNEXPECTED_SLOT(4)
UNEXPECTED_SLOT(5)
UNEXPECTED_SLOT(6)
UNEXPECTED_SLOT(7)
UNEXPECTED_SLOT(8)
static void* const kUnexpectedSlots[] = {NULL, NULL, NULL, (void*)unexpected_slot3, (void*)unexpected_slot4,
                                         (void*)unexpected_slot5, (void*)unexpected_slot6, (void*)unexpected_slot7,
                                         (void*)unexpected_slot8};

/* The elements of an argument array as "[a,b,c]": one row by N, VARIANT elements, element k at
 * the indices (0, k). */
static void array_text(const VARIANT* args, char* out, size_t size)
{
    char text[128];
    out[0] = 0;
    /* The type must be exactly VT_ARRAY, with no element type added: VT_ARRAY | VT_VARIANT comes
       out as "vt=0x200C". The element type is read from the array itself further down. */
    if (V_VT(args) != VT_ARRAY) {
        snprintf(out, size, "vt=0x%04X", V_VT(args));
        return;
    }
    SAFEARRAY* array = V_ARRAY(args);
    VARTYPE vt = VT_EMPTY;
    LONG lower1 = -1, upper1 = -1, lower2 = -1, upper2 = -1;
    /* The null test has to come first, as the calls after it read the array. The upper bound of
       the second dimension is left open, so an array without elements has -1 there, skips the loop
       and gives "[]". */
    if (!array || SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_VARIANT ||
        FAILED(SafeArrayGetLBound(array, 1, &lower1)) || FAILED(SafeArrayGetUBound(array, 1, &upper1)) ||
        FAILED(SafeArrayGetLBound(array, 2, &lower2)) || FAILED(SafeArrayGetUBound(array, 2, &upper2)) ||
        lower1 != 0 || upper1 != 0 || lower2 != 0) {
        snprintf(out, size, "not a one-by-N VARIANT array");
        return;
    }
    append(out, size, "[");
    for (LONG k = 0; k <= upper2; ++k) {
        LONG indices[2] = {0, k};
        VARIANT element;
        /* Initialised so that the VariantClear below is valid even when the element could not be
           read, which shows as "?". */
        VariantInit(&element);
        /* An I4 of 3, a BSTR "abc" and an R8 come out as "[3,abc,vt5]": types other than I4 and
           BSTR show their type number instead of a value. */
        if (FAILED(SafeArrayGetElement(array, indices, &element)))
            append(out, size, "%s?", k ? "," : "");
        else if (V_VT(&element) == VT_I4)
            append(out, size, "%s%ld", k ? "," : "", (long)V_I4(&element));
        else if (V_VT(&element) == VT_BSTR)
            append(out, size, "%s%s", k ? "," : "", narrow(V_BSTR(&element), text, sizeof(text)));
        else
            append(out, size, "%svt%d", k ? "," : "", V_VT(&element));
        /* SafeArrayGetElement hands back a copy, so a BSTR in it has to be freed here on each
           turn. */
        VariantClear(&element);
    }
    append(out, size, "]");
}

static HRESULT STDMETHODCALLTYPE host_GetAutomationObject(FakeObject* self, IDispatch** object)
{
    reached(self, "GetAutomationObject");
    log_call("GetAutomationObject");
    if (object)
        *object = NULL;
    return E_NOTIMPL;
}

/* A service that is found leaves no log entry. An unknown GUID is logged in text form, so an
   unforeseen request shows up in the row's log. */
static HRESULT STDMETHODCALLTYPE host_GetService(FakeObject* self, REFGUID service, IUnknown** out)
{
    reached(self, "GetService");
    char text[64];
    for (int i = 0; i < COUNT(kServices); ++i) {
        if (IsEqualGUID(service, kServices[i]->iid)) {
            /* This is the reference that goes out with the pointer. The server has to release it
               before the row ends, or check_references fails the row. */
            kServices[i]->refs++;
            *out = (IUnknown*)kServices[i];
            return S_OK;
        }
    }
    log_call("GetService %s", guid_text(service, text, sizeof(text)));
    *out = NULL;
    return E_NOINTERFACE;
}

/* With method "Click" and arguments 3 and 4 the entry reads "RecordOperation(Click,[3,4],0)" for
   flags 0. The VARIANT comes by value and is only read; clearing it remains the caller's job. */
static HRESULT STDMETHODCALLTYPE support_RecordOperation(FakeObject* self, BSTR method, VARIANT args, long flags)
{
    reached(self, "RecordOperation");
    char name[128], elements[512];
    array_text(&args, elements, sizeof(elements));
    log_call("RecordOperation(%s,%s,%ld)", narrow(method, name, sizeof(name)), elements, flags);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE support_BeforeReplay(FakeObject* self, long value)
{
    reached(self, "BeforeReplay");
    log_call("BeforeReplay(%ld)", value);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE support_ReportReplay(FakeObject* self, LPCWSTR method, long status, VARIANT args)
{
    reached(self, "ReportReplay");
    char name[128], elements[512];
    array_text(&args, elements, sizeof(elements));
    log_call("ReportReplay(%s,%ld,%s)", narrow(method, name, sizeof(name)), status, elements);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE support_ReportError(FakeObject* self, HRESULT hr)
{
    reached(self, "ReportError");
    /* Eight hex digits without a prefix: E_FAIL is logged as "ReportError(80004005)". */
    log_call("ReportError(%08lX)", (unsigned long)hr);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE support_GetWindow(FakeObject* self, HWND* window)
{
    reached(self, "GetWindow");
    *window = g_hostState.window;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE support_GetSetting(FakeObject* self, LPCWSTR section, LPCWSTR name, VARIANT* value)
{
    reached(self, "GetSetting");
    char a[128], b[128];
    /* Logged before the outcome is decided, so a refused request shows as well. Section and name
       go only to the log: whatever setting is asked for, the answer comes from
       g_hostState.setting. */
    log_call("GetSetting(%s,%s)", narrow(section, a, sizeof(a)), narrow(name, b, sizeof(b)));
    if (g_hostState.setting < 0)
        return E_FAIL;
    /* put_long clears the VARIANT before writing, so the caller must pass an initialised one. */
    put_long(value, g_hostState.setting);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE input_MouseClick(FakeObject* self, long x, long y, long button)
{
    reached(self, "MouseClick");
    log_call("MouseClick(%ld,%ld,%ld)", x, y, button);
    return g_hostState.clickResult;
}

static HRESULT STDMETHODCALLTYPE input_MouseDoubleClick(FakeObject* self, long x, long y, long button)
{
    reached(self, "MouseDoubleClick");
    log_call("MouseDoubleClick(%ld,%ld,%ld)", x, y, button);
    return g_hostState.clickResult;
}

/* Tries the numeric properties first, then the text of a single cell. Only a name that fits
   neither is logged. */
static HRESULT STDMETHODCALLTYPE member_GetProperty(FakeObject* self, LPCWSTR name, VARIANT* value)
{
    reached(self, "GetProperty");
    char text[128];
    const GridProperty* property = grid_property(name);
    if (property) {
        put_long(value, *property->value);
        return S_OK;
    }
    /* "EntryRC(%d,%d)": plain signed decimals, no blanks, nothing after. */
    long row = 0, col = 0;
    /* swscanf is lenient: it skips blanks before a number, accepts "+3" or "03" and ignores what
       follows the last number. Writing the numbers back and comparing admits only the exact form;
       "EntryRC(3,4)x" scans as 3 and 4 but differs from "EntryRC(3,4)" and counts as unknown. */
    wchar_t again[64] = L"";
    if (swscanf(name, L"EntryRC(%ld,%ld)", &row, &col) == 2) {
        swprintf(again, COUNT(again), L"EntryRC(%ld,%ld)", row, col);
        if (wcscmp(again, name) == 0) {
            /* The last argument is 0 here and 1 in member_SetProperty. When no cell is found the
               answer is an empty string with S_OK, not an error. */
            GridCell* cell = grid_cell(row, col, 0);
            VariantClear(value);
            V_VT(value) = VT_BSTR;
            V_BSTR(value) = SysAllocString(cell ? cell->text : L"");
            return S_OK;
        }
    }
    log_call("get unknown %s", narrow(name, text, sizeof(text)));
    return DISP_E_UNKNOWNNAME;
}

static HRESULT STDMETHODCALLTYPE member_SetProperty(FakeObject* self, LPCWSTR name, VARIANT value)
{
    reached(self, "SetProperty");
    char text[128], shown[128];
    narrow(name, text, sizeof(text));
    /* "Entry" writes to the active cell, so the row and column set beforehand decide where the
       text lands. It is accepted only as a BSTR; with any other type it goes on to the numeric
       properties below. */
    if (wcscmp(name, L"Entry") == 0 && V_VT(&value) == VT_BSTR) {
        GridCell* cell = grid_cell(g_grid.row, g_grid.col, 1);
        /* The cell keeps at most 31 characters and the terminator, and a null BSTR is stored as
           empty text. The log is written from the value passed in, so a null shows there as
           "(null)". */
        if (cell)
            lstrcpynW(cell->text, V_BSTR(&value) ? V_BSTR(&value) : L"", COUNT(cell->text));
        log_call("set Entry=%s", narrow(V_BSTR(&value), shown, sizeof(shown)));
        return S_OK;
    }
    const GridProperty* property = grid_property(name);
    if (property && property->writable && V_VT(&value) == VT_I4) {
        *property->value = V_I4(&value);
        log_call("set %s=%ld", text, (long)V_I4(&value));
        return S_OK;
    }
    /* An unknown name, a read-only property and a value that is not VT_I4 all end here. The type
       is logged with the value, such as "R8 2.5", which tells a wrong type from a wrong name. */
    variant_text(&value, shown, sizeof(shown));
    log_call("set unknown %s=%s", text, shown);
    return DISP_E_MEMBERNOTFOUND;
}

/* Looks the method up in the grid's table, checks the shape and types of the arguments, then calls
   it on the array's own elements, so what the method writes there reaches the caller. result is
   left untouched. */
static HRESULT STDMETHODCALLTYPE member_InvokeMethod(FakeObject* self, BSTR method, SAFEARRAY** args, VARIANT* result)
{
    reached(self, "InvokeMethod");
    char text[128], entry[256] = "";
    narrow(method, text, sizeof(text));
    /* Borrows the caller's array so that array_text can print it. It must not be cleared, since
       that would destroy an array this method does not own. */
    VARIANT wrapper;
    V_VT(&wrapper) = VT_ARRAY;
    V_ARRAY(&wrapper) = *args;
    char elements[512];
    array_text(&wrapper, elements, sizeof(elements));
    const GridMethod* m = grid_method(method);
    if (!m) {
        log_call("unknown method %s%s", text, elements);
        return DISP_E_UNKNOWNNAME;
    }
    LONG upper = -1;
    VARIANT* elementData = NULL;
    /* A leading "[" means array_text accepted the array as one row of VARIANTs from index 0, which
       is what makes elementData[k] argument k. Three arguments have an upper bound of 2, hence
       upper + 1. The array is locked last, so a refusal has nothing to unlock. */
    if (elements[0] != '[' || FAILED(SafeArrayGetUBound(*args, 2, &upper)) || upper + 1 != m->argCount ||
        FAILED(SafeArrayAccessData(*args, (void**)&elementData))) {
        log_call("%s with %s", text, elements);
        return DISP_E_BADPARAMCOUNT;
    }
    HRESULT hr = S_OK;
    for (long k = 0; k < m->inputs; ++k)
        if (V_VT(&elementData[k]) != VT_I4)
            hr = DISP_E_TYPEMISMATCH;
    /* Taken before the call, so it shows the inputs as they arrived. After a type mismatch the
       text means nothing, and the log uses elements instead. */
    for (long k = 0; k < m->logged; ++k)
        append(entry, sizeof(entry), "%s%ld", k ? "," : "", (long)V_I4(&elementData[k]));
    /* A mismatched type keeps the method from running, so the grid stays as it was. */
    if (SUCCEEDED(hr))
        hr = m->call(elementData);
    /* Undoes the SafeArrayAccessData above; a return added between the two would leave the array
       locked. */
    SafeArrayUnaccessData(*args);
    /* Success gives "Name(3,4)" with the logged inputs only; failure gives the whole array, as in
       "Name([3,abc])". A method with nothing to log shows its bare name either way. */
    if (m->logged)
        log_call("%s(%s)", text, SUCCEEDED(hr) ? entry : elements);
    else
        log_call("%s", text);
    return hr;
}

static HRESULT STDMETHODCALLTYPE member_InvokeObjectMethod(FakeObject* self, BSTR object, BSTR method,
                                                           SAFEARRAY** args, VARIANT* result)
{
    reached(self, "InvokeObjectMethod");
    char a[128], b[128];
    log_call("InvokeObjectMethod %s.%s", narrow(object, a, sizeof(a)), narrow(method, b, sizeof(b)));
    return E_NOTIMPL;
}

/* The host's interfaces, slot by slot. */
typedef struct {
    FakeObject* object;
    int slot;
    const char* name;
    void* impl;
} FakeSlot;

/* Drives both the vtables and the call counts. A slot not listed keeps its unexpected_slot
   function, as slots 3 to 6 of the input service do. The name must match the string the method
   passes to reached, otherwise its calls go uncounted without any notice. */
static const FakeSlot kFakeSlots[] = {
    {&g_host, 3, "GetAutomationObject", (void*)host_GetAutomationObject},
    {&g_host, 4, "GetService", (void*)host_GetService},
    {&g_support, 3, "RecordOperation", (void*)support_RecordOperation},
    {&g_support, 4, "BeforeReplay", (void*)support_BeforeReplay},
    {&g_support, 5, "ReportReplay", (void*)support_ReportReplay},
    {&g_support, 6, "ReportError", (void*)support_ReportError},
    {&g_support, 7, "GetWindow", (void*)support_GetWindow},
    {&g_support, 8, "GetSetting", (void*)support_GetSetting},
    {&g_input, 7, "MouseClick", (void*)input_MouseClick},
    {&g_input, 8, "MouseDoubleClick", (void*)input_MouseDoubleClick},
    {&g_member, 4, "GetProperty", (void*)member_GetProperty},
    {&g_member, 5, "SetProperty", (void*)member_SetProperty},
    {&g_member, 6, "InvokeMethod", (void*)member_InvokeMethod},
    {&g_member, 7, "InvokeObjectMethod", (void*)member_InvokeObjectMethod},
};

/* Runs parallel to kFakeSlots. host_reset leaves it alone, so the counts add up over the whole
   run. */
static int g_fakeSlotCalls[COUNT(kFakeSlots)];

static void reached(const FakeObject* object, const char* member)
{
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        if (kFakeSlots[i].object == object && strcmp(kFakeSlots[i].name, member) == 0)
            g_fakeSlotCalls[i]++;
}

/* Must run before the server is given g_host, as the vtables are null until then. */
void build_fake_host(void)
{
    FakeObject* objects[] = {&g_host, &g_support, &g_input, &g_member};
    for (int i = 0; i < COUNT(objects); ++i) {
        objects[i]->lpVtbl[0] = (void*)fake_QueryInterface;
        objects[i]->lpVtbl[1] = (void*)fake_AddRef;
        objects[i]->lpVtbl[2] = (void*)fake_Release;
        /* kUnexpectedSlots ends at slot 8, so an object with more than 9 slots needs that array
           extended first. */
        for (int slot = 3; slot < objects[i]->slotCount; ++slot)
            objects[i]->lpVtbl[slot] = kUnexpectedSlots[slot];
    }
    /* Has to follow the loop above, which would otherwise put the unexpected_slot functions over
       the real methods. */
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        kFakeSlots[i].object->lpVtbl[kFakeSlots[i].slot] = kFakeSlots[i].impl;
}

void host_reset(unsigned setup)
{
    /* Comes before the active cell is set, so that the reset cannot undo the (9, 9) of
       SETUP_ACTIVE_9_9. */
    grid_reset();
    if (setup & SETUP_ACTIVE_9_9)
        g_grid.row = g_grid.col = 9;
    /* Copied at each reset, so make_windows must have run before the first row. */
    g_hostState.window = g_gridWindow;
    g_hostState.clickResult = (setup & SETUP_CLICK_FAILS) ? E_FAIL : S_OK;
    g_hostState.setting = (setup & SETUP_TYPING) ? 1 : -1;
    /* Zeroing the counts keeps a reference leaked in one row from being charged to the next. */
    g_host.refs = 0;
    for (int i = 0; i < COUNT(kServices); ++i)
        kServices[i]->refs = 0;
    g_log[0] = 0;
}

/* The server keeps no reference on the host pointer and none on a service beyond one call. */
void check_references(const char* row)
{
    if (g_host.refs != 0)
        fail(row, "the server holds %ld references on the host object", (long)g_host.refs);
    for (int i = 0; i < COUNT(kServices); ++i)
        if (kServices[i]->refs != 0)
            fail(row, "%ld references on %s left after the call", (long)kServices[i]->refs, kServices[i]->name);
}

void show_host_calls(void)
{
    /* Slots with 0 calls are listed too, which shows what the run never reached. */
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        printf("found: host %s slot %d %s: calls: %d\n", kFakeSlots[i].object->name, kFakeSlots[i].slot,
               kFakeSlots[i].name, g_fakeSlotCalls[i]);
}
