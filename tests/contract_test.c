/* The binary contract of Quorlin.dll as a host built elsewhere sees it.
 *
 * The host and the grid are compiled by others and meet the DLL only through exports, vtable
 * slots, GUIDs, dispids, type-library indices, registry keys and strings. This program includes
 * none of the repository's headers: every one of those facts is written down below in its own
 * table, and the DLL is loaded and driven the way such a host drives it. A member in the wrong
 * slot therefore shows up here as a difference instead of compiling along with its declaration.
 *
 * Plain C on purpose: nothing here can lean on a C++ compiler's idea of a class layout.
 * It builds for x86 and x86-64 alike; pointer sizes come from sizeof and the hook convention from
 * THISCALL below. */
#define COBJMACROS
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* A Microsoft-compiled caller calls a plain virtual member function with __thiscall on x86: the
 * object in ECX, the arguments on the stack, popped by the callee. On x86-64 there is one
 * convention for everything. */
#if defined(__i386__)
#define THISCALL __attribute__((thiscall))
#else
#define THISCALL
#endif

/* Works on true arrays only, because sizeof on a pointer parameter would give the pointer's size.
   The cast to int keeps comparisons with the signed loop counters signed. */
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* ---------------------------------------------------------------------------------------------
 * Identifiers. The server's own; the host's (ITavServerHost, ITavAcxDriverClient) as our host
 * declares them; the platform's that the interface map and the type library name.
 * ------------------------------------------------------------------------------------------- */
static const GUID kCLSID_Quorlin = {0x4A8D8E4D, 0xF3FA, 0x4993, {0x8E, 0x7D, 0x94, 0x79, 0x40, 0xF5, 0x7F, 0x85}};
/* Differs from the class identifier only in the first field, 4C against 4D at its end. That makes
   it the near miss check_class_object passes as another class identifier, which DllGetClassObject
   must refuse. */
static const GUID kLIBID_QUORLINLib = {0x4A8D8E4C, 0xF3FA, 0x4993, {0x8E, 0x7D, 0x94, 0x79, 0x40, 0xF5, 0x7F, 0x85}};
static const GUID kIID_ITavCustomSupportServer = {0x257BA557, 0x8950, 0x4906, {0x93, 0x27, 0x89, 0x08, 0x0F, 0x60, 0x1B, 0x0B}};
static const GUID kIID_ITavCustomReplay = {0x3B75514F, 0x12A8, 0x4F24, {0xA0, 0x02, 0xAF, 0xF1, 0x8C, 0xEC, 0x19, 0xF7}};
static const GUID kIID_ITavCustTableReplay = {0x589BF3D1, 0xE966, 0x4D81, {0x95, 0xDA, 0x64, 0xBE, 0x41, 0xAB, 0xCC, 0x7C}};
static const GUID kIID_ITavCustomRecord = {0x35B07D17, 0x4953, 0x4E6B, {0x9F, 0xED, 0x5A, 0xB1, 0xC9, 0x51, 0x6C, 0x8C}};
/* Like kIID_ITavServerHost below, it stands in kInterfaceMap as an interface the server must
   refuse to hand out. */
static const GUID kIID_ITavAcxDriverClient = {0x9C5D2E71, 0x0B3A, 0x4E8F, {0xA6, 0xD4, 0x71, 0xE2, 0xC8, 0xB0, 0xF3, 0x95}};
static const GUID kIID_ITavServerHost = {0x6E1C9B20, 0x4F7A, 0x4C1D, {0x9B, 0x55, 0x2D, 0x0F, 0x3A, 0x7E, 0x8C, 0x41}};
/* The three kSID_ values serve twice: host_GetService finds a service object by them, and the same
   object's fake_QueryInterface accepts them as its interface identifier. */
static const GUID kSID_ITavHostSupport = {0x49B94BB2, 0x3932, 0x4D05, {0x95, 0x70, 0x10, 0xF2, 0xE6, 0x18, 0xC0, 0x51}};
static const GUID kSID_ITavHostInput = {0xD0A7DBE4, 0xD2B4, 0x11D1, {0x8E, 0x12, 0x00, 0x10, 0x4B, 0x3E, 0x8B, 0xFD}};
static const GUID kSID_ITavAcxMemberAccess = {0x19756C7A, 0xCB0C, 0x49F9, {0x9C, 0x40, 0x7E, 0x91, 0xF5, 0x95, 0xF2, 0xCA}};
static const GUID kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
static const GUID kLIBID_stdole2 = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/* IDispatch reserves the riid parameter of GetIDsOfNames and Invoke and wants the null GUID there,
   so the dispatch calls pass this. */
static const GUID kGUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

/* An array and not a pointer, so that sizeof and COUNT take in the terminator; load_dll relies on
   both when it appends the name to the program's directory. */
static const wchar_t kDllName[] = L"Quorlin.dll";

/* ---------------------------------------------------------------------------------------------
 * Checks: one group per fact kind, one line per failure naming the table row.
 * ------------------------------------------------------------------------------------------- */
typedef struct {
    /* The pointer is kept and not copied. It must stay valid until write_report runs at the end,
       so callers pass string literals. */
    const char* name;
    int failures;
    /* The failure lines of the group joined by newlines, for the XML report. When it is full,
       further text is cut here, while the console still gets each line. */
    char detail[2048];
} Group;

/* begin_group takes the next element without looking at the size, so the array must stay larger
   than the number of groups a run opens. A full run opens 19, from "setup" to "registry:
   unregistered". */
static Group g_groups[48];
static int g_groupCount;
/* The group that fail writes to. It is null until the first begin_group, so a group must be open
   before any check runs; main opens "setup" ahead of the first one. */
static Group* g_group;

static void begin_group(const char* name)
{
    g_group = &g_groups[g_groupCount++];
    memset(g_group, 0, sizeof(*g_group));
    g_group->name = name;
}

/* Every check ends up here when it fails. The message is formatted once, printed with the group
   and the row, counted, and added to the group's detail for the report. */
static void fail(const char* row, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    printf("FAIL [%s] %s: %s\n", g_group->name, row, message);
    /* Flushed at once, because the next call into the DLL may end the process and take buffered
       output with it. */
    fflush(stdout);
    g_group->failures++;
    /* The detail is always terminated, so at least one byte is left. With 2047 characters stored,
       snprintf gets a size of 1 and writes just the terminator, which leaves the text as it was. */
    size_t used = strlen(g_group->detail);
    snprintf(g_group->detail + used, sizeof(g_group->detail) - used, "%s: %s\n", row, message);
}

/* Compares the exact code and not mere success: S_FALSE and S_OK both count as success, yet
   DllCanUnloadNow's answer lies in the difference. */
static void check_hr(const char* row, const char* what, HRESULT got, HRESULT want)
{
    if (got != want)
        fail(row, "%s answered 0x%08lX, expected 0x%08lX", what, (unsigned long)got, (unsigned long)want);
}

/* Both texts must be non-null for strcmp. Wide strings come through narrow, which turns a null
   into the text "(null)". */
static void check_text(const char* row, const char* what, const char* got, const char* want)
{
    if (strcmp(got, want) != 0)
        fail(row, "%s is \"%s\", expected \"%s\"", what, got, want);
}

static void check_long(const char* row, const char* what, long got, long want)
{
    if (got != want)
        fail(row, "%s is %ld, expected %ld", what, got, want);
}

/* The text describes the failure and not the condition: it is printed when the condition is 0.
   Word it as "not exported by name", never as "exported by name". */
static void check_true(const char* row, const char* what, int condition)
{
    if (!condition)
        fail(row, "%s", what);
}

/* ---------------------------------------------------------------------------------------------
 * Small text helpers.
 * ------------------------------------------------------------------------------------------- */
static const char* narrow(const wchar_t* text, char* buffer, int size)
{
    /* A null text leaves the buffer untouched and answers a literal. Callers must therefore use
       the returned pointer and not the buffer, unless they have ruled out null themselves as
       doc_of does. */
    if (!text)
        return "(null)";
    /* The length -1 converts the terminator too. The call answers 0 when the result does not fit,
       so an overlong text comes out empty and not cut short. */
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, NULL, NULL))
        buffer[0] = 0;
    return buffer;
}

/* Adds at the terminator, so the buffer must hold a terminated string beforehand; callers set the
   first byte to 0. Text beyond the size is cut and the result stays terminated. */
static void append(char* buffer, size_t size, const char* format, ...)
{
    size_t used = strlen(buffer);
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

/* Puts type and value in one text, so that a row expecting "I2 40" fails on an I4 40. Types
   without a case show their number: an index left as a reference to a VARIANT would read "vt
   0x400C". */
static void variant_text(const VARIANT* v, char* out, size_t size)
{
    char text[256];
    switch (V_VT(v)) {
    case VT_EMPTY: snprintf(out, size, "EMPTY"); break;
    case VT_I4: snprintf(out, size, "I4 %ld", (long)V_I4(v)); break;
    case VT_I2: snprintf(out, size, "I2 %d", V_I2(v)); break;
    case VT_R8: snprintf(out, size, "R8 %g", V_R8(v)); break;
    case VT_BSTR: snprintf(out, size, "BSTR %s", narrow(V_BSTR(v), text, sizeof(text))); break;
    default: snprintf(out, size, "vt 0x%04X", V_VT(v)); break;
    }
}

static const char* guid_text(const GUID* guid, char* buffer, int size)
{
    /* A GUID in braces takes 38 characters, 39 with the terminator, so the conversion cannot run
       out of room. */
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return narrow(text, buffer, size);
}

/* ---------------------------------------------------------------------------------------------
 * Calls through a slot. A member in the wrong slot may expect other arguments than the caller
 * pushes: on x86 the callee then pops the wrong number of bytes, or it reads garbage as a pointer
 * and faults. Both are caught and reported for the row instead of taking the run down.
 * The stack check needs a fixed stack pointer between calls and locals addressed from the frame
 * pointer: the build gives this file -maccumulate-outgoing-args and -fno-omit-frame-pointer.
 * ------------------------------------------------------------------------------------------- */
static void* slot_address(void* object, int slot)
{
    /* The first pointer-sized field of a COM object is the address of its function table. Indexing
       that table reaches the member by number alone, with no declaration in between. */
    return (*(void***)object)[slot];
}

/* What the latest CALL_SLOT measured: 0 when the callee popped exactly the bytes pushed. The next
   CALL_SLOT overwrites it, so callers copy it into their context straight after the call. */
static long g_stackSkew;

#if defined(__i386__)
/* Volatile assembly with a memory clobber, so that the compiler neither drops the reading nor
   keeps memory values cached across it. */
#define STACK_MARK(v) __asm__ __volatile__("movl %%esp, %0" : "=r"(v) : : "memory")
#define STACK_RESET(v) __asm__ __volatile__("movl %0, %%esp" : : "r"(v) : "memory")
#else
/* On x86-64 the caller cleans the stack, so the callee cannot pop a wrong amount. Both marks are
   0, the skew comes out as 0, and the reset below is never needed. */
#define STACK_MARK(v) ((v) = 0)
#define STACK_RESET(v) ((void)(v))
#endif

/* Calls through the slot and compares the stack pointer before and after. Example on x86: a call
   pushing 40 bytes (object, two VARIANTs, an INT) to a callee that takes 36 leaves the pointer 4
   too low, a skew of -4. The pointer is put back so that the calling function can go on. The self
   argument is evaluated twice, and at least one argument must follow the slot. */
#define CALL_SLOT(hr, FnType, self, slot, ...)                \
    do {                                                      \
        FnType fn_ = (FnType)slot_address((self), (slot));    \
        uintptr_t before_, after_;                            \
        STACK_MARK(before_);                                  \
        (hr) = fn_((self), __VA_ARGS__);                      \
        STACK_MARK(after_);                                   \
        if (after_ != before_)                                \
            STACK_RESET(before_);                             \
        g_stackSkew = (long)(after_ - before_);               \
    } while (0)

static struct {
    /* Five words is the buffer size __builtin_setjmp asks for. There is one guard for the program,
       so run_guarded must not be nested or used from two threads. */
    void* jump[5];
    void* chain;
    /* Volatile, like the code below it, because the exception filter changes it behind the back of
       the code that run_guarded is executing. */
    volatile LONG active;
    volatile DWORD code;
} g_guard;

/* Nothing calls this: guard_filter makes the faulting thread resume here. It jumps back into
   run_guarded and never returns, so it needs no valid return address. The builtin accepts no value
   but 1. */
static void guard_recover(void)
{
    __builtin_longjmp(g_guard.jump, 1);
}

/* Installed by main as the process's unhandled-exception filter. While the guard is armed it
   records the code and redirects the thread; otherwise it passes the exception on and the process
   ends as it would without the filter. */
static LONG WINAPI guard_filter(EXCEPTION_POINTERS* pointers)
{
    if (!g_guard.active)
        return EXCEPTION_CONTINUE_SEARCH;
    /* Disarmed first, so that a second exception during the recovery ends the process and does not
       come back here in a loop. */
    g_guard.active = 0;
    g_guard.code = pointers->ExceptionRecord->ExceptionCode;
#if defined(_WIN64)
    /* A function is entered on x86-64 with the stack pointer 8 below a multiple of 16, as after a
       call that pushed a return address. A pointer ending in 0x38 becomes 0x30, then 0x28, which
       has that form. */
    pointers->ContextRecord->Rsp = (pointers->ContextRecord->Rsp & ~(DWORD64)15) - 8;
    pointers->ContextRecord->Rip = (DWORD64)(uintptr_t)guard_recover;
#else
    pointers->ContextRecord->Eip = (DWORD)(uintptr_t)guard_recover;
#endif
    /* Resumes the thread with the changed context, which means in guard_recover and not at the
       instruction that raised the exception. */
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* There is no return value: results travel through the context. After an exception it holds just
   what was stored before that point, so callers look at the exception code first. */
typedef void (*GuardedFn)(void* context);

/* Runs fn(context); answers 0, or the code of the exception that ended it. */
/* On x86 the frames of the exception handler chain that the jump skips are gone: the chain's head
 * (fs:[0]) goes back to what it was. x86-64 has no such chain. */
#if defined(__i386__)
#define SAVE_HANDLER_CHAIN(v) __asm__ __volatile__("movl %%fs:0, %0" : "=r"(v))
#define RESTORE_HANDLER_CHAIN(v) __asm__ __volatile__("movl %0, %%fs:0" : : "r"(v) : "memory")
#else
#define SAVE_HANDLER_CHAIN(v) ((v) = NULL)
#define RESTORE_HANDLER_CHAIN(v) ((void)(v))
#endif

static __attribute__((noinline)) DWORD run_guarded(GuardedFn fn, void* context)
{
    /* Kept in the static guard and not in a local variable, whose value could not be relied on
       after the jump back. */
    SAVE_HANDLER_CHAIN(g_guard.chain);
    g_guard.code = 0;
    g_guard.active = 1;
    /* Returns 0 on the direct pass, which runs fn. An exception in fn makes it return a second
       time, with 1, and execution goes on in the else branch. Whatever fn had allocated by then
       stays allocated. */
    if (__builtin_setjmp(g_guard.jump) == 0)
        fn(context);
    else
        RESTORE_HANDLER_CHAIN(g_guard.chain);
    g_guard.active = 0;
    return g_guard.code;
}

/* ---------------------------------------------------------------------------------------------
 * The server's interfaces: every slot a host reaches, with the type library's description of
 * those it describes. Hooks and GetCellScreenPoint are reached through the vtable only.
 * ------------------------------------------------------------------------------------------- */
typedef enum {
    /* Selects the function type and the argument list call_member uses for a row. Values starting
       with SIG_ are stdcall members; those starting with HOOK_ use the THISCALL convention. */
    SIG_SET_HOST,
    SIG_QUERY_CAPABILITY,
    /* Covers the four IDispatch members. call_member makes no call for it: dispatch_type_info,
       dispatch_lookup and dispatch_invoke drive those slots. */
    SIG_DISPATCH,
    SIG_CELL_BUTTON,      /* (VARIANT, VARIANT, INT) */
    SIG_INDEX_BUTTON,     /* (VARIANT, INT) */
    SIG_CELL_TEXT,        /* (VARIANT, VARIANT, BSTR) */
    SIG_CELL_TEXT_OUT,    /* (VARIANT, VARIANT, BSTR*) */
    SIG_LONG_OUT,         /* (long*) */
    SIG_SHORT_OUT,        /* (short*) */
    SIG_CELL,             /* (VARIANT, VARIANT) */
    SIG_CELL_PROPERTY,    /* (VARIANT, VARIANT, BSTR, VARIANT*) */
    SIG_CELL_POINT,       /* (VARIANT, VARIANT, VARIANT*, VARIANT*) */
    /* Left out by call_member as well; record_messages sends whole sequences of messages through
       this slot. */
    SIG_PROCESS_MESSAGE,
    HOOK_CLICK_POINT,     /* (VARIANT, VARIANT, POINT*) */
    HOOK_CELL,            /* (VARIANT, VARIANT) */
    HOOK_CELL_TEXT,       /* (VARIANT, VARIANT, BSTR) */
    HOOK_CELL_TEXT_OUT,   /* (VARIANT, VARIANT, BSTR*) */
    HOOK_COUNT,           /* (long*) */
    HOOK_INDEX,           /* (VARIANT*) */
    HOOK_PREPARE,         /* (VARIANT*, VARIANT*, BOOL) */
    HOOK_CLICK,           /* (const POINT*, long) */
    HOOK_RECORD_STEP,     /* (BSTR, VARIANT, VARIANT, VARIANT*, long) */
    HOOK_RECORD_STEP_BY_ID /* (int, VARIANT, VARIANT, VARIANT*, long) */
} Signature;

/* The object is spelled out as the first parameter, as the binary convention has it. A VARIANT
   passed by value takes 16 bytes on x86, so FnCell moves 36 bytes and FnCellButton 40, which is
   how a mix-up of such slots becomes visible in the stack check. */
typedef HRESULT(STDMETHODCALLTYPE* FnSetHost)(void*, void*);
typedef HRESULT(STDMETHODCALLTYPE* FnQueryCapability)(void*, BOOL*);
typedef HRESULT(STDMETHODCALLTYPE* FnCellButton)(void*, VARIANT, VARIANT, INT);
typedef HRESULT(STDMETHODCALLTYPE* FnIndexButton)(void*, VARIANT, INT);
typedef HRESULT(STDMETHODCALLTYPE* FnCellText)(void*, VARIANT, VARIANT, BSTR);
typedef HRESULT(STDMETHODCALLTYPE* FnCellTextOut)(void*, VARIANT, VARIANT, BSTR*);
typedef HRESULT(STDMETHODCALLTYPE* FnLongOut)(void*, long*);
typedef HRESULT(STDMETHODCALLTYPE* FnShortOut)(void*, short*);
typedef HRESULT(STDMETHODCALLTYPE* FnCell)(void*, VARIANT, VARIANT);
typedef HRESULT(STDMETHODCALLTYPE* FnCellProperty)(void*, VARIANT, VARIANT, BSTR, VARIANT*);
typedef HRESULT(STDMETHODCALLTYPE* FnCellPoint)(void*, VARIANT, VARIANT, VARIANT*, VARIANT*);
/* The window comes as a 32-bit long and the status as a pointer to int, matching lhWnd and the
   enumeration pointer in the member's row below. */
typedef HRESULT(STDMETHODCALLTYPE* FnProcessMessage)(void*, long, UINT, UINT_PTR, LONG_PTR, int*);
typedef HRESULT(STDMETHODCALLTYPE* FnGetTypeInfoCount)(void*, UINT*);
typedef HRESULT(STDMETHODCALLTYPE* FnGetTypeInfo)(void*, UINT, LCID, ITypeInfo**);
typedef HRESULT(STDMETHODCALLTYPE* FnGetIDsOfNames)(void*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
typedef HRESULT(STDMETHODCALLTYPE* FnInvoke)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                            UINT*);
/* On x86 the object travels in ECX here, so only the remaining arguments count on the stack.
   Calling one of these members through a stdcall type would push the object too and miss the
   register. */
typedef HRESULT(THISCALL* HookClickPoint)(void*, VARIANT, VARIANT, POINT*);
typedef HRESULT(THISCALL* HookCell)(void*, VARIANT, VARIANT);
typedef HRESULT(THISCALL* HookCellText)(void*, VARIANT, VARIANT, BSTR);
typedef HRESULT(THISCALL* HookCellTextOut)(void*, VARIANT, VARIANT, BSTR*);
typedef HRESULT(THISCALL* HookCount)(void*, long*);
typedef HRESULT(THISCALL* HookIndex)(void*, VARIANT*);
typedef HRESULT(THISCALL* HookPrepare)(void*, VARIANT*, VARIANT*, BOOL);
typedef HRESULT(THISCALL* HookClick)(void*, const POINT*, long);
typedef HRESULT(THISCALL* HookRecordStep)(void*, BSTR, VARIANT, VARIANT, VARIANT*, long);
typedef HRESULT(THISCALL* HookRecordStepById)(void*, int, VARIANT, VARIANT, VARIANT*, long);

typedef struct {
    const char* name;
    /* The direct type. For VT_PTR the pointee says what it points to; for VT_USERDEFINED the user
       field names the type. */
    VARTYPE vt;
    VARTYPE pointee;  /* for VT_PTR */
    const char* user; /* the user-defined type's name, directly or behind the pointer */
    /* Compared for equality in check_member, so a surplus flag fails as well as a lacking one. */
    USHORT flags;
} ParamRow;

typedef struct {
    const char* iface;
    /* Counted from 0 with QueryInterface in slot 0. Slot 7 is at byte offset 28 in a 32-bit table
       and 56 in a 64-bit one, which is the oVft check_member expects. */
    int slot;
    const char* name;
    Signature sig;
    /* When 0, the fields from dispid to params are placeholders: the type library and
       GetIDsOfNames checks pass over the row, which then serves for its slot and signature alone. */
    int described; /* by the type library */
    DISPID dispid;
    INVOKEKIND invkind;
    /* NULL means the type library must give no help text; check_member compares against an empty
       string then. */
    const char* help;
    int paramCount;
    ParamRow params[5];
} MemberRow;

#define IN_ PARAMFLAG_FIN
#define OUT_RETVAL_ (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)
/* PARAMFLAG_FHASDEFAULT also makes check_member look at the stored default, which must be a 32-bit
   integer 0. */
#define OPT_DEFAULT_ (PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)
#define P_ROW {"row", VT_VARIANT, 0, NULL, IN_}
#define P_COL {"col", VT_VARIANT, 0, NULL, IN_}
#define P_BUTTON {"iButton", VT_INT, 0, NULL, OPT_DEFAULT_}

/* Member names must be unique over all interfaces, since find_member searches by name alone.
   Described rows of one interface must stand in the type library's function order, because
   check_interface_members pairs the first of them with function 0, the second with function 1, and
   so on. */
static const MemberRow kMembers[] = {
    /* ITavCustomSupportServer is slots 3 and 4 only. The class behind it has further virtual
     * slots (its destructor, then the host-call wrappers), but where they fall is the compiler's
     * business: GCC gives a virtual destructor two slots where Microsoft's compiler gives one, so
     * the wrappers sit one slot later in this DLL than a Microsoft-built one. No host calls them,
     * so they are no part of the contract and nothing here calls past slot 4. */
    {"ITavCustomSupportServer", 3, "SetHost", SIG_SET_HOST, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustomSupportServer", 4, "QueryCapability", SIG_QUERY_CAPABILITY, 0, 0, 0, NULL, 0, {{0}}},

    {"ITavCustTableReplay", 3, "GetTypeInfoCount", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 4, "GetTypeInfo", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 5, "GetIDsOfNames", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 6, "Invoke", SIG_DISPATCH, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 7, "SelectCell", SIG_CELL_BUTTON, 1, 0x14, INVOKE_FUNC, NULL, 3, {P_ROW, P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 8, "ActivateCell", SIG_CELL_BUTTON, 1, 0x15, INVOKE_FUNC, NULL, 3, {P_ROW, P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 9, "SelectRow", SIG_INDEX_BUTTON, 1, 0x16, INVOKE_FUNC, NULL, 2, {P_ROW, P_BUTTON}},
    {"ITavCustTableReplay", 10, "ActivateRow", SIG_INDEX_BUTTON, 1, 0x17, INVOKE_FUNC, NULL, 2, {P_ROW, P_BUTTON}},
    {"ITavCustTableReplay", 11, "SelectColumn", SIG_INDEX_BUTTON, 1, 0x18, INVOKE_FUNC, NULL, 2, {P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 12, "ActivateColumn", SIG_INDEX_BUTTON, 1, 0x19, INVOKE_FUNC, NULL, 2, {P_COL, P_BUTTON}},
    {"ITavCustTableReplay", 13, "SetCellData", SIG_CELL_TEXT, 1, 0x1A, INVOKE_FUNC, NULL, 3,
     {P_ROW, P_COL, {"data", VT_BSTR, 0, NULL, IN_}}},
    {"ITavCustTableReplay", 14, "GetCellData", SIG_CELL_TEXT_OUT, 1, 0x1B, INVOKE_FUNC, NULL, 3,
     {P_ROW, P_COL, {"data", VT_PTR, VT_BSTR, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 15, "RowCount", SIG_LONG_OUT, 1, 0x1C, INVOKE_PROPERTYGET, NULL, 1,
     {{"rows_num", VT_PTR, VT_I4, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 16, "ColumnCount", SIG_SHORT_OUT, 1, 0x1D, INVOKE_PROPERTYGET, NULL, 1,
     {{"cols_num", VT_PTR, VT_I2, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 17, "MakeCellVisible", SIG_CELL, 1, 0x1E, INVOKE_FUNC, NULL, 2, {P_ROW, P_COL}},
    {"ITavCustTableReplay", 18, "GetCellProperty", SIG_CELL_PROPERTY, 1, 0x1F, INVOKE_FUNC,
     "Obtains a property of the specified cell", 4,
     {P_ROW, P_COL, {"PropertyName", VT_BSTR, 0, NULL, IN_}, {"PropertyValue", VT_PTR, VT_VARIANT, NULL, OUT_RETVAL_}}},
    {"ITavCustTableReplay", 19, "GetCellScreenPoint", SIG_CELL_POINT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 20, "GetClickPoint", HOOK_CLICK_POINT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 21, "SelectWithoutClick", HOOK_CELL, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 22, "PutCellText", HOOK_CELL_TEXT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 23, "GetCellText", HOOK_CELL_TEXT_OUT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 24, "CountRows", HOOK_COUNT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 25, "CountColumns", HOOK_COUNT, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 26, "NormalizeIndex", HOOK_INDEX, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 27, "PrepareReplay", HOOK_PREPARE, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 28, "ClickAt", HOOK_CLICK, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 29, "DoubleClickAt", HOOK_CLICK, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 30, "RecordStep", HOOK_RECORD_STEP, 0, 0, 0, NULL, 0, {{0}}},
    {"ITavCustTableReplay", 31, "RecordStepById", HOOK_RECORD_STEP_BY_ID, 0, 0, 0, NULL, 0, {{0}}},

    {"ITavCustomRecord", 3, "ProcessMessage", SIG_PROCESS_MESSAGE, 1, 0x60010000, INVOKE_FUNC, NULL, 5,
     {{"lhWnd", VT_I4, 0, NULL, IN_},
      {"uMsg", VT_UINT, 0, NULL, IN_},
      {"wParam", VT_USERDEFINED, 0, "UINT_PTR", IN_},
      {"lParam", VT_USERDEFINED, 0, "LONG_PTR", IN_},
      {"eMsgStatus", VT_PTR, VT_USERDEFINED, "tagTavRecordMsgStatus", PARAMFLAG_FOUT}}},
};

/* For the listing of what was found: rows run and rows failed per member. */
static int g_memberRuns[COUNT(kMembers)];
/* Runs parallel to kMembers: an element belongs to the row with the same index. */
static int g_memberFailures[COUNT(kMembers)];

/* The member must point into kMembers, since its distance from the start is the index. A table row
   that fails several checks counts once, because only the rise of the failure count is looked at. */
static void tally_member(const MemberRow* member, int failuresBefore, int failuresAfter)
{
    g_memberRuns[member - kMembers]++;
    if (failuresAfter > failuresBefore)
        g_memberFailures[member - kMembers]++;
}

/* A name that is not in the table is a mistake in this program's own rows and no finding about the
   DLL, so the run stops with exit code 3 instead of reporting a failure. */
static const MemberRow* find_member(const char* name)
{
    for (int i = 0; i < COUNT(kMembers); ++i)
        if (strcmp(kMembers[i].name, name) == 0)
            return &kMembers[i];
    printf("contract_test: no member %s in the table\n", name);
    exit(3);
}

/* ---------------------------------------------------------------------------------------------
 * The fake grid: the Formula 1 grid's members by name, answered from a small model of fixed
 * cell sizes in twips, a scroll position, an active cell and a few cell texts.
 * ------------------------------------------------------------------------------------------- */
enum { HEAD_W = 600, HEAD_H = 300, COL_W = 1200, ROW_H = 255, VISIBLE_ROWS = 20, VISIBLE_COLS = 6 };

typedef struct {
    long row, col;
    /* Room for 31 characters and the terminator; member_SetProperty cuts longer entries to that. */
    wchar_t text[32];
} GridCell;

static const GridCell kInitialCells[] = {
    {1, 1, L"A1"},
    {3, 2, L"B3"},
    {3, 12, L"L3"},
    {10, 1, L"A10"},
};

static struct {
    /* All of them are long so that kGridProperties can point at them in one way. */
    long sheet, row, col, lastRow, lastCol, topRow, leftCol;
    GridCell cells[16];
    int cellCount;
} g_grid;

/* Brings the model back to the state the expected logs assume: cell (1, 1) active and in the top
   left corner. The 250 rows and 40 columns are the answers the RowCount and ColumnCount rows
   expect. */
static void grid_reset(void)
{
    g_grid.sheet = 1;
    g_grid.row = 1;
    g_grid.col = 1;
    g_grid.lastRow = 250;
    g_grid.lastCol = 40;
    g_grid.topRow = 1;
    g_grid.leftCol = 1;
    /* Entries behind the count keep old contents. They are never read, because grid_cell stops at
       the count and fills in a new entry completely. */
    g_grid.cellCount = COUNT(kInitialCells);
    memcpy(g_grid.cells, kInitialCells, sizeof(kInitialCells));
}

/* Finds the stored cell. With create set it adds an empty one when there is none, and answers NULL
   when all 16 places are taken. */
static GridCell* grid_cell(long row, long col, int create)
{
    for (int i = 0; i < g_grid.cellCount; ++i)
        if (g_grid.cells[i].row == row && g_grid.cells[i].col == col)
            return &g_grid.cells[i];
    if (!create || g_grid.cellCount == COUNT(g_grid.cells))
        return NULL;
    GridCell* cell = &g_grid.cells[g_grid.cellCount++];
    cell->row = row;
    cell->col = col;
    cell->text[0] = 0;
    return cell;
}

static const char* grid_text(long row, long col, char* buffer, int size)
{
    /* A cell that was never stored reads as an empty text, the same as one stored empty. */
    GridCell* cell = grid_cell(row, col, 0);
    return cell ? narrow(cell->text, buffer, size) : "";
}

/* The numeric properties, read and written as VT_I4. */
typedef struct {
    const wchar_t* name;
    /* Points straight into g_grid, so grid_reset and the grid's methods change what the property
       answers without any copying. */
    long* value;
    /* When 0, a write falls through to the "set unknown" log entry and is refused. */
    int writable;
} GridProperty;

static const GridProperty kGridProperties[] = {
    {L"Sheet", &g_grid.sheet, 0},
    {L"row", &g_grid.row, 1},
    {L"col", &g_grid.col, 1},
    {L"LastRow", &g_grid.lastRow, 0},
    {L"LastCol", &g_grid.lastCol, 0},
    {L"TopRow", &g_grid.topRow, 1},
    {L"LeftCol", &g_grid.leftCol, 1},
};

/* Clears the old value first, so the VARIANT must have been initialised; one holding a string
   gives it up here. */
static void put_long(VARIANT* v, long value)
{
    VariantClear(v);
    V_VT(v) = VT_I4;
    V_I4(v) = value;
}

/* The arguments are row, then column, in the member's own order. member_InvokeMethod has already
   made sure that there are two and that both are VT_I4. */
static HRESULT grid_SetActiveCell(VARIANT* args)
{
    g_grid.row = V_I4(&args[0]);
    g_grid.col = V_I4(&args[1]);
    return S_OK;
}

/* Elements 0 and 1 are the cell asked for, 4 to 8 receive left, top, width, height and whether it
   is in view. With (1, 1) at the top left, cell (3, 2) gives 600 + 1200 = 1800 and 300 + 2 * 255 =
   810. */
static HRESULT grid_RangeToTwips(VARIANT* args)
{
    long row = V_I4(&args[0]), col = V_I4(&args[1]);
    /* The view holds 20 rows and 6 columns from the scroll position on. Cell (40, 9) is outside
       while (1, 1) is at the top left, and inside once TopRow is 40 and LeftCol is 9. */
    int shown = row >= g_grid.topRow && row < g_grid.topRow + VISIBLE_ROWS && col >= g_grid.leftCol &&
                col < g_grid.leftCol + VISIBLE_COLS;
    put_long(&args[4], HEAD_W + (col - g_grid.leftCol) * COL_W);
    put_long(&args[5], HEAD_H + (row - g_grid.topRow) * ROW_H);
    put_long(&args[6], COL_W);
    put_long(&args[7], ROW_H);
    put_long(&args[8], shown);
    return S_OK;
}

/* The inverse of grid_RangeToTwips: a point left of or above the cells gives 0 for the heading.
   Example: (2400, 937) gives column 1 + 1800 / 1200 = 2 and row 1 + 637 / 255 = 3. */
static HRESULT grid_TwipsToRC(VARIANT* args)
{
    long x = V_I4(&args[0]), y = V_I4(&args[1]);
    long col = x < HEAD_W ? 0 : g_grid.leftCol + (x - HEAD_W) / COL_W;
    long row = y < HEAD_H ? 0 : g_grid.topRow + (y - HEAD_H) / ROW_H;
    /* A point past the visible cells in one direction makes both results -1, not just the one that
       is off. */
    if (col >= g_grid.leftCol + VISIBLE_COLS || row >= g_grid.topRow + VISIBLE_ROWS)
        row = col = -1;
    put_long(&args[2], row);
    put_long(&args[3], col);
    return S_OK;
}

typedef struct {
    const wchar_t* name;
    /* The length the argument array must have exactly, the places for results included. */
    long argCount;
    long inputs; /* leading arguments that come in as VT_I4 */
    long logged; /* of those, how many the call log shows */
    /* Gets the locked elements of the caller's array in place, so results written there are what
       the server reads back. */
    HRESULT (*call)(VARIANT* args);
} GridMethod;

static const GridMethod kGridMethods[] = {
    {L"SetActiveCell", 2, 2, 2, grid_SetActiveCell},
    {L"RangeToTwips", 9, 4, 4, grid_RangeToTwips},
    /* Its inputs are pixels of the message times the factor; the cell it resolves shows them. */
    {L"TwipsToRC", 4, 2, 0, grid_TwipsToRC},
};

/* ---------------------------------------------------------------------------------------------
 * The fake host: ITavServerHost and its three services, C objects whose vtables are built from
 * the slot table below. Everything the server does to the host and the grid goes to one log.
 * ------------------------------------------------------------------------------------------- */
static char g_log[4096];

/* Entries are joined by "; " and the rows compare the whole string, so the order of the calls and
   their number are checked along with the arguments. Setting the first byte to 0 empties the log. */
static void log_call(const char* format, ...)
{
    size_t used = strlen(g_log);
    if (used)
        used += snprintf(g_log + used, sizeof(g_log) - used, "; ");
    va_list args;
    va_start(args, format);
    vsnprintf(g_log + used, sizeof(g_log) - used, format, args);
    va_end(args);
}

typedef struct {
    /* Must stay the first field: a pointer to this struct is handed out as an interface pointer,
       and callers take the function table from its start. */
    void** lpVtbl;
    /* Starts at 0 and frees nothing on reaching 0. After a balanced call it is 0 again, which is
       what check_references looks for. */
    LONG refs;
    const GUID* iid;
    const char* name;
    /* The length of the function table; build_fake_host fills no further than this. */
    int slotCount;
} FakeObject;

/* Declared ahead because the circle cannot be avoided: the members call it, it reads kFakeSlots,
   and that table holds the members' addresses. */
static void reached(const FakeObject* object, const char* member);

/* These tables are empty until build_fake_host fills them. Their sizes fix how many slots each
   interface has, the three of IUnknown included. */
static void* g_hostSlots[5];
static void* g_supportSlots[9];
static void* g_inputSlots[9];
static void* g_memberSlots[8];
static FakeObject g_host = {g_hostSlots, 0, &kIID_ITavServerHost, "ITavServerHost", COUNT(g_hostSlots)};
static FakeObject g_support = {g_supportSlots, 0, &kSID_ITavHostSupport, "ITavHostSupport", COUNT(g_supportSlots)};
static FakeObject g_input = {g_inputSlots, 0, &kSID_ITavHostInput, "ITavHostInput", COUNT(g_inputSlots)};
static FakeObject g_member = {g_memberSlots, 0, &kSID_ITavAcxMemberAccess, "ITavAcxMemberAccess",
                              COUNT(g_memberSlots)};
/* The objects host_GetService can hand out. The host object is not among them, so host_reset and
   check_references treat it separately. */
static FakeObject* const kServices[] = {&g_support, &g_input, &g_member};

static struct {
    HWND window;
    /* What both mouse calls of the input service answer after logging. */
    HRESULT clickResult;
    long setting; /* -1: the host has no such setting */
} g_hostState;

static HRESULT STDMETHODCALLTYPE fake_QueryInterface(FakeObject* self, REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    /* Knows IUnknown and the object's own identifier. The object's address serves for both, since
       there is one function table. */
    if (IsEqualGUID(riid, &kIID_IUnknown) || IsEqualGUID(riid, self->iid)) {
        self->refs++;
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE fake_AddRef(FakeObject* self)
{
    return ++self->refs;
}

static ULONG STDMETHODCALLTYPE fake_Release(FakeObject* self)
{
    /* A release too many makes the count negative, which check_references reports just like a
       reference that was kept. */
    return --self->refs;
}

/* Slots the server has no business calling. */
#define UNEXPECTED_SLOT(n)                                                   \
    static HRESULT STDMETHODCALLTYPE unexpected_slot##n(FakeObject* self)    \
    {                                                                        \
        log_call("unexpected %s slot %d", self->name, n);                    \
        return E_NOTIMPL;                                                    \
    }
/* One function per slot number, because a function cannot tell through which slot it was reached.
   Number 8 is the highest slot of the largest tables here, which have nine entries. */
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
    /* The type must be exactly VT_ARRAY. An array that carries its element type in the VARIANT,
       such as VT_ARRAY | VT_VARIANT, is logged as "vt=0x200C" and so differs from every expected
       log. */
    if (V_VT(args) != VT_ARRAY) {
        snprintf(out, size, "vt=0x%04X", V_VT(args));
        return;
    }
    SAFEARRAY* array = V_ARRAY(args);
    VARTYPE vt = VT_EMPTY;
    /* The bounds start at -1 so that a failed query cannot pass for a bound of 0. An array whose
       second dimension is empty has an upper bound of -1 and gives "[]". */
    LONG lower1 = -1, upper1 = -1, lower2 = -1, upper2 = -1;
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
        VariantInit(&element);
        /* SafeArrayGetElement hands out a copy, so a string element is ours and the VariantClear
           below frees it. The array itself is not changed. */
        if (FAILED(SafeArrayGetElement(array, indices, &element)))
            append(out, size, "%s?", k ? "," : "");
        else if (V_VT(&element) == VT_I4)
            append(out, size, "%s%ld", k ? "," : "", (long)V_I4(&element));
        else if (V_VT(&element) == VT_BSTR)
            append(out, size, "%s%s", k ? "," : "", narrow(V_BSTR(&element), text, sizeof(text)));
        else
            append(out, size, "%svt%d", k ? "," : "", V_VT(&element));
        VariantClear(&element);
    }
    append(out, size, "]");
}

static HRESULT STDMETHODCALLTYPE host_GetAutomationObject(FakeObject* self, IDispatch** object)
{
    /* No row expects this call. The log entry makes it show up as a difference in the row during
       which it happens. */
    reached(self, "GetAutomationObject");
    log_call("GetAutomationObject");
    if (object)
        *object = NULL;
    return E_NOTIMPL;
}

/* A service that is found is counted but not logged, so the expected logs leave out the lookups.
   An unknown service is logged with its identifier and thereby fails the row. */
static HRESULT STDMETHODCALLTYPE host_GetService(FakeObject* self, REFGUID service, IUnknown** out)
{
    reached(self, "GetService");
    char text[64];
    for (int i = 0; i < COUNT(kServices); ++i) {
        if (IsEqualGUID(service, kServices[i]->iid)) {
            /* The reference belongs to the caller, as COM has it; check_references then demands
               that the server has given it back by the end of the call. */
            kServices[i]->refs++;
            *out = (IUnknown*)kServices[i];
            return S_OK;
        }
    }
    log_call("GetService %s", guid_text(service, text, sizeof(text)));
    *out = NULL;
    return E_NOINTERFACE;
}

/* A null method name is logged as "(null)"; the row for RecordStepById with step 8 expects exactly
   that. */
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

/* The status is logged as a plain number. The rows expect 2 after a member that succeeded and 3
   after one that failed. */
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
    /* Eight hex digits without a prefix, so DISP_E_TYPEMISMATCH reads 80020005 in the expected
       logs. */
    log_call("ReportError(%08lX)", (unsigned long)hr);
    return S_OK;
}

/* Counted but not logged, so the rows say nothing about how often the server asks for the window. */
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
    /* Logged before the answer is chosen, so a request the host refuses is seen too. On refusal
       the value is left as it came. */
    log_call("GetSetting(%s,%s)", narrow(section, a, sizeof(a)), narrow(name, b, sizeof(b)));
    if (g_hostState.setting < 0)
        return E_FAIL;
    put_long(value, g_hostState.setting);
    return S_OK;
}

/* Only logs the click; the model's active cell does not move. A refused click can therefore be
   followed by a visible SetActiveCell, as the row with SETUP_CLICK_FAILS expects. */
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

/* Properties that are found are not logged, so the rows for PutCellText show the writes and not
   the reads of the active cell between them. Unknown names are logged and refused. */
static HRESULT STDMETHODCALLTYPE member_GetProperty(FakeObject* self, LPCWSTR name, VARIANT* value)
{
    reached(self, "GetProperty");
    char text[128];
    for (int i = 0; i < COUNT(kGridProperties); ++i) {
        if (wcscmp(name, kGridProperties[i].name) == 0) {
            put_long(value, *kGridProperties[i].value);
            return S_OK;
        }
    }
    /* "EntryRC(%d,%d)": plain signed decimals, no blanks, nothing after. */
    long row = 0, col = 0;
    wchar_t again[64] = L"";
    /* swscanf answers 2 as soon as both numbers are read: it would also take "EntryRC( 3,2)" or a
       name with no closing bracket. Writing the numbers out again and comparing lets just the
       plain spelling through. */
    if (swscanf(name, L"EntryRC(%ld,%ld)", &row, &col) == 2) {
        swprintf(again, COUNT(again), L"EntryRC(%ld,%ld)", row, col);
        if (wcscmp(again, name) == 0) {
            GridCell* cell = grid_cell(row, col, 0);
            VariantClear(value);
            V_VT(value) = VT_BSTR;
            /* A cell the model does not hold gives an empty string and still succeeds. The BSTR
               then belongs to the caller's VARIANT. */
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
    /* Entry writes to the active cell, whichever that is. The server has to activate the target
       first, which is why the expected logs show SetActiveCell before and after "set Entry". */
    if (wcscmp(name, L"Entry") == 0 && V_VT(&value) == VT_BSTR) {
        GridCell* cell = grid_cell(g_grid.row, g_grid.col, 1);
        if (cell)
            lstrcpynW(cell->text, V_BSTR(&value) ? V_BSTR(&value) : L"", COUNT(cell->text));
        log_call("set Entry=%s", narrow(V_BSTR(&value), shown, sizeof(shown)));
        return S_OK;
    }
    for (int i = 0; i < COUNT(kGridProperties); ++i) {
        /* A read-only property or a value of another type than VT_I4 does not match here and ends
           in the "set unknown" entry, which shows the type received. */
        if (wcscmp(name, kGridProperties[i].name) == 0 && kGridProperties[i].writable && V_VT(&value) == VT_I4) {
            *kGridProperties[i].value = V_I4(&value);
            log_call("set %s=%ld", text, (long)V_I4(&value));
            return S_OK;
        }
    }
    variant_text(&value, shown, sizeof(shown));
    log_call("set unknown %s=%s", text, shown);
    return DISP_E_MEMBERNOTFOUND;
}

/* Logs the call with its inputs, checks the array against the method's row in kGridMethods and
   runs the method on the elements in place. An unknown method, a wrong array shape and a wrong
   input type each give their own error code. */
static HRESULT STDMETHODCALLTYPE member_InvokeMethod(FakeObject* self, BSTR method, SAFEARRAY** args, VARIANT* result)
{
    reached(self, "InvokeMethod");
    char text[128], entry[256] = "";
    narrow(method, text, sizeof(text));
    VARIANT wrapper;
    /* A wrapper that lets array_text print the array. It is not cleared, because the array still
       belongs to the caller. */
    V_VT(&wrapper) = VT_ARRAY;
    V_ARRAY(&wrapper) = *args;
    char elements[512];
    array_text(&wrapper, elements, sizeof(elements));
    for (int i = 0; i < COUNT(kGridMethods); ++i) {
        const GridMethod* m = &kGridMethods[i];
        if (!method || wcscmp(method, m->name) != 0)
            continue;
        LONG upper = -1;
        VARIANT* elementData = NULL;
        /* A text that does not start with a bracket means array_text did not find a one-by-N
           VARIANT array. The last condition locks the data, so it must come last: after it nothing
           may leave before the unlock. */
        if (elements[0] != '[' || FAILED(SafeArrayGetUBound(*args, 2, &upper)) || upper + 1 != m->argCount ||
            FAILED(SafeArrayAccessData(*args, (void**)&elementData))) {
            log_call("%s with %s", text, elements);
            return DISP_E_BADPARAMCOUNT;
        }
        HRESULT hr = S_OK;
        for (long k = 0; k < m->inputs; ++k)
            if (V_VT(&elementData[k]) != VT_I4)
                hr = DISP_E_TYPEMISMATCH;
        /* The logged count must not exceed the input count, since the elements are printed as
           VT_I4. If one has another type, the entry made here is dropped and the log shows all
           elements as array_text saw them. */
        for (long k = 0; k < m->logged; ++k)
            append(entry, sizeof(entry), "%s%ld", k ? "," : "", (long)V_I4(&elementData[k]));
        if (SUCCEEDED(hr))
            hr = m->call(elementData);
        /* Undoes the lock on the error path too. An array left locked could not be destroyed by
           its owner. */
        SafeArrayUnaccessData(*args);
        if (m->logged)
            log_call("%s(%s)", text, SUCCEEDED(hr) ? entry : elements);
        else
            log_call("%s", text);
        return hr;
    }
    log_call("unknown method %s%s", text, elements);
    return DISP_E_UNKNOWNNAME;
}

static HRESULT STDMETHODCALLTYPE member_InvokeObjectMethod(FakeObject* self, BSTR object, BSTR method,
                                                           SAFEARRAY** args, VARIANT* result)
{
    /* Not expected by any row, like GetAutomationObject: the call is logged and thus fails the row
       that causes it. */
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

/* Slots from 3 on that are missing here keep their unexpected_slot function: slots 3 to 6 of the
   input service and slot 3 of the member service. The names must equal the texts the members pass
   to reached. */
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

/* Counted over the whole run and printed with --show; no check depends on it. */
static int g_fakeSlotCalls[COUNT(kFakeSlots)];

/* The object is compared as well as the name, so that two interfaces could have a member of the
   same name. A name that is not in the table is passed over without a word. */
static void reached(const FakeObject* object, const char* member)
{
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        if (kFakeSlots[i].object == object && strcmp(kFakeSlots[i].name, member) == 0)
            g_fakeSlotCalls[i]++;
}

/* Must run before the first SetHost, since the function tables are empty until then. The IUnknown
   slots and the unexpected ones go in first, then kFakeSlots overwrites the slots that have an
   implementation. */
static void build_fake_host(void)
{
    FakeObject* objects[] = {&g_host, &g_support, &g_input, &g_member};
    for (int i = 0; i < COUNT(objects); ++i) {
        objects[i]->lpVtbl[0] = (void*)fake_QueryInterface;
        objects[i]->lpVtbl[1] = (void*)fake_AddRef;
        objects[i]->lpVtbl[2] = (void*)fake_Release;
        for (int slot = 3; slot < objects[i]->slotCount; ++slot)
            objects[i]->lpVtbl[slot] = kUnexpectedSlots[slot];
    }
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        kFakeSlots[i].object->lpVtbl[kFakeSlots[i].slot] = kFakeSlots[i].impl;
}

/* ---------------------------------------------------------------------------------------------
 * The grid's window (a real one of ours, so that GetWindowRect works), two windows that are not
 * the grid and an in-cell editor, and the screen geometry the server must come to.
 * ------------------------------------------------------------------------------------------- */
static HWND g_gridWindow, g_otherWindow, g_paneWindow, g_editorWindow;
/* A whole number, 15 at 96 dots per inch. make_windows sets it, so click_point, message_point and
   expand work only after that. */
static int g_twipsPerPixel;

/* Registers a class for each window, because the classes' names are part of what the recording
   rows depend on. A failed registration shows up as a null window, which make_windows reports. */
static HWND make_window(const wchar_t* className, DWORD style, int x, int y, HWND parent)
{
    WNDCLASSW wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, className, style, x, y, 640, 480, parent, NULL, wc.hInstance, NULL);
}

static int make_windows(void)
{
    /* Placed away from the screen's origin, so that a click point computed without the window's
       corner comes out different from the expected one. */
    g_gridWindow = make_window(L"QuorlinContractGrid", WS_POPUP | WS_VISIBLE, 100, 200, NULL);
    g_otherWindow = make_window(L"QuorlinContractOther", WS_POPUP | WS_VISIBLE, 50, 50, NULL);
    /* Pane and editor are both children of the grid window, with the same style and size. The
       recording rows still expect different answers for them, CONTINUE_ for the pane and HANDLED
       for the editor. */
    g_paneWindow = make_window(L"QuorlinContractPane", WS_CHILD | WS_VISIBLE, 0, 0, g_gridWindow);
    g_editorWindow = make_window(L"QuorlinContractEDITCTL", WS_CHILD | WS_VISIBLE, 10, 10, g_gridWindow);
    if (!g_gridWindow || !g_otherWindow || !g_paneWindow || !g_editorWindow)
        return 0;
    HDC dc = GetDC(g_gridWindow);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(g_gridWindow, dc);
    /* An inch has 1440 twips: 96 dots per inch give 15 twips to a pixel, 144 give 10. The
       horizontal resolution is used for both directions, and 15 when the device reports none. */
    g_twipsPerPixel = dpi > 0 ? 1440 / dpi : 15;
    return 1;
}

/* Where a click selects a cell (row and col above 0), a row by its heading (col 0) or a column by
 * its heading (row 0): the middle of the range in twips from the window's corner, in pixels. */
static POINT click_point(long row, long col)
{
    /* Read at each call and not stored, so the expected point follows the window's actual place on
       the screen. */
    RECT rect;
    GetWindowRect(g_gridWindow, &rect);
    /* A heading click still needs a cell for the arithmetic, so the missing index becomes 1. Its
       coordinate is replaced by the 5 pixels below, which lie within the heading. */
    long r = row ? row : 1, c = col ? col : 1;
    /* Uses the present scroll position. Example at 15 twips to a pixel with (1, 1) at the top
       left: cell (3, 2) has its middle at (2400, 937.5) twips, which is (160, 62) pixels, so with
       the window at (100, 200) the point is (260, 262). */
    double middleX = HEAD_W + (c - g_grid.leftCol) * COL_W + COL_W / 2.0;
    double middleY = HEAD_H + (r - g_grid.topRow) * ROW_H + ROW_H / 2.0;
    POINT pt;
    pt.x = col ? rect.left + (long)middleX / g_twipsPerPixel : rect.left + 5;
    pt.y = row ? rect.top + (long)middleY / g_twipsPerPixel : rect.top + 5;
    return pt;
}

/* A client point of a mouse message on the grid: a cell, a heading (0) or no cell (-1). */
static LPARAM message_point(long row, long col)
{
    /* Relative to the window and in whole pixels, unlike click_point. For -1 the point is half a
       cell past the visible ones: 600 + 6 * 1200 + 600 = 8400 twips, for which grid_TwipsToRC
       finds no cell. */
    long x = col == 0 ? HEAD_W / 2
             : col < 0 ? HEAD_W + VISIBLE_COLS * COL_W + COL_W / 2
                       : HEAD_W + (col - g_grid.leftCol) * COL_W + COL_W / 2;
    long y = row == 0 ? HEAD_H / 2
             : row < 0 ? HEAD_H + VISIBLE_ROWS * ROW_H + ROW_H / 2
                       : HEAD_H + (row - g_grid.topRow) * ROW_H + ROW_H / 2;
    return MAKELPARAM(x / g_twipsPerPixel, y / g_twipsPerPixel);
}

/* An expected text with $P(row,col) standing for click_point's "x,y"; "_" is an absent index. */
static void expand(const char* pattern, char* out, size_t size)
{
    /* Works from the current scroll position through click_point, so it has to run after the call
       it describes. "$P(40,9)" in a MakeCellVisible-like row means the place of the cell once the
       grid has scrolled. */
    out[0] = 0;
    for (const char* p = pattern; *p;) {
        if (strncmp(p, "$P(", 3) == 0) {
            p += 3;
            /* Takes either the underscore as 0 or a number, and leaves p on the following
               separator. The pattern must be complete: comma and bracket are stepped over without
               being looked at. */
            long row = *p == '_' ? (p++, 0) : strtol(p, (char**)&p, 10);
            p++; /* , */
            long col = *p == '_' ? (p++, 0) : strtol(p, (char**)&p, 10);
            p++; /* ) */
            POINT pt = click_point(row, col);
            append(out, size, "%ld,%ld", pt.x, pt.y);
        } else {
            append(out, size, "%c", *p++);
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * The DLL and its exports.
 * ------------------------------------------------------------------------------------------- */
typedef HRESULT(STDAPICALLTYPE* FnDllCanUnloadNow)(void);
typedef HRESULT(STDAPICALLTYPE* FnDllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* FnDllRegister)(void);

/* Loaded once and kept until the process ends, so the function pointers below stay valid
   throughout the run. */
static HMODULE g_dll;
/* The full path, needed again by check_type_library to read the type library out of the same file. */
static wchar_t g_dllPath[MAX_PATH];
static FnDllCanUnloadNow g_canUnloadNow;
static FnDllGetClassObject g_getClassObject;
static FnDllRegister g_registerServer, g_unregisterServer;

typedef struct {
    const char* name;
    WORD ordinal;
} ExportRow;

/* The order matters beyond the table: check_exports assigns the addresses it finds to the function
   pointers by index. */
static const ExportRow kExports[] = {
    {"DllCanUnloadNow", 1},
    {"DllGetClassObject", 2},
    {"DllRegisterServer", 3},
    {"DllUnregisterServer", 4},
};

/* Looks up each export by name and by ordinal, then counts the entries of the export table itself,
   so that an additional export fails too. It also fills the function pointers the later groups
   call. */
static void check_exports(void)
{
    begin_group("exports");
    void* found[COUNT(kExports)];
    for (int i = 0; i < COUNT(kExports); ++i) {
        const ExportRow* row = &kExports[i];
        void* byName = (void*)GetProcAddress(g_dll, row->name);
        /* MAKEINTRESOURCEA puts the ordinal where a name pointer is expected; GetProcAddress takes
           a value that fits in the low 16 bits as an ordinal. */
        void* byOrdinal = (void*)GetProcAddress(g_dll, MAKEINTRESOURCEA(row->ordinal));
        found[i] = byName;
        check_true(row->name, "not exported by name", byName != NULL);
        check_true(row->name, "its ordinal names another function or none", byOrdinal && byOrdinal == byName);
    }
    /* A module handle is the address at which the image is loaded, so the headers can be read from
       memory. The offsets in them are relative to that address. */
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)g_dll;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)((const BYTE*)g_dll + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)((const BYTE*)g_dll + dir->VirtualAddress);
    check_long("export table", "number of functions", (long)exports->NumberOfFunctions, COUNT(kExports));
    check_long("export table", "number of names", (long)exports->NumberOfNames, COUNT(kExports));
    check_long("export table", "first ordinal", (long)exports->Base, 1);
    /* A missing export leaves its pointer null. main tests all four before it runs the groups that
       call them. */
    g_canUnloadNow = (FnDllCanUnloadNow)found[0];
    g_getClassObject = (FnDllGetClassObject)found[1];
    g_registerServer = (FnDllRegister)found[2];
    g_unregisterServer = (FnDllRegister)found[3];
}

/* Answers a new reference the caller must release, or NULL when the class object is refused. */
static IClassFactory* get_factory(void)
{
    IClassFactory* factory = NULL;
    if (FAILED(g_getClassObject(&kCLSID_Quorlin, &kIID_IClassFactory, (void**)&factory)))
        return NULL;
    return factory;
}

/* ---------------------------------------------------------------------------------------------
 * When the DLL may unload: a host's sequence of holds and releases.
 * ------------------------------------------------------------------------------------------- */
typedef enum {
    U_NOTHING,
    U_GET_FACTORY,
    U_RELEASE_FACTORY,
    U_CREATE,
    U_RELEASE_OBJECT,
    U_LOCK,
    U_UNLOCK,
    U_CREATE_REFUSED
} UnloadStep;

typedef struct {
    const char* label;
    UnloadStep step;
    /* The answer expected after the step has been carried out, not before it. */
    HRESULT canUnload;
} UnloadRow;

/* One continuous story: each row starts from what the rows before it left held or locked. A row
   inserted or moved changes the meaning of those after it, and the first row holds only as long as
   nothing else has created an object before. */
static const UnloadRow kUnloadRows[] = {
    {"right after load", U_NOTHING, S_OK},
    {"class object held", U_GET_FACTORY, S_FALSE},
    {"class object and server object held", U_CREATE, S_FALSE},
    {"server object held alone", U_RELEASE_FACTORY, S_FALSE},
    {"everything released", U_RELEASE_OBJECT, S_OK},
    {"class object held again", U_GET_FACTORY, S_FALSE},
    {"creation refused for an identifier outside the map", U_CREATE_REFUSED, S_FALSE},
    {"LockServer(TRUE)", U_LOCK, S_FALSE},
    {"locked, class object released", U_RELEASE_FACTORY, S_FALSE},
    {"class object held to unlock", U_GET_FACTORY, S_FALSE},
    {"LockServer(FALSE)", U_UNLOCK, S_FALSE},
    {"released after the unlock", U_RELEASE_FACTORY, S_OK},
};

/* Plays the rows in order with at most one class object and one server object in hand. After each
   step the DLL may answer S_OK only when neither is held and no lock is left. */
static void check_unload_points(void)
{
    begin_group("DllCanUnloadNow");
    IClassFactory* factory = NULL;
    IUnknown* object = NULL;
    for (int i = 0; i < COUNT(kUnloadRows); ++i) {
        const UnloadRow* row = &kUnloadRows[i];
        HRESULT hr = S_OK;
        switch (row->step) {
        case U_NOTHING: break;
        /* The step's result must be S_OK, and get_factory gives no code, so a missing class object
           is turned into E_FAIL. */
        case U_GET_FACTORY: factory = get_factory(); hr = factory ? S_OK : E_FAIL; break;
        case U_RELEASE_FACTORY: if (factory) IClassFactory_Release(factory); factory = NULL; break;
        case U_CREATE:
            hr = factory ? IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&object) : E_FAIL;
            break;
        case U_RELEASE_OBJECT: if (object) IUnknown_Release(object); object = NULL; break;
        case U_LOCK: hr = factory ? IClassFactory_LockServer(factory, TRUE) : E_FAIL; break;
        case U_UNLOCK: hr = factory ? IClassFactory_LockServer(factory, FALSE) : E_FAIL; break;
        case U_CREATE_REFUSED: {
            /* A value no call would return. If it is still there afterwards, the refusal did not
               clear the result pointer as COM requires. */
            void* refused = (void*)1;
            hr = factory ? IClassFactory_CreateInstance(factory, NULL, &kIID_ITavCustTableReplay, &refused) : E_FAIL;
            /* The refusal is what this step wants, so it becomes the S_OK that the common check
               after the switch looks for. */
            if (hr == E_NOINTERFACE) {
                check_true(row->label, "*ppv not cleared", refused == NULL);
                hr = S_OK;
            }
            break;
        }
        }
        check_hr(row->label, "the step", hr, S_OK);
        check_hr(row->label, "DllCanUnloadNow", g_canUnloadNow(), row->canUnload);
    }
}

/* ---------------------------------------------------------------------------------------------
 * The class object.
 * ------------------------------------------------------------------------------------------- */
typedef struct {
    const char* label;
    const GUID* clsid;
    const GUID* iid;
    /* Passes NULL for the result pointer itself; there is then nothing to look at but the returned
       code. */
    int nullResult;
    HRESULT hr;
} ClassObjectRow;

static const ClassObjectRow kClassObjectRows[] = {
    {"CLSID_Quorlin as IClassFactory", &kCLSID_Quorlin, &kIID_IClassFactory, 0, S_OK},
    {"CLSID_Quorlin as IUnknown", &kCLSID_Quorlin, &kIID_IUnknown, 0, S_OK},
    {"CLSID_Quorlin as IDispatch", &kCLSID_Quorlin, &kIID_IDispatch, 0, E_NOINTERFACE},
    {"another class identifier", &kLIBID_QUORLINLib, &kIID_IClassFactory, 0, CLASS_E_CLASSNOTAVAILABLE},
    {"a null result pointer", &kCLSID_Quorlin, &kIID_IClassFactory, 1, E_POINTER},
};

/* Besides the returned codes it checks that two successful requests reach one and the same class
   object, compared by their IUnknown pointers, which is how COM defines identity. */
static void check_class_object(void)
{
    begin_group("class object");
    IUnknown* identity = NULL;
    for (int i = 0; i < COUNT(kClassObjectRows); ++i) {
        const ClassObjectRow* row = &kClassObjectRows[i];
        void* out = (void*)1;
        HRESULT hr = g_getClassObject(row->clsid, row->iid, row->nullResult ? NULL : &out);
        check_hr(row->label, "DllGetClassObject", hr, row->hr);
        if (row->nullResult)
            continue;
        /* A refusal must overwrite the 1 that out started with by null. */
        if (FAILED(hr)) {
            check_true(row->label, "*ppv not null after the refusal", out == NULL);
            continue;
        }
        IUnknown* unknown = NULL;
        IUnknown_QueryInterface((IUnknown*)out, &kIID_IUnknown, (void**)&unknown);
        /* The first IUnknown is kept until the end. While it is held, its address cannot be
           reused, so an equal pointer later really means the same object. */
        if (!identity)
            identity = unknown;
        else {
            check_true(row->label, "another class object than the first request's", unknown == identity);
            IUnknown_Release(unknown);
        }
        IUnknown_Release((IUnknown*)out);
    }
    if (identity)
        IUnknown_Release(identity);
}

/* ---------------------------------------------------------------------------------------------
 * The interface map, creation and identity.
 * ------------------------------------------------------------------------------------------- */
typedef enum { FACE_NONE, FACE_IDENTITY, FACE_REPLAY, FACE_RECORD } Face;

typedef struct {
    const char* name;
    const GUID* iid;
    /* FACE_NONE is 0, so the field also serves as the condition for S_OK against E_NOINTERFACE. */
    Face face;
} MapRow;

/* IDispatch and ITavCustomReplay lead to the same pointer. ITavCustTableReplay is refused,
   although the replay pointer has its slots and the type library names it; a host gets there by
   asking for ITavCustomReplay. */
static const MapRow kInterfaceMap[] = {
    {"IUnknown", &kIID_IUnknown, FACE_IDENTITY},
    {"ITavCustomSupportServer", &kIID_ITavCustomSupportServer, FACE_IDENTITY},
    {"ITavCustomReplay", &kIID_ITavCustomReplay, FACE_REPLAY},
    {"ITavCustomRecord", &kIID_ITavCustomRecord, FACE_RECORD},
    {"IDispatch", &kIID_IDispatch, FACE_REPLAY},
    {"ITavCustTableReplay", &kIID_ITavCustTableReplay, FACE_NONE},
    {"ITavAcxDriverClient", &kIID_ITavAcxDriverClient, FACE_NONE},
    {"ITavServerHost", &kIID_ITavServerHost, FACE_NONE},
    {"IClassFactory", &kIID_IClassFactory, FACE_NONE},
    {"IProvideClassInfo", &kIID_IProvideClassInfo, FACE_NONE},
};

static const char* const kFaceNames[] = {"none", "identity", "replay", "record"};

typedef struct {
    /* Element 0, for FACE_NONE, stays null and is skipped by server_release. */
    IUnknown* faces[4]; /* by Face */
} Server;

/* Creates the object by its identity and asks it for the other two pointers. On failure it answers
   0 and may leave some pointers set, so callers run server_release in both cases. */
static int server_create(Server* server)
{
    memset(server, 0, sizeof(*server));
    IClassFactory* factory = get_factory();
    if (!factory)
        return 0;
    HRESULT hr = IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&server->faces[FACE_IDENTITY]);
    IClassFactory_Release(factory);
    if (FAILED(hr))
        return 0;
    /* The returned codes are not needed: the structure was zeroed, so a pointer that is still null
       tells of the refusal. */
    IUnknown_QueryInterface(server->faces[FACE_IDENTITY], &kIID_ITavCustomReplay, (void**)&server->faces[FACE_REPLAY]);
    IUnknown_QueryInterface(server->faces[FACE_IDENTITY], &kIID_ITavCustomRecord, (void**)&server->faces[FACE_RECORD]);
    return server->faces[FACE_REPLAY] && server->faces[FACE_RECORD];
}

static void server_release(Server* server)
{
    /* Runs from the record pointer down to the identity pointer, the one the object was created
       with, and leaves out element 0. */
    for (int i = COUNT(server->faces) - 1; i > 0; --i)
        if (server->faces[i])
            IUnknown_Release(server->faces[i]);
    memset(server, 0, sizeof(*server));
}

/* Members of ITavCustTableReplay are called on the pointer obtained as ITavCustomReplay, because
   the server hands out none under the derived interface's own identifier. Other names fall back to
   the identity pointer. */
static void* face_of(Server* server, const char* iface)
{
    if (strcmp(iface, "ITavCustTableReplay") == 0)
        return server->faces[FACE_REPLAY];
    if (strcmp(iface, "ITavCustomRecord") == 0)
        return server->faces[FACE_RECORD];
    return server->faces[FACE_IDENTITY];
}

/* Asks the class object for each identifier of the map directly, since creating an object with an
   interface must give the same answers as querying one for it. Then it checks the reference count
   a new object starts with. */
static void check_creation(void)
{
    begin_group("creation");
    IClassFactory* factory = get_factory();
    if (!factory) {
        fail("class object", "not available");
        return;
    }
    for (int i = 0; i < COUNT(kInterfaceMap); ++i) {
        const MapRow* row = &kInterfaceMap[i];
        IUnknown* out = (IUnknown*)1;
        HRESULT hr = IClassFactory_CreateInstance(factory, NULL, row->iid, (void**)&out);
        check_hr(row->name, "CreateInstance", hr, row->face ? S_OK : E_NOINTERFACE);
        if (FAILED(hr))
            check_true(row->name, "*ppv not null after the refusal", out == NULL);
        else if (out)
            IUnknown_Release(out);
    }
    check_hr("a null result pointer", "CreateInstance", IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, NULL),
             E_POINTER);

    IUnknown* object = NULL;
    if (SUCCEEDED(IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&object))) {
        /* AddRef answering 2 shows that creation handed over exactly one reference. The last
           Release must answer 0, or something in the server still holds the object. */
        check_long("a new object", "AddRef's new count", (long)IUnknown_AddRef(object), 2);
        check_long("a new object", "Release's new count", (long)IUnknown_Release(object), 1);
        check_long("a new object", "the last Release's count", (long)IUnknown_Release(object), 0);
    }
    IClassFactory_Release(factory);
}

/* Puts the ten identifiers of the map to each of the three pointers. COM demands that the answer
   does not depend on which interface of an object is asked. */
static void check_interface_map(void)
{
    begin_group("interface map");
    Server server;
    if (!server_create(&server)) {
        fail("server object", "not created with its three interfaces");
        server_release(&server);
        return;
    }
    IUnknown** faces = server.faces;
    /* The three pointers must differ because each has a function table of its own; two equal ones
       would mean that the slots of one interface are called on another. */
    check_true("identity", "the replay pointer is the identity", faces[FACE_REPLAY] != faces[FACE_IDENTITY]);
    check_true("identity", "the record pointer is the identity", faces[FACE_RECORD] != faces[FACE_IDENTITY]);
    check_true("identity", "the record pointer is the replay pointer", faces[FACE_RECORD] != faces[FACE_REPLAY]);
    for (int from = FACE_IDENTITY; from <= FACE_RECORD; ++from) {
        for (int i = 0; i < COUNT(kInterfaceMap); ++i) {
            const MapRow* row = &kInterfaceMap[i];
            char label[96];
            snprintf(label, sizeof(label), "%s asked of the %s pointer", row->name, kFaceNames[from]);
            IUnknown* out = (IUnknown*)1;
            HRESULT hr = IUnknown_QueryInterface(server.faces[from], row->iid, (void**)&out);
            check_hr(label, "QueryInterface", hr, row->face ? S_OK : E_NOINTERFACE);
            if (SUCCEEDED(hr)) {
                /* Compares with the pointer server_create obtained at the start, so the same
                   question must give the same address every time. */
                if (out != server.faces[row->face])
                    fail(label, "handed out another pointer than the %s pointer", kFaceNames[row->face]);
                IUnknown_Release(out);
            } else {
                check_true(label, "*ppv not null after the refusal", out == NULL);
            }
        }
    }
    check_hr("a null result pointer", "QueryInterface",
             IUnknown_QueryInterface(server.faces[FACE_IDENTITY], &kIID_ITavCustomRecord, NULL), E_POINTER);
    server_release(&server);
}

/* An outer object of our own, aggregating the server. */
typedef struct {
    /* First field for the same reason as in FakeObject: the server receives the address of this
       struct as an IUnknown. */
    void** lpVtbl;
    LONG refs;
    /* Counts all queries, which is how check_aggregation sees that a query on one of the server's
       interfaces went to the outer object. */
    int queries;
    /* The server's own IUnknown, which does not forward to the outer object. It keeps the server
       alive and is the one way to reach its other interfaces. */
    IUnknown* inner;
} Outer;

static HRESULT STDMETHODCALLTYPE outer_QueryInterface(Outer* self, REFIID riid, void** out)
{
    /* IUnknown is answered with the outer object itself, as the aggregate's one identity. Other
       identifiers go to the inner object, whose interfaces thereby appear as the outer object's. */
    self->queries++;
    if (IsEqualGUID(riid, &kIID_IUnknown)) {
        self->refs++;
        *out = self;
        return S_OK;
    }
    if (self->inner)
        return IUnknown_QueryInterface(self->inner, riid, out);
    *out = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE outer_AddRef(Outer* self)
{
    return ++self->refs;
}

static ULONG STDMETHODCALLTYPE outer_Release(Outer* self)
{
    return --self->refs;
}

static void* g_outerSlots[3] = {(void*)outer_QueryInterface, (void*)outer_AddRef, (void*)outer_Release};

/* Checks the rules of COM aggregation: creation with an outer object works for IUnknown only, the
   inner IUnknown keeps its own identity and count, and the interfaces obtained from it hand
   references and queries on to the outer object. */
static void check_aggregation(void)
{
    begin_group("aggregation");
    IClassFactory* factory = get_factory();
    if (!factory) {
        fail("class object", "not available");
        return;
    }
    /* Lives on the stack with one reference of our own. Its Release frees nothing, so the count
       may be read at any time. */
    Outer outer = {g_outerSlots, 1, 0, NULL};
    void* refused = (void*)1;
    check_hr("an outer object asking for IDispatch", "CreateInstance",
             IClassFactory_CreateInstance(factory, (IUnknown*)&outer, &kIID_IDispatch, &refused), CLASS_E_NOAGGREGATION);
    check_true("an outer object asking for IDispatch", "*ppv not null after the refusal", refused == NULL);

    HRESULT hr = IClassFactory_CreateInstance(factory, (IUnknown*)&outer, &kIID_IUnknown, (void**)&outer.inner);
    IClassFactory_Release(factory);
    check_hr("an outer object asking for IUnknown", "CreateInstance", hr, S_OK);
    if (FAILED(hr) || !outer.inner)
        return;
    /* An inner IUnknown equal to the outer object would leave no way to control the server's
       lifetime. */
    check_true("inner IUnknown", "is the outer object", outer.inner != (IUnknown*)&outer);
    IUnknown* self = NULL;
    IUnknown_QueryInterface(outer.inner, &kIID_IUnknown, (void**)&self);
    check_true("inner IUnknown", "does not answer IUnknown with itself", self == outer.inner);
    if (self)
        IUnknown_Release(self);
    void* table = (void*)1;
    check_hr("inner IUnknown", "QueryInterface for ITavCustTableReplay",
             IUnknown_QueryInterface(outer.inner, &kIID_ITavCustTableReplay, &table), E_NOINTERFACE);

    /* The baseline for the next steps: the query, an AddRef and a Release on the record pointer
       must move the outer count to +1, +2 and back to +1. */
    LONG before = outer.refs;
    IUnknown* record = NULL;
    check_hr("inner IUnknown", "QueryInterface for ITavCustomRecord",
             IUnknown_QueryInterface(outer.inner, &kIID_ITavCustomRecord, (void**)&record), S_OK);
    if (!record)
        return;
    check_long("ITavCustomRecord of the aggregate", "outer references after the query", outer.refs, before + 1);
    IUnknown_AddRef(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after its AddRef", outer.refs, before + 2);
    IUnknown_Release(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after its Release", outer.refs, before + 1);

    /* The record pointer must pass the query to the outer object, which raises its counter by one.
       The outer object then asks the inner IUnknown, and that leads to the replay pointer. */
    int queries = outer.queries;
    IUnknown* replay = NULL;
    IUnknown_QueryInterface(record, &kIID_ITavCustomReplay, (void**)&replay);
    check_long("ITavCustomRecord of the aggregate", "queries that reached the outer object", outer.queries,
               queries + 1);
    check_true("ITavCustomRecord of the aggregate", "no ITavCustomReplay through the outer object", replay != NULL);
    if (replay)
        IUnknown_Release(replay);
    IUnknown_Release(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after all releases", outer.refs, before);
    /* With the other references returned, this Release must end the server object. It has to
       happen while the outer object still exists, since the server knows its address. */
    check_long("inner IUnknown", "the last Release's count", (long)IUnknown_Release(outer.inner), 0);
}

/* ---------------------------------------------------------------------------------------------
 * Calls: a member called through its slot with a fake host attached, and what reached the host
 * and the grid.
 * ------------------------------------------------------------------------------------------- */
typedef enum { A_NONE, A_EMPTY, A_I4, A_R8, A_STR, A_REF } ArgKind; /* A_NONE: a null VARIANT* */

typedef struct {
    ArgKind kind;
    /* The value for A_I4, A_R8 and A_REF. For calls that take a point or write cell text,
       call_member also reads it directly as a coordinate or an index. */
    long n;
    const wchar_t* s;
} Arg;

#define NONE_ {A_NONE, 0, NULL}
#define EMPTY_ {A_EMPTY, 0, NULL}
#define I4_(n) {A_I4, (n), NULL}
#define R8_(n) {A_R8, (n), NULL}
#define STR_(s) {A_STR, 0, (s)}
#define REF_(n) {A_REF, (n), NULL}

typedef struct {
    /* The argument itself. For A_REF it holds the address of target next to it, so the structure
       must stay where it is until the call is over. */
    VARIANT v;
    VARIANT target;
} ArgValue;

/* Builds the argument in the caller's structure and answers its address, or NULL for A_NONE. Both
   VARIANTs are initialised in any case, so arg_clear may be called whatever the kind. */
static VARIANT* arg_value(const Arg* arg, ArgValue* value)
{
    VariantInit(&value->v);
    VariantInit(&value->target);
    switch (arg->kind) {
    case A_NONE: return NULL;
    case A_EMPTY: break;
    case A_I4: V_VT(&value->v) = VT_I4; V_I4(&value->v) = arg->n; break;
    case A_R8: V_VT(&value->v) = VT_R8; V_R8(&value->v) = arg->n; break;
    case A_STR: V_VT(&value->v) = VT_BSTR; V_BSTR(&value->v) = SysAllocString(arg->s); break;
    case A_REF:
        V_VT(&value->target) = VT_I4;
        V_I4(&value->target) = arg->n;
        V_VT(&value->v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&value->v) = &value->target;
        break;
    }
    return &value->v;
}

static void arg_clear(ArgValue* value)
{
    /* Clearing a VARIANT that holds a reference does not touch what it refers to, hence the second
       call for target. */
    VariantClear(&value->v);
    VariantClear(&value->target);
}

enum {
    /* Bits that can be combined. host_reset acts on three of them; SETUP_UNATTACHED and
       SETUP_DETACHED are left to run_call_rows. */
    SETUP_UNATTACHED = 1,  /* the row attaches the host itself */
    SETUP_DETACHED = 2,    /* SetHost(NULL) after the attach */
    SETUP_CLICK_FAILS = 4, /* the host input service refuses the mouse input */
    SETUP_TYPING = 8,      /* the host's "ReplaySetCellDataWithType" is 1 */
    SETUP_ACTIVE_9_9 = 16, /* the grid's active cell is (9, 9) */
};

/* a and b are the first and second VARIANT arguments (for ClickAt the point's x and y); n is
 * iButton, the notify flag, the button code or the step id; n2 the flags of a recorded step. */
typedef struct {
    const char* label;
    const char* member;
    /* a and b go in by value or by address as the member's signature asks. data is the recorded
       cell text, passed by address, with NONE_ for a null pointer. */
    Arg a, b, data;
    long n, n2;
    const wchar_t* text;
    unsigned setup;
    HRESULT hr;
    /* Patterns such as $P(3,2) are allowed here and in out; expand replaces them by screen
       coordinates. */
    const char* log; /* what reached the host and the grid, in order */
    /* For the members that write cell text, this is the text found in the grid model afterwards
       and not something the call returned. */
    const char* out; /* the returned values; NULL: none */
} CallRow;

static const char kGetSetting[] = "GetSetting(Packages\\StdPackage\\Settings,ReplaySetCellDataWithType)";

/* The first row keeps the log entry that attaching makes, because the call itself attaches. The
   last one shows a detached server through RowCount, which must answer E_POINTER without reaching
   the host. */
static const CallRow kSupportCalls[] = {
    {"SetHost attaches and reads the setting", "SetHost", NONE_, NONE_, NONE_, 0, 0, NULL, SETUP_UNATTACHED, S_OK,
     kGetSetting, NULL},
    {"QueryCapability", "QueryCapability", NONE_, NONE_, NONE_, 0, 0, NULL, 0, S_OK, "", "1"},
    {"SetHost(NULL) detaches", "RowCount", NONE_, NONE_, NONE_, 0, 0, NULL, SETUP_DETACHED, E_POINTER, "", NULL},
};

/* The rows pin down the order of effects: BeforeReplay first, the report last. They also fix the
   button codes: iButton 0 reaches the host as 0, while 1 and 2 both reach it as 2. */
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

/* The hooks do the inner work without the framing calls, so BeforeReplay appears just in the
   PrepareReplay row whose flag is TRUE, and no ReportReplay appears. ClickAt passes its button
   code on unchanged. */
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

static void host_reset(unsigned setup)
{
    /* First, because the active cell set on the next lines would otherwise be overwritten. */
    grid_reset();
    if (setup & SETUP_ACTIVE_9_9)
        g_grid.row = g_grid.col = 9;
    g_hostState.window = g_gridWindow;
    g_hostState.clickResult = (setup & SETUP_CLICK_FAILS) ? E_FAIL : S_OK;
    g_hostState.setting = (setup & SETUP_TYPING) ? 1 : -1;
    /* Cleared along with the services' counts, so that a reference one row leaves behind is not
       reported again for the next. */
    g_host.refs = 0;
    for (int i = 0; i < COUNT(kServices); ++i)
        kServices[i]->refs = 0;
    g_log[0] = 0;
}

/* The server keeps no reference on the host pointer and none on a service beyond one call. */
static void check_references(const char* row)
{
    /* Run after the call and before the server is released: a reference that goes away only with
       the server object counts as kept. */
    if (g_host.refs != 0)
        fail(row, "the server holds %ld references on the host object", (long)g_host.refs);
    for (int i = 0; i < COUNT(kServices); ++i)
        if (kServices[i]->refs != 0)
            fail(row, "%ld references on %s left after the call", (long)kServices[i]->refs, kServices[i]->name);
}

/* Goes through the slot like any other member, so it leaves a skew in g_stackSkew, which
   attach_body reads. */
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
    long skew;
    char out[256];
} CallContext;

/* Runs under run_guarded: it turns the row into arguments, makes the one call its signature
   selects and describes in out what came back. Code after the call is skipped when the call raises
   an exception. */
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
    /* Remains when the signature has no call here, so that a row naming such a member fails on its
       result. */
    HRESULT hr = E_UNEXPECTED;
    ArgValue a, b, d;
    VARIANT* pa = arg_value(&row->a, &a);
    VARIANT* pb = arg_value(&row->b, &b);
    VARIANT* pd = arg_value(&row->data, &d);
    VARIANT empty;
    VariantInit(&empty);
    /* By-value arguments are shallow copies: the callee may read them, not clear or keep them. */
    VARIANT va = pa ? *pa : empty, vb = pb ? *pb : empty;
    /* Owned by this function and freed at the end. The callee must copy the string if it wants to
       keep it. */
    BSTR bstr = row->text ? SysAllocString(row->text) : NULL;
    out[0] = 0;
    g_stackSkew = 0;

    switch (m->sig) {
    case SIG_SET_HOST: CALL_SLOT(hr, FnSetHost, self, slot, &g_host); break;
    case SIG_QUERY_CAPABILITY: {
        /* Results start at -7, which no row expects, so a member that succeeds without writing its
           result is noticed. */
        BOOL answer = -7;
        CALL_SLOT(hr, FnQueryCapability, self, slot, &answer);
        snprintf(out, size, "%d", answer);
        break;
    }
    case SIG_CELL_BUTTON: CALL_SLOT(hr, FnCellButton, self, slot, va, vb, (INT)row->n); break;
    case SIG_INDEX_BUTTON: CALL_SLOT(hr, FnIndexButton, self, slot, va, (INT)row->n); break;
    case SIG_CELL_TEXT:
        CALL_SLOT(hr, FnCellText, self, slot, va, vb, bstr);
        /* Reads the cell from the grid model and not from the server, so it shows whether the text
           arrived in the right cell. */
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
        CALL_SLOT(hr, HookClickPoint, self, slot, va, vb, &pt);
        snprintf(out, size, "%ld,%ld", pt.x, pt.y);
        break;
    }
    case HOOK_CELL: CALL_SLOT(hr, HookCell, self, slot, va, vb); break;
    case HOOK_CELL_TEXT:
        CALL_SLOT(hr, HookCellText, self, slot, va, vb, bstr);
        snprintf(out, size, "%s", grid_text(row->a.n, row->b.n, text, sizeof(text)));
        break;
    case HOOK_CELL_TEXT_OUT: {
        BSTR result = NULL;
        CALL_SLOT(hr, HookCellTextOut, self, slot, va, vb, &result);
        snprintf(out, size, "%s", narrow(result, text, sizeof(text)));
        SysFreeString(result);
        break;
    }
    case HOOK_COUNT: {
        long result = -7;
        CALL_SLOT(hr, HookCount, self, slot, &result);
        snprintf(out, size, "%ld", result);
        break;
    }
    case HOOK_INDEX:
        /* The index is changed in place, so the argument afterwards is the result. A row for this
           signature needs a real first argument, not NONE_. */
        CALL_SLOT(hr, HookIndex, self, slot, pa);
        variant_text(pa, out, size);
        break;
    case HOOK_PREPARE: {
        char tb[64];
        CALL_SLOT(hr, HookPrepare, self, slot, pa, pb, (BOOL)row->n);
        variant_text(pa, out, size);
        variant_text(pb, tb, sizeof(tb));
        /* Both changed indices in one text, such as "I4 3|I4 2". */
        append(out, size, "|%s", tb);
        break;
    }
    case HOOK_CLICK: {
        /* The point comes straight from the numbers of a and b; the VARIANTs made from them are
           not used. */
        POINT pt = {row->a.n, row->b.n};
        CALL_SLOT(hr, HookClick, self, slot, &pt, row->n);
        break;
    }
    /* Cell indices go by value but the cell text by address, so pd may be null when the row says
       NONE_. */
    case HOOK_RECORD_STEP: CALL_SLOT(hr, HookRecordStep, self, slot, bstr, va, vb, pd, row->n2); break;
    case HOOK_RECORD_STEP_BY_ID: CALL_SLOT(hr, HookRecordStepById, self, slot, (int)row->n, va, vb, pd, row->n2); break;
    case SIG_DISPATCH:
    case SIG_PROCESS_MESSAGE: break;
    }
    call->hr = hr;
    call->skew = g_stackSkew;
    SysFreeString(bstr);
    arg_clear(&a);
    arg_clear(&b);
    arg_clear(&d);
}

static void check_call(const char* label, const char* what, int slot, DWORD exception, long skew)
{
    /* An exception is reported alone, since no skew was stored after it. On x86 a positive skew
       means that the callee popped more than was pushed. */
    if (exception)
        fail(label, "%s (slot %d) raised exception 0x%08lX", what, slot, (unsigned long)exception);
    else if (skew)
        fail(label, "%s (slot %d) popped %ld bytes %s than its arguments take", what, slot, skew < 0 ? -skew : skew,
             skew > 0 ? "more" : "fewer");
}

typedef struct {
    Server* server;
    void* host;
    long skew;
} AttachContext;

static void attach_body(void* context)
{
    AttachContext* attach = (AttachContext*)context;
    g_stackSkew = 0;
    /* The returned code is left aside here; the row "SetHost attaches and reads the setting"
       checks it. */
    set_host(attach->server, attach->host);
    attach->skew = g_stackSkew;
}

/* SetHost through its slot, as every row's preparation; a failure is the row's. */
static int attach(Server* server, void* host, const char* label)
{
    /* Answers 1 when the call came back with the stack in order. Otherwise the row is given up, as
       its own result would say nothing more. */
    const MemberRow* member = find_member("SetHost");
    AttachContext context = {server, host, 0};
    DWORD exception = run_guarded(attach_body, &context);
    check_call(label, member->name, member->slot, exception, context.skew);
    return !exception && !context.skew;
}

/* Each row gets a new server object and a fresh host, so no row depends on the one before. The
   order is create, reset, attach, empty the log, call, compare, release. */
static void run_call_rows(const char* group, const CallRow* rows, int count)
{
    begin_group(group);
    for (int i = 0; i < count; ++i) {
        const CallRow* row = &rows[i];
        Server server;
        if (!server_create(&server)) {
            fail(row->label, "no server object");
            server_release(&server);
            continue;
        }
        host_reset(row->setup);
        /* Taken ahead of the attach, so that tally_member compares against the count from before
           anything of this row ran. */
        int before = g_group->failures;
        if ((!(row->setup & SETUP_UNATTACHED) && !attach(&server, &g_host, row->label)) ||
            ((row->setup & SETUP_DETACHED) && !attach(&server, NULL, row->label))) {
            server_release(&server);
            continue;
        }
        /* Drops the GetSetting entry that attaching leaves, so the rows describe the call alone. */
        g_log[0] = 0;

        CallContext call;
        memset(&call, 0, sizeof(call));
        call.row = row;
        call.member = find_member(row->member);
        call.self = face_of(&server, call.member->iface);
        DWORD exception = run_guarded(call_member, &call);
        check_call(row->label, call.member->name, call.member->slot, exception, call.skew);
        if (!exception) {
            char want[512];
            check_hr(row->label, call.member->name, call.hr, row->hr);
            /* Expanded after the call on purpose: a member may have scrolled the grid, and
               click_point works from the scroll position as it is now. */
            expand(row->log, want, sizeof(want));
            check_text(row->label, "what reached the host", g_log, want);
            if (row->out) {
                expand(row->out, want, sizeof(want));
                check_text(row->label, "the value returned", call.out, want);
            }
            check_references(row->label);
        }
        tally_member(call.member, before, g_group->failures);
        server_release(&server);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Recording: window messages through ITavCustomRecord::ProcessMessage.
 * ------------------------------------------------------------------------------------------- */
typedef enum { W_GRID, W_OTHER, W_PANE, W_EDITOR, W_NULL } WindowKind;

typedef struct {
    /* The index into the windows array of record_messages, so the order of WindowKind and of that
       array must agree. */
    WindowKind window;
    UINT message;
    long row, col;       /* the point of a mouse message: a cell, a heading (0), no cell (-1) */
    /* Plays the part of the grid's own reaction to a key: the cell becomes active between the key
       going down and coming up. */
    long moveRow, moveCol; /* the grid's active cell before the message, when not 0 */
    HRESULT hr;
    int status;
} MessageRow;

typedef struct {
    const char* label;
    int count;
    MessageRow messages[4];
    const char* log;
} RecordRow;

enum { HANDLED = 0, DEFAULT_ = 1, CONTINUE_ = 3 }; /* tagTavRecordMsgStatus */

/* One row is one sequence sent to a single server object, since a click is recognised from several
   messages. The log covers the whole sequence: one TwipsToRC for a click of two messages means
   that the cell is looked up once. */
static const RecordRow kRecordRows[] = {
    {"click on cell (3, 2)", 2,
     {{W_GRID, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectCell,[3,2],1)"},
    {"double click on cell (3, 2)", 4,
     {{W_GRID, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONDBLCLK, 3, 2, 0, 0, S_OK, HANDLED},
      {W_GRID, WM_LBUTTONUP, 3, 2, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectCell,[3,2],1); TwipsToRC; RecordOperation(ActivateCell,[3,2],5)"},
    {"click on the heading of row 7", 2,
     {{W_GRID, WM_LBUTTONDOWN, 7, 0, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 7, 0, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectRow,[7],1)"},
    {"click on the heading of column 4", 2,
     {{W_GRID, WM_LBUTTONDOWN, 0, 4, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, 0, 4, 0, 0, S_OK, HANDLED}},
     "TwipsToRC; RecordOperation(SelectColumn,[4],1)"},
    {"click outside every cell", 2,
     {{W_GRID, WM_LBUTTONDOWN, -1, -1, 0, 0, S_OK, HANDLED}, {W_GRID, WM_LBUTTONUP, -1, -1, 0, 0, S_OK, DEFAULT_}},
     "TwipsToRC"},
    {"arrow key from (1, 1) to (3, 2)", 2,
     {{W_GRID, WM_KEYDOWN, 0, 0, 0, 0, S_OK, HANDLED}, {W_GRID, WM_KEYUP, 0, 0, 3, 2, S_OK, HANDLED}},
     "RecordOperation(SelectCell,[3,2],0)"},
    {"edit in the in-cell editor, then the focus goes", 2,
     {{W_EDITOR, WM_KEYDOWN, 0, 0, 0, 0, S_OK, HANDLED}, {W_EDITOR, WM_KILLFOCUS, 0, 0, 0, 0, S_OK, HANDLED}},
     "RecordOperation(SetCellData,[1,1,A1],0)"},
    {"click on another window", 1, {{W_OTHER, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, CONTINUE_}}, ""},
    {"click on a child window that is no editor", 1, {{W_PANE, WM_LBUTTONDOWN, 3, 2, 0, 0, S_OK, CONTINUE_}}, ""},
    {"a null window", 1, {{W_NULL, WM_LBUTTONDOWN, 3, 2, 0, 0, E_FAIL, HANDLED}}, ""},
};

typedef struct {
    const RecordRow* row;
    void* self;
    int slot;
    /* The number of the current message, kept in the context and not in a local variable, so it
       remains known after an exception. */
    int at;
    HRESULT hr[4];
    int status[4];
    long skew;
} RecordContext;

/* Sends the row's messages one after another under a single guard and stores each answer;
   comparing them is left to run_record_rows. */
static void record_messages(void* context)
{
    RecordContext* record = (RecordContext*)context;
    for (record->at = 0; record->at < record->row->count; ++record->at) {
        const MessageRow* m = &record->row->messages[record->at];
        HWND windows[] = {g_gridWindow, g_otherWindow, g_paneWindow, g_editorWindow, NULL};
        /* Only mouse messages carry a position. Other messages get 0, and their row and col in the
           table mean nothing. */
        LPARAM lParam = m->message >= WM_MOUSEFIRST && m->message <= WM_MOUSELAST ? message_point(m->row, m->col) : 0;
        if (m->moveRow) {
            g_grid.row = m->moveRow;
            g_grid.col = m->moveCol;
        }
        int status = -7;
        HRESULT hr;
        /* A window handle has 32 significant bits on 64-bit Windows too, so passing it as a long
           loses nothing. */
        CALL_SLOT(hr, FnProcessMessage, record->self, record->slot, (long)(LONG_PTR)windows[m->window], m->message,
                  (UINT_PTR)0, lParam, &status);
        record->hr[record->at] = hr;
        record->status[record->at] = status;
        /* Stops at the first disturbed stack. The remaining answers stay 0, and run_record_rows
           does not compare any of them in that case. */
        if (g_stackSkew) {
            record->skew = g_stackSkew;
            return;
        }
    }
}

static void run_record_rows(void)
{
    begin_group("ITavCustomRecord slots");
    const MemberRow* member = find_member("ProcessMessage");
    for (int i = 0; i < COUNT(kRecordRows); ++i) {
        const RecordRow* row = &kRecordRows[i];
        Server server;
        if (!server_create(&server)) {
            fail(row->label, "no server object");
            server_release(&server);
            continue;
        }
        host_reset(0);
        int before = g_group->failures;
        if (!attach(&server, &g_host, row->label)) {
            server_release(&server);
            continue;
        }
        g_log[0] = 0;
        RecordContext record;
        memset(&record, 0, sizeof(record));
        record.row = row;
        record.self = face_of(&server, member->iface);
        record.slot = member->slot;
        DWORD exception = run_guarded(record_messages, &record);
        check_call(row->label, member->name, member->slot, exception, record.skew);
        if (!exception && !record.skew) {
            /* The messages are numbered from 1 in the failure lines, to match reading the row from
               left to right. */
            for (int k = 0; k < row->count; ++k) {
                char what[64];
                snprintf(what, sizeof(what), "message %d: ProcessMessage", k + 1);
                check_hr(row->label, what, record.hr[k], row->messages[k].hr);
                snprintf(what, sizeof(what), "message %d: the status", k + 1);
                check_long(row->label, what, record.status[k], row->messages[k].status);
            }
            check_text(row->label, "what reached the host", g_log, row->log);
            check_references(row->label);
        }
        tally_member(member, before, g_group->failures);
        server_release(&server);
    }
}

/* ---------------------------------------------------------------------------------------------
 * IDispatch on the replay interface (slots 3 to 6), served from the type library.
 * ------------------------------------------------------------------------------------------- */
typedef struct {
    const char* label;
    DISPID dispid;
    WORD flags;
    int argCount;
    Arg args[2]; /* in the member's order */
    HRESULT hr;
    /* As variant_text writes it, so the type is part of the expectation: RowCount must be an I4
       and ColumnCount an I2. */
    const char* result;
    const char* log;
} DispatchRow;

/* The first row leaves out iButton; the default from the type library must fill it in, so the
   click arrives with code 0. Writing RowCount must fail, as the library describes it for reading
   only. */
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

/* Packs the row's arguments the way IDispatch wants them and calls Invoke through its slot. */
static void dispatch_invoke(void* context)
{
    DispatchContext* call = (DispatchContext*)context;
    const DispatchRow* row = call->row;
    ArgValue values[2];
    VARIANT args[2];
    for (int k = 0; k < row->argCount; ++k) {
        arg_value(&row->args[k], &values[k]);
        /* For SelectRow(8, 1) this puts 8 in args[1] and 1 in args[0]. The elements are shallow
           copies, so the strings stay with values and are freed once, by arg_clear. */
        args[row->argCount - 1 - k] = values[k].v; /* dispatch order: last argument first */
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {args, NULL, (UINT)row->argCount, 0};
    /* A property write names its value with DISPID_PROPERTYPUT. Without that the call would be
       malformed and its refusal would prove nothing. */
    if (row->flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception;
    /* Zeroed so that the strings below are null unless Invoke fills them; SysFreeString accepts
       null. */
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
    /* Input of dispatch_lookup only; dispatch_type_info leaves it alone and fills count and guid
       instead. */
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
    /* Shows up as the dispid when the lookup succeeds without storing one. */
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
    /* The second call overwrites g_stackSkew, so the first one's value is saved. The first that is
       not 0 is reported. */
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
            /* Copied out, because the attributes belong to the type information and are gone after
               the release. */
            call->guid = attr->guid;
            ITypeInfo_ReleaseTypeAttr(info, attr);
        }
        ITypeInfo_Release(info);
    }
}

/* One server object serves the whole group. The lookups do not touch the host, and host_reset
   restores host and grid before each Invoke row while the server stays attached. */
static void run_dispatch_rows(void)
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
    int before = g_group->failures;
    DWORD exception = run_guarded(dispatch_type_info, &lookup);
    check_call("type information", "GetTypeInfoCount/GetTypeInfo", typeInfoCount->slot, exception, lookup.skew);
    if (!exception) {
        char text[64];
        check_long("type information", "GetTypeInfoCount", (long)lookup.count, 1);
        check_hr("type information", "GetTypeInfo(0)", lookup.hr, S_OK);
        if (!IsEqualGUID(&lookup.guid, &kIID_ITavCustTableReplay))
            fail("type information", "GetTypeInfo(0) describes %s", guid_text(&lookup.guid, text, sizeof(text)));
    }
    /* Both slots were called under one guard, so a failure is counted for both. */
    tally_member(typeInfoCount, before, g_group->failures);
    tally_member(find_member("GetTypeInfo"), before, g_group->failures);

    /* Asks for the twelve members of slots 7 to 18 by name. Each must give the dispid that
       check_member later finds as the memid in the type library. */
    for (int i = 0; i < COUNT(kMembers); ++i) {
        const MemberRow* m = &kMembers[i];
        if (!m->described || strcmp(m->iface, "ITavCustTableReplay") != 0)
            continue;
        wchar_t name[64];
        MultiByteToWideChar(CP_UTF8, 0, m->name, -1, name, COUNT(name));
        lookup.name = name;
        before = g_group->failures;
        exception = run_guarded(dispatch_lookup, &lookup);
        check_call(m->name, "GetIDsOfNames", getIDsOfNames->slot, exception, lookup.skew);
        if (!exception) {
            check_hr(m->name, "GetIDsOfNames", lookup.hr, S_OK);
            check_long(m->name, "dispid", lookup.dispid, m->dispid);
        }
        tally_member(getIDsOfNames, before, g_group->failures);
    }
    /* Members that exist in the function table, or on another interface, but must stay unknown to
       a caller that works by name. */
    for (int i = 0; i < COUNT(kUndescribedNames); ++i) {
        char label[64];
        lookup.name = kUndescribedNames[i];
        narrow(lookup.name, label, sizeof(label));
        before = g_group->failures;
        exception = run_guarded(dispatch_lookup, &lookup);
        check_call(label, "GetIDsOfNames", getIDsOfNames->slot, exception, lookup.skew);
        if (!exception)
            check_hr(label, "GetIDsOfNames", lookup.hr, DISP_E_UNKNOWNNAME);
        tally_member(getIDsOfNames, before, g_group->failures);
    }

    for (int i = 0; i < COUNT(kDispatchRows); ++i) {
        const DispatchRow* row = &kDispatchRows[i];
        host_reset(0);
        DispatchContext call;
        memset(&call, 0, sizeof(call));
        call.self = self;
        call.row = row;
        before = g_group->failures;
        exception = run_guarded(dispatch_invoke, &call);
        check_call(row->label, "Invoke", invoke->slot, exception, call.skew);
        if (!exception) {
            char want[512];
            check_hr(row->label, "Invoke", call.hr, row->hr);
            check_text(row->label, "the result", call.result, row->result);
            expand(row->log, want, sizeof(want));
            check_text(row->label, "what reached the host", g_log, want);
            check_references(row->label);
        }
        tally_member(invoke, before, g_group->failures);
    }
    server_release(&server);
}

/* ---------------------------------------------------------------------------------------------
 * The type library, as LoadTypeLibEx reads it from the DLL.
 * ------------------------------------------------------------------------------------------- */
#define DUAL_FLAGS (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)
/* A dual interface's dispatch half is dual and dispatchable; OLE automation is its interface half's. */
#define DISPATCH_HALF_FLAGS (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)

typedef struct {
    const char* name;
    TYPEKIND kind; /* as the library hands it out by index: a dual interface as its dispatch half */
    const GUID* guid; /* NULL: none given */
    /* Flags that must be present and flags that must be absent. Others may be either way, so the
       rows commit themselves only where a host could notice. */
    WORD flagsSet, flagsClear; /* of the description by index */
    WORD interfaceFlags;       /* of the interface half */
    const char* help;
    const char* base;        /* the interface it derives from */
    const GUID* baseLibrary; /* the library that describes the base */
    /* Example: ITavCustTableReplay has 7 slots of IDispatch and 12 of its own, 19 in all, which
       makes 76 bytes in a 32-bit library and 152 in a 64-bit one. The slots after that are not
       described and do not count. */
    int vtableSlots;         /* of the interface half: its cbSizeVft in pointers */
    VARTYPE alias;
} TypeRow;

/* The message parameters' aliases are the integers of a pointer's size: 32 bits in a 32-bit
   library, 64 bits in a 64-bit one, as the Windows SDK declares them. */
#if defined(_WIN64)
#define POINTER_SIZED_UNSIGNED VT_UI8
#define POINTER_SIZED_SIGNED VT_I8
#else
#define POINTER_SIZED_UNSIGNED VT_UI4
#define POINTER_SIZED_SIGNED VT_I4
#endif

/* The position of a row is the index at which the library must hand out the description;
   check_type_library reports a different place as a failure of its own. */
static const TypeRow kTypes[] = {
    {"Quorlin", TKIND_COCLASS, &kCLSID_Quorlin, TYPEFLAG_FCANCREATE, 0, 0, "Vantrel support for Formula 1 grid", NULL, NULL,
     0, 0},
    {"ITavCustTableReplay", TKIND_DISPATCH, &kIID_ITavCustTableReplay, DISPATCH_HALF_FLAGS, 0, DUAL_FLAGS,
     "Custom replay support for table objects", "ITavCustomReplay", &kLIBID_QUORLINLib, 19, 0},
    {"ITavCustomReplay", TKIND_DISPATCH, &kIID_ITavCustomReplay, DISPATCH_HALF_FLAGS, 0, DUAL_FLAGS,
     "Custom replay support", "IDispatch",
     &kLIBID_stdole2, 7, 0},
    {"ITavCustomRecord", TKIND_INTERFACE, &kIID_ITavCustomRecord, 0, DUAL_FLAGS, 0, "Custom record support", "IUnknown",
     &kLIBID_stdole2, 4, 0},
    {"UINT_PTR", TKIND_ALIAS, NULL, 0, 0, 0, "", NULL, NULL, 0, POINTER_SIZED_UNSIGNED},
    {"LONG_PTR", TKIND_ALIAS, NULL, 0, 0, 0, "", NULL, NULL, 0, POINTER_SIZED_SIGNED},
    {"tagTavRecordMsgStatus", TKIND_ENUM, NULL, 0, 0, 0, "", NULL, NULL, 0, 0},
};

typedef struct {
    const char* name;
    long value;
} EnumRow;

/* The constants' order is checked as well as their values, since check_enum pairs them by index. */
static const EnumRow kStatusValues[] = {
    {"TAV_REC_MSG_HANDLED", 0},
    {"TAV_REC_MSG_DEFAULT", 1},
    {"TAV_REC_MSG_AS_OBJECT", 2},
    {"TAV_REC_MSG_CONTINUE", 3},
};

typedef struct {
    const char* name;
    int flags;
} ImplementedRow;

/* In the coclass's order, the default interface first. These are the interfaces the library
   declares; which ones the object hands out is checked separately with kInterfaceMap. */
static const ImplementedRow kImplemented[] = {
    {"ITavCustTableReplay", IMPLTYPEFLAG_FDEFAULT},
    {"ITavCustomRecord", 0},
};

/* A 64-bit build's type library is for 64-bit Windows, and registers under "win64". */
#if defined(_WIN64)
#define LIBRARY_SYSKIND SYS_WIN64
#define LIBRARY_PLATFORM_KEY L"win64"
#else
#define LIBRARY_SYSKIND SYS_WIN32
#define LIBRARY_PLATFORM_KEY L"win32"
#endif

static void doc_of(ITypeInfo* info, MEMBERID member, char* name, char* help, int size)
{
    /* Gives the name and help text of a member, or of the type itself for MEMBERID_NIL. One size
       serves for both buffers, so neither may be smaller; a text that does not fit comes back
       empty. */
    BSTR n = NULL, h = NULL;
    name[0] = help[0] = 0;
    if (SUCCEEDED(ITypeInfo_GetDocumentation(info, member, &n, &h, NULL, NULL))) {
        if (n)
            narrow(n, name, size);
        if (h)
            narrow(h, help, size);
    }
    SysFreeString(n);
    SysFreeString(h);
}

static ITypeInfo* referenced(ITypeInfo* info, HREFTYPE ref)
{
    /* The description behind a reference, as a new reference the caller releases, or NULL when it
       cannot be resolved. */
    ITypeInfo* other = NULL;
    return SUCCEEDED(ITypeInfo_GetRefTypeInfo(info, ref, &other)) ? other : NULL;
}

/* The interface half of a dual interface, the interface itself otherwise (a new reference). */
static ITypeInfo* interface_half(ITypeInfo* info)
{
    HREFTYPE ref;
    TYPEATTR* attr = NULL;
    TYPEKIND kind = TKIND_MAX;
    if (SUCCEEDED(ITypeInfo_GetTypeAttr(info, &attr))) {
        kind = attr->typekind;
        ITypeInfo_ReleaseTypeAttr(info, attr);
    }
    /* Index -1 is the documented way from the dispatch half of a dual interface to its interface
       half. That half carries the slot offsets, while the dispatch half describes members for
       calls through Invoke. */
    if (kind == TKIND_DISPATCH && SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(info, -1, &ref)))
        return referenced(info, ref);
    /* Adds a reference so that the caller can release the result in the same way in both cases. */
    ITypeInfo_AddRef(info);
    return info;
}

static void type_text(ITypeInfo* info, const TYPEDESC* type, char* out, size_t size)
{
    char name[128], help[128];
    if (type->vt == VT_PTR) {
        snprintf(out, size, "pointer to ");
        /* Goes one level down per pointer, so a BSTR* becomes "pointer to vt 8" and the status
           parameter "pointer to tagTavRecordMsgStatus". */
        type_text(info, type->lptdesc, out + strlen(out), size - strlen(out));
    } else if (type->vt == VT_USERDEFINED) {
        ITypeInfo* user = referenced(info, type->hreftype);
        if (user) {
            doc_of(user, MEMBERID_NIL, name, help, sizeof(name));
            ITypeInfo_Release(user);
        } else {
            snprintf(name, sizeof(name), "?");
        }
        snprintf(out, size, "%s", name);
    } else {
        snprintf(out, size, "vt %d", type->vt);
    }
}

static void expected_type_text(const ParamRow* p, char* out, size_t size)
{
    /* Must use the same wording as type_text, because the two texts are compared. It handles one
       pointer level, which is what ParamRow can express. */
    if (p->vt == VT_PTR && p->pointee == VT_USERDEFINED)
        snprintf(out, size, "pointer to %s", p->user);
    else if (p->vt == VT_PTR)
        snprintf(out, size, "pointer to vt %d", p->pointee);
    else if (p->vt == VT_USERDEFINED)
        snprintf(out, size, "%s", p->user);
    else
        snprintf(out, size, "vt %d", p->vt);
}

static void check_member(ITypeInfo* half, int index, const MemberRow* m)
{
    /* Compares one function of the interface half with its table row. The index is the function's
       position in the library and the slot comes from oVft, so order and placement are checked
       apart. */
    FUNCDESC* func = NULL;
    char label[96], got[160], want[160], help[160];
    snprintf(label, sizeof(label), "%s.%s", m->iface, m->name);
    if (FAILED(ITypeInfo_GetFuncDesc(half, index, &func))) {
        fail(label, "no function at index %d", index);
        return;
    }
    BSTR names[8] = {0};
    UINT nameCount = 0;
    /* names[0] is the function's name and the parameters follow it, so parameter k has its name at
       k + 1. Each string is ours to free. */
    ITypeInfo_GetNames(half, func->memid, names, COUNT(names), &nameCount);
    check_text(label, "name", narrow(nameCount ? names[0] : NULL, got, sizeof(got)), m->name);
    check_long(label, "oVft", func->oVft, (long)(m->slot * sizeof(void*)));
    check_long(label, "memid", func->memid, m->dispid);
    check_long(label, "invoke kind", func->invkind, m->invkind);
    check_long(label, "function kind", func->funckind, FUNC_PUREVIRTUAL);
    check_long(label, "calling convention", func->callconv, CC_STDCALL);
    /* The interface half shows the real signature: the return type is HRESULT, and a returned
       value appears as the last parameter with the retval flag. */
    check_long(label, "return type", func->elemdescFunc.tdesc.vt, VT_HRESULT);
    doc_of(half, func->memid, got, help, sizeof(got));
    check_text(label, "help string", help, m->help ? m->help : "");
    check_long(label, "parameter count", func->cParams, m->paramCount);
    /* Bounded by both counts, so that a wrong number of parameters, reported just above, does not
       lead past either array. */
    for (int k = 0; k < func->cParams && k < m->paramCount; ++k) {
        const ParamRow* p = &m->params[k];
        const ELEMDESC* e = &func->lprgelemdescParam[k];
        char plabel[128];
        snprintf(plabel, sizeof(plabel), "%s parameter %d", label, k + 1);
        check_text(plabel, "name", (UINT)(k + 1) < nameCount ? narrow(names[k + 1], got, sizeof(got)) : "", p->name);
        type_text(half, &e->tdesc, got, sizeof(got));
        expected_type_text(p, want, sizeof(want));
        check_text(plabel, "type", got, want);
        if (e->paramdesc.wParamFlags != p->flags)
            fail(plabel, "parameter flags 0x%X, expected 0x%X", e->paramdesc.wParamFlags, p->flags);
        /* Looked at only when the flag is both expected and found, since pparamdescex is
           meaningful only with the flag. A missing flag has been reported already. */
        if ((p->flags & PARAMFLAG_FHASDEFAULT) && (e->paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)) {
            /* A 32-bit integer 0; INT is one as much as long is. */
            const VARIANT* value = e->paramdesc.pparamdescex ? &e->paramdesc.pparamdescex->varDefaultValue : NULL;
            if (!value)
                fail(plabel, "no default value");
            else if ((V_VT(value) != VT_I4 && V_VT(value) != VT_INT) || V_I4(value) != 0)
                fail(plabel, "default of vt 0x%04X, expected a 32-bit integer 0", V_VT(value));
        }
    }
    for (UINT k = 0; k < nameCount; ++k)
        SysFreeString(names[k]);
    ITypeInfo_ReleaseFuncDesc(half, func);
}

static void check_interface_members(const TypeRow* type, ITypeInfo* info)
{
    /* For a dual interface this steps from the dispatch half in the library's index to the
       interface half; for ITavCustomRecord it is the description itself. */
    ITypeInfo* half = interface_half(info);
    TYPEATTR* attr = NULL;
    if (!half || FAILED(ITypeInfo_GetTypeAttr(half, &attr))) {
        fail(type->name, "no interface description");
        if (half)
            ITypeInfo_Release(half);
        return;
    }
    char text[64];
    check_long(type->name, "kind of the interface half", attr->typekind, TKIND_INTERFACE);
    if (!IsEqualGUID(&attr->guid, type->guid))
        fail(type->name, "the interface half's GUID is %s", guid_text(&attr->guid, text, sizeof(text)));
    check_long(type->name, "cbSizeVft", attr->cbSizeVft, (long)(type->vtableSlots * sizeof(void*)));
    if ((attr->wTypeFlags & type->interfaceFlags) != type->interfaceFlags)
        fail(type->name, "the interface half's type flags 0x%X lack 0x%X", attr->wTypeFlags, type->interfaceFlags);
    int expected = 0;
    for (int i = 0; i < COUNT(kMembers); ++i) {
        if (!kMembers[i].described || strcmp(kMembers[i].iface, type->name) != 0)
            continue;
        if (expected < attr->cFuncs)
            check_member(half, expected, &kMembers[i]);
        /* Counts the described rows of the table even past the library's last function, so the
           comparison after the loop shows how many are missing. */
        ++expected;
    }
    check_long(type->name, "number of functions", attr->cFuncs, expected);

    HREFTYPE ref;
    ITypeInfo* base = NULL;
    if (attr->cImplTypes == 1 && SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(half, 0, &ref)))
        base = referenced(half, ref);
    if (!base) {
        fail(type->name, "no base interface");
    } else {
        char name[64], help[160];
        doc_of(base, MEMBERID_NIL, name, help, sizeof(name));
        check_text(type->name, "base interface", name, type->base);
        ITypeLib* library = NULL;
        UINT index = 0;
        TLIBATTR* libAttr = NULL;
        if (SUCCEEDED(ITypeInfo_GetContainingTypeLib(base, &library, &index)) &&
            SUCCEEDED(ITypeLib_GetLibAttr(library, &libAttr))) {
            if (!IsEqualGUID(&libAttr->guid, type->baseLibrary))
                fail(type->name, "base interface from library %s", guid_text(&libAttr->guid, text, sizeof(text)));
            /* Comparing addresses is enough, because the rows store the address of this very
               constant. */
            if (type->baseLibrary == &kLIBID_stdole2)
                check_long(type->name, "stdole2 major version", libAttr->wMajorVerNum, 2);
            ITypeLib_ReleaseTLibAttr(library, libAttr);
        }
        if (library)
            ITypeLib_Release(library);
        ITypeInfo_Release(base);
    }
    ITypeInfo_ReleaseTypeAttr(half, attr);
    ITypeInfo_Release(half);
}

static void check_coclass(const TypeRow* type, ITypeInfo* info, const TYPEATTR* attr)
{
    /* The interfaces are compared by position up to the shorter of the two lists; a difference in
       length is this check's failure. */
    check_long(type->name, "number of implemented interfaces", attr->cImplTypes, COUNT(kImplemented));
    for (int k = 0; k < attr->cImplTypes && k < COUNT(kImplemented); ++k) {
        HREFTYPE ref;
        INT flags = -1;
        char name[64] = "", help[160];
        ITypeInfo* implemented = NULL;
        if (SUCCEEDED(ITypeInfo_GetRefTypeOfImplType(info, k, &ref)))
            implemented = referenced(info, ref);
        if (implemented) {
            doc_of(implemented, MEMBERID_NIL, name, help, sizeof(name));
            ITypeInfo_Release(implemented);
        }
        ITypeInfo_GetImplTypeFlags(info, k, &flags);
        check_text(kImplemented[k].name, "implemented interface", name, kImplemented[k].name);
        check_long(kImplemented[k].name, "implementation flags", flags, kImplemented[k].flags);
    }
}

static void check_enum(const TypeRow* type, ITypeInfo* info, const TYPEATTR* attr)
{
    check_long(type->name, "number of constants", attr->cVars, COUNT(kStatusValues));
    for (int k = 0; k < attr->cVars && k < COUNT(kStatusValues); ++k) {
        VARDESC* var = NULL;
        if (FAILED(ITypeInfo_GetVarDesc(info, k, &var))) {
            fail(kStatusValues[k].name, "no constant at index %d", k);
            continue;
        }
        char name[64], help[160];
        doc_of(info, var->memid, name, help, sizeof(name));
        check_text(kStatusValues[k].name, "name", name, kStatusValues[k].name);
        check_long(kStatusValues[k].name, "kind", var->varkind, VAR_CONST);
        VARIANT value;
        VariantInit(&value);
        /* Converts to a 32-bit integer first, because the value counts here and not the integer
           type it is stored in. */
        if (var->lpvarValue && SUCCEEDED(VariantChangeType(&value, var->lpvarValue, 0, VT_I4)))
            check_long(kStatusValues[k].name, "value", V_I4(&value), kStatusValues[k].value);
        else
            fail(kStatusValues[k].name, "no 32-bit integer value");
        ITypeInfo_ReleaseVarDesc(info, var);
    }
}

static void check_type(const TypeRow* type, ITypeInfo* info)
{
    /* Checks what the kinds of description have in common, then what is special to a coclass, an
       alias or an enumeration. Interfaces get their members checked in a later group of their own. */
    TYPEATTR* attr = NULL;
    char name[64], help[160], text[64];
    if (FAILED(ITypeInfo_GetTypeAttr(info, &attr))) {
        fail(type->name, "no attributes");
        return;
    }
    check_long(type->name, "kind", attr->typekind, type->kind);
    /* Rows without a GUID, the aliases and the enumeration, skip this comparison instead of
       demanding a null one. */
    if (type->guid && !IsEqualGUID(&attr->guid, type->guid))
        fail(type->name, "GUID %s", guid_text(&attr->guid, text, sizeof(text)));
    if ((attr->wTypeFlags & type->flagsSet) != type->flagsSet)
        fail(type->name, "type flags 0x%X lack 0x%X", attr->wTypeFlags, type->flagsSet);
    if (attr->wTypeFlags & type->flagsClear)
        fail(type->name, "type flags 0x%X hold 0x%X", attr->wTypeFlags, attr->wTypeFlags & type->flagsClear);
    doc_of(info, MEMBERID_NIL, name, help, sizeof(name));
    check_text(type->name, "help string", help, type->help);
    if (type->kind == TKIND_COCLASS)
        check_coclass(type, info, attr);
    else if (type->kind == TKIND_ALIAS)
        check_long(type->name, "aliased type", attr->tdescAlias.vt, type->alias);
    else if (type->kind == TKIND_ENUM)
        check_enum(type, info, attr);
    ITypeInfo_ReleaseTypeAttr(info, attr);
}

static char g_libraryOrder[512];

static void check_type_library(void)
{
    ITypeLib* library = NULL;
    begin_group("type library: library");
    /* REGKIND_NONE loads the library without registering it. Otherwise keys would exist before
       check_registry looks for a registry without them. */
    HRESULT hr = LoadTypeLibEx(g_dllPath, REGKIND_NONE, &library);
    check_hr("QUORLINLib", "LoadTypeLibEx", hr, S_OK);
    if (FAILED(hr))
        return;
    TLIBATTR* attr = NULL;
    if (SUCCEEDED(ITypeLib_GetLibAttr(library, &attr))) {
        char text[64];
        if (!IsEqualGUID(&attr->guid, &kLIBID_QUORLINLib))
            fail("QUORLINLib", "identifier %s", guid_text(&attr->guid, text, sizeof(text)));
        check_long("QUORLINLib", "major version", attr->wMajorVerNum, 1);
        check_long("QUORLINLib", "minor version", attr->wMinorVerNum, 0);
        check_long("QUORLINLib", "locale", (long)attr->lcid, 0);
        check_long("QUORLINLib", "system kind", attr->syskind, LIBRARY_SYSKIND);
        ITypeLib_ReleaseTLibAttr(library, attr);
    }
    BSTR name = NULL, help = NULL;
    char nameText[64], helpText[128];
    ITypeLib_GetDocumentation(library, -1, &name, &help, NULL, NULL);
    check_text("QUORLINLib", "name", narrow(name, nameText, sizeof(nameText)), "QUORLINLib");
    check_text("QUORLINLib", "help string", narrow(help, helpText, sizeof(helpText)),
               "Vantrel support for Formula 1 grid 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(help);

    /* Every description by index, matched to its row by name: the order is one check of its own,
     * and a description out of place is still checked in full. */
    begin_group("type library: order");
    /* Indexed by the row of kTypes and not by the library's index, so the later groups work even
       when the order is wrong. Each element holds one reference until the end. */
    ITypeInfo* found[COUNT(kTypes)] = {0};
    UINT count = ITypeLib_GetTypeInfoCount(library);
    check_long("type descriptions", "count", (long)count, COUNT(kTypes));
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = NULL;
        char typeName[64], typeHelp[160], label[32];
        snprintf(label, sizeof(label), "index %u", i);
        if (FAILED(ITypeLib_GetTypeInfo(library, i, &info))) {
            fail(label, "no description");
            continue;
        }
        doc_of(info, MEMBERID_NIL, typeName, typeHelp, sizeof(typeName));
        append(g_libraryOrder, sizeof(g_libraryOrder), "%s%u %s", i ? ", " : "", i, typeName);
        int row = -1;
        for (int k = 0; k < COUNT(kTypes); ++k)
            if (strcmp(kTypes[k].name, typeName) == 0)
                row = k;
        if (row < 0) {
            fail(label, "an unexpected description %s", typeName);
            ITypeInfo_Release(info);
            continue;
        }
        if ((UINT)row != i)
            fail(typeName, "at index %u, expected at index %d", i, row);
        /* A name that occurs twice replaces the earlier description, which must be released first. */
        if (found[row])
            ITypeInfo_Release(found[row]);
        found[row] = info;
    }
    for (int k = 0; k < COUNT(kTypes); ++k)
        if (!found[k])
            fail(kTypes[k].name, "not in the library");

    begin_group("type library: descriptions");
    for (int k = 0; k < COUNT(kTypes); ++k)
        if (found[k])
            check_type(&kTypes[k], found[k]);

    begin_group("type library: interfaces and members");
    for (int k = 0; k < COUNT(kTypes); ++k)
        if (found[k] && (kTypes[k].kind == TKIND_DISPATCH || kTypes[k].kind == TKIND_INTERFACE))
            check_interface_members(&kTypes[k], found[k]);

    for (int k = 0; k < COUNT(kTypes); ++k)
        if (found[k])
            ITypeInfo_Release(found[k]);
    ITypeLib_Release(library);
}

/* ---------------------------------------------------------------------------------------------
 * The registry, under HKEY_CLASSES_ROOT.
 * ------------------------------------------------------------------------------------------- */
typedef struct {
    /* NULL marks an unused element and ends the row's list, so it differs from the empty string
       for the default value. */
    const wchar_t* name; /* L"" for the default value */
    DWORD type;
    const wchar_t* text;
    DWORD number;
} RegValue;

typedef struct {
    const wchar_t* key;
    /* Both 0 means a key that must never appear; both 1 means one that must outlive the
       unregistration. */
    int registered;   /* present after the registration */
    int unregistered; /* present after the unregistration */
    int values;       /* how many values the key holds; -1: not counted */
    int subkeys;      /* -1: not counted */
    RegValue v[3];
} RegRow;

#define CLASS_KEY L"CLSID\\{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}"
#define LIBRARY_KEY L"TypeLib\\{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}"
#define DESCRIPTION L"Vantrel support for Formula 1 grid"

/* The counts catch keys and values nobody asked for: the class key must have exactly the four
   subkeys listed after it. CLSID itself is shared with every other class on the machine, so it is
   not counted and must still be there after the unregistration. */
static const RegRow kRegistry[] = {
    {L"Corvane.FormulaGridSupport.1", 1, 0, 1, 1, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {L"Corvane.FormulaGridSupport.1\\CLSID", 1, 0, 1, 0, {{L"", REG_SZ, L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"Corvane.FormulaGridSupport", 1, 0, 1, 2, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {L"Corvane.FormulaGridSupport\\CurVer", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport.1", 0}}},
    {L"Corvane.FormulaGridSupport\\CLSID", 1, 0, 1, 0, {{L"", REG_SZ, L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"CLSID", 1, 1, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY, 1, 0, 1, 4, {{L"", REG_SZ, DESCRIPTION, 0}}},
    {CLASS_KEY L"\\ProgID", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport.1", 0}}},
    {CLASS_KEY L"\\VersionIndependentProgID", 1, 0, 1, 0, {{L"", REG_SZ, L"Corvane.FormulaGridSupport", 0}}},
    {CLASS_KEY L"\\Programmable", 1, 0, 0, 0, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\InprocServer32", 1, 0, 3, 0,
     {{L"", REG_SZ, L"Quorlin.dll", 0}, {L"ThreadingModel", REG_SZ, L"Apartment", 0}, {L"RefCount", REG_DWORD, NULL, 1}}},
    {LIBRARY_KEY, 1, 0, -1, 1, {{NULL, 0, NULL, 0}}},
    {LIBRARY_KEY L"\\1.0\\0\\" LIBRARY_PLATFORM_KEY, 1, 0, 2, 0,
     {{L"", REG_SZ, L"Quorlin.dll", 0}, {L"RefCount", REG_DWORD, NULL, 1}}},
    {LIBRARY_KEY L"\\1.0\\HELPDIR", 1, 0, -1, 0, {{L"", REG_SZ, L"", 0}}},
    {L"Interface\\{589BF3D1-E966-4D81-95DA-64BE41ABCC7C}\\TypeLib", 1, 0, -1, 0,
     {{L"", REG_SZ, L"{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}", 0}}},
    {L"Interface\\{3B75514F-12A8-4F24-A002-AFF18CEC19F7}\\TypeLib", 1, 0, -1, 0,
     {{L"", REG_SZ, L"{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}", 0}}},
    /* Not OLE-automation compatible: registering the library sets up no marshalling for it. */
    {L"Interface\\{35B07D17-4953-4E6B-9FED-5AB1C9516C8C}", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\TypeLib", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
    {CLASS_KEY L"\\Version", 0, 0, -1, -1, {{NULL, 0, NULL, 0}}},
};

static void check_value(const char* label, HKEY key, const RegValue* want)
{
    union {
        DWORD number;
        wchar_t text[MAX_PATH];
    } data;
    memset(&data, 0, sizeof(data));
    /* One character less than the buffer holds. With the buffer zeroed, the text stays terminated
       even when the stored value has no terminator. */
    DWORD type = 0, size = sizeof(data) - sizeof(wchar_t);
    char name[64], got[MAX_PATH], expected[MAX_PATH];
    narrow(want->name[0] ? want->name : L"(default)", name, sizeof(name));
    if (RegQueryValueExW(key, want->name, NULL, &type, (BYTE*)&data, &size) != ERROR_SUCCESS) {
        fail(label, "no value %s", name);
        return;
    }
    /* Checked before the data is read, as the type decides whether number or text of the union is
       valid. */
    if (type != want->type) {
        fail(label, "value %s of type %lu, expected %lu", name, (unsigned long)type, (unsigned long)want->type);
        return;
    }
    if (type == REG_DWORD)
        check_long(label, name, (long)data.number, (long)want->number);
    else
        check_text(label, name, narrow(data.text, got, sizeof(got)), narrow(want->text, expected, sizeof(expected)));
}

static void check_registry_state(int registered)
{
    for (int i = 0; i < COUNT(kRegistry); ++i) {
        const RegRow* row = &kRegistry[i];
        char label[160];
        narrow(row->key, label, sizeof(label));
        /* Picks the expectation for the state. After the unregistration a key that should remain
           is only required to exist, without a look at its contents. */
        int present = registered ? row->registered : row->unregistered;
        HKEY key = NULL;
        int exists = RegOpenKeyExW(HKEY_CLASSES_ROOT, row->key, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (!present) {
            check_true(label, "still present", !exists);
        } else if (!exists) {
            fail(label, "absent");
        } else if (registered) {
            DWORD subkeys = 0, values = 0;
            RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
            if (row->values >= 0)
                check_long(label, "number of values", (long)values, row->values);
            if (row->subkeys >= 0)
                check_long(label, "number of subkeys", (long)subkeys, row->subkeys);
            /* Ends at the first element without a name or after three values, whichever comes
               first. */
            for (int k = 0; k < COUNT(row->v) && row->v[k].name; ++k)
                check_value(label, key, &row->v[k]);
        }
        if (key)
            RegCloseKey(key);
    }
}

static void check_registry(void)
{
    /* The run must begin on a machine where the server is not registered. Keys that were there
       already would make the next group pass without DllRegisterServer having written them. */
    begin_group("registry: before registering");
    check_registry_state(0);

    begin_group("registry: registered");
    check_hr("DllRegisterServer", "DllRegisterServer", g_registerServer(), S_OK);
    check_registry_state(1);
    IUnknown* object = NULL;
    /* The proof that the entries are sufficient: COM itself finds the class through them and
       creates an object, without DllGetClassObject being called from here. */
    check_hr("CoCreateInstance through the registration", "CoCreateInstance",
             CoCreateInstance(&kCLSID_Quorlin, NULL, CLSCTX_INPROC_SERVER, &kIID_ITavCustomSupportServer,
                              (void**)&object),
             S_OK);
    if (object)
        IUnknown_Release(object);

    begin_group("registry: unregistered");
    /* Also cleans up, so that the registry is ready for the next run's first group. */
    check_hr("DllUnregisterServer", "DllUnregisterServer", g_unregisterServer(), S_OK);
    check_registry_state(0);
}

/* ---------------------------------------------------------------------------------------------
 * The report: a googletest-style XML file when GTEST_OUTPUT asks for one, one test case per
 * group, so that the test script counts these with the other programs' cases.
 * ------------------------------------------------------------------------------------------- */
static void xml_escaped(FILE* file, const char* text)
{
    for (; *text; ++text) {
        switch (*text) {
        case '&': fputs("&amp;", file); break;
        case '<': fputs("&lt;", file); break;
        case '>': fputs("&gt;", file); break;
        case '"': fputs("&quot;", file); break;
        /* A raw newline inside an XML attribute is read back as a blank, so it is written as a
           character reference to keep the failure lines apart. */
        case '\n': fputs("&#x0A;", file); break;
        default: fputc(*text, file); break;
        }
    }
}

static void write_report(int failedGroups)
{
    /* The forms understood: "xml" writes test_detail.xml in the current directory, "xml:" with a
       path ending in a slash writes contract_test.xml in there, and "xml:" with another path
       writes exactly that file. Other values write no report. */
    const char* output = getenv("GTEST_OUTPUT");
    if (!output || strncmp(output, "xml", 3) != 0)
        return;
    const char* path = output[3] == ':' ? output + 4 : "";
    char file[MAX_PATH * 2];
    size_t length = strlen(path);
    if (length == 0)
        snprintf(file, sizeof(file), "test_detail.xml");
    else if (path[length - 1] == '\\' || path[length - 1] == '/')
        snprintf(file, sizeof(file), "%scontract_test.xml", path);
    else
        snprintf(file, sizeof(file), "%s", path);
    FILE* xml = fopen(file, "w");
    if (!xml) {
        printf("contract_test: cannot write %s\n", file);
        return;
    }
    fprintf(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(xml, "<testsuites tests=\"%d\" failures=\"%d\" disabled=\"0\" errors=\"0\" time=\"0\" name=\"AllTests\">\n",
            g_groupCount, failedGroups);
    fprintf(xml, "  <testsuite name=\"Contract\" tests=\"%d\" failures=\"%d\" disabled=\"0\" errors=\"0\" time=\"0\">\n",
            g_groupCount, failedGroups);
    for (int i = 0; i < g_groupCount; ++i) {
        fprintf(xml, "    <testcase name=\"");
        xml_escaped(xml, g_groups[i].name);
        fprintf(xml, "\" status=\"run\" result=\"completed\" time=\"0\" classname=\"Contract\"");
        if (!g_groups[i].failures) {
            fprintf(xml, " />\n");
            continue;
        }
        fprintf(xml, ">\n      <failure message=\"");
        xml_escaped(xml, g_groups[i].detail);
        fprintf(xml, "\" type=\"\" />\n    </testcase>\n");
    }
    fprintf(xml, "  </testsuite>\n</testsuites>\n");
    fclose(xml);
}

/* With --show: what the run found, slot by slot, and the type library's order. */
static void show_found(void)
{
    /* Three outcomes per member: never called, called with failing rows, or called with none.
       SetHost is tallied for its own rows, not for the attaching before others. */
    for (int i = 0; i < COUNT(kMembers); ++i) {
        const MemberRow* m = &kMembers[i];
        if (!g_memberRuns[i])
            printf("found: %s slot %d %s: not called\n", m->iface, m->slot, m->name);
        else if (g_memberFailures[i])
            printf("found: %s slot %d %s: NOT as declared in %d of %d rows\n", m->iface, m->slot, m->name,
                   g_memberFailures[i], g_memberRuns[i]);
        else
            printf("found: %s slot %d %s: as declared (rows: %d)\n", m->iface, m->slot, m->name, g_memberRuns[i]);
    }
    for (int i = 0; i < COUNT(kFakeSlots); ++i)
        printf("found: host %s slot %d %s: calls: %d\n", kFakeSlots[i].object->name, kFakeSlots[i].slot,
               kFakeSlots[i].name, g_fakeSlotCalls[i]);
    printf("found: type library order: %s\n", g_libraryOrder);
}

static int load_dll(void)
{
    /* Cuts the program's own path back to the last backslash and appends the DLL's name, so the
       DLL is taken from beside the program and not from the search path. */
    DWORD length = GetModuleFileNameW(NULL, g_dllPath, MAX_PATH);
    while (length && g_dllPath[length - 1] != L'\\')
        --length;
    /* The count includes the terminator, 12 characters in all, so the directory may take up to 248
       of the 260. */
    if (length + COUNT(kDllName) > MAX_PATH)
        return 0;
    memcpy(g_dllPath + length, kDllName, sizeof(kDllName));
    g_dll = LoadLibraryW(g_dllPath);
    return g_dll != NULL;
}

int main(int argc, char** argv)
{
    int show = argc > 1 && strcmp(argv[1], "--show") == 0;
    /* Must come before the first run_guarded, which relies on this filter to be brought back after
       an exception. Under a debugger the system does not call the filter, and the debugger gets
       the exception instead. */
    SetUnhandledExceptionFilter(guard_filter);
    /* Exit code 2 stands apart from 1 for failed checks and 3 for a wrong member name in the
       tables. */
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
        return 2;
    build_fake_host();
    begin_group("setup");
    if (!make_windows())
        fail("windows", "the grid's window could not be created");
    if (!load_dll())
        fail("Quorlin.dll", "not loaded from beside the test program");
    /* Without the windows or the DLL no later check makes sense; the summary and the report are
       still written, with the setup group as failed. */
    if (!g_group->failures) {
        check_exports();
        if (g_canUnloadNow && g_getClassObject && g_registerServer && g_unregisterServer) {
            /* The unload check comes first because it expects that nothing has been created yet.
               The registry group comes last, being the one that changes the machine's state. */
            check_unload_points();
            check_class_object();
            check_creation();
            check_aggregation();
            check_interface_map();
            run_call_rows("ITavCustomSupportServer slots", kSupportCalls, COUNT(kSupportCalls));
            run_call_rows("ITavCustTableReplay slots", kReplayCalls, COUNT(kReplayCalls));
            run_call_rows("ITavCustTableReplay hook slots", kHookCalls, COUNT(kHookCalls));
            run_record_rows();
            run_dispatch_rows();
            check_type_library();
            check_registry();
        }
    }

    int failedGroups = 0, failures = 0;
    for (int i = 0; i < g_groupCount; ++i) {
        /* A group counts once here, however many failures it has; the report uses this number, the
           exit code depends on the total. */
        failedGroups += g_groups[i].failures != 0;
        failures += g_groups[i].failures;
    }
    if (show)
        show_found();
    printf("contract_test: %d groups, %d failed, %d failures\n", g_groupCount, failedGroups, failures);
    write_report(failedGroups);
    CoUninitialize();
    return failures ? 1 : 0;
}
