/* The contract's tables that other test programs read too: the identifiers, the interface map,
 * the members, the class object's and the unload rows, the registry, the type library. Each table is written once,
 * here in C and from the contract alone; the C++ tests include this header and link the tables
 * (quorlin_contract_rows) instead of writing them again. Plain C and the platform's headers only:
 * none of the repository's. */
#ifndef CONTRACT_TABLES_H
#define CONTRACT_TABLES_H

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- identifiers.c ----------------------------------------------------------------------------- */
extern const GUID kCLSID_Quorlin, kLIBID_QUORLINLib, kIID_ITavCustomSupportServer, kIID_ITavCustomReplay,
    kIID_ITavCustTableReplay, kIID_ITavCustomRecord, kIID_ITavAcxDriverClient, kIID_ITavServerHost,
    kSID_ITavHostSupport, kSID_ITavHostInput, kSID_ITavAcxMemberAccess, kIID_IUnknown, kIID_IDispatch,
    kIID_IClassFactory, kIID_IProvideClassInfo, kLIBID_stdole2, kGUID_NULL;
extern const wchar_t kDllName[];

/* A 64-bit build's type library is for 64-bit Windows, and registers under "win64". */
#if defined(_WIN64)
#define LIBRARY_SYSKIND SYS_WIN64
#define LIBRARY_PLATFORM_KEY L"win64"
#else
#define LIBRARY_SYSKIND SYS_WIN32
#define LIBRARY_PLATFORM_KEY L"win32"
#endif

/* ---- interface_map.c: what QueryInterface answers, and with which of the server's pointers ----- */
typedef enum { FACE_NONE, FACE_IDENTITY, FACE_REPLAY, FACE_RECORD } Face;

typedef struct {
    const char* name;
    const GUID* iid;
    Face face; /* FACE_NONE: refused */
} MapRow;

extern const MapRow kInterfaceMap[];
extern const int kInterfaceMapCount;

/* ---- members.c: every slot a host reaches, with the type library's description ----------------- */
typedef enum {
    SIG_SET_HOST,
    SIG_QUERY_CAPABILITY,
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

/* A Microsoft-compiled caller calls a plain virtual member function with __thiscall on x86: the
 * object in ECX, the arguments on the stack, popped by the callee. On x86-64 there is one
 * convention for everything. */
#if defined(_WIN64)
#define THISCALL
#else
#define THISCALL __thiscall
#endif

/* How a host calls each Signature through its slot. */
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
typedef HRESULT(STDMETHODCALLTYPE* FnProcessMessage)(void*, long, UINT, UINT_PTR, LONG_PTR, int*);
typedef HRESULT(STDMETHODCALLTYPE* FnGetTypeInfoCount)(void*, UINT*);
typedef HRESULT(STDMETHODCALLTYPE* FnGetTypeInfo)(void*, UINT, LCID, ITypeInfo**);
typedef HRESULT(STDMETHODCALLTYPE* FnGetIDsOfNames)(void*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
typedef HRESULT(STDMETHODCALLTYPE* FnInvoke)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                            UINT*);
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
    VARTYPE vt;
    VARTYPE pointee;  /* for VT_PTR */
    const char* user; /* the user-defined type's name, directly or behind the pointer */
    USHORT flags;
} ParamRow;

typedef struct {
    const char* iface;
    int slot;
    const char* name;
    Signature sig;
    int described; /* by the type library */
    DISPID dispid;
    INVOKEKIND invkind;
    const char* help;
    int paramCount;
    ParamRow params[5];
} MemberRow;

extern const MemberRow kMembers[];
extern const int kMemberCount;
/* The row of that name; the program ends (status 3) when the table has none, a test's mistake. */
const MemberRow* find_member(const char* name);

/* ---- module_rows.c: the class object a host may ask for, and when the DLL may unload ----------- */
typedef struct {
    const char* label;
    const GUID* clsid;
    const GUID* iid;
    int nullResult;
    HRESULT hr;
} ClassObjectRow;

extern const ClassObjectRow kClassObjectRows[];
extern const int kClassObjectRowCount;

typedef enum {
    U_NOTHING,
    U_GET_FACTORY,        /* DllGetClassObject for IClassFactory, held */
    U_SECOND_REFERENCE,   /* a second reference to the held class object, taken and given back */
    U_RELEASE_FACTORY,
    U_CREATE,             /* a server object made and held */
    U_CREATE_AGGREGATED,  /* a server object made inside an outer object, its inner IUnknown held */
    U_RELEASE_OBJECT,
    U_LOCK,
    U_UNLOCK,
    U_CREATE_REFUSED      /* creation asked for an identifier outside the map */
} UnloadStep;

/* Each row's step follows the rows before it, from a DLL just loaded. */
typedef struct {
    const char* label;
    UnloadStep step;
    HRESULT canUnload; /* DllCanUnloadNow after the step */
} UnloadRow;

extern const UnloadRow kUnloadRows[];
extern const int kUnloadRowCount;

/* ---- registry_rows.c: the keys and values under HKEY_CLASSES_ROOT ------------------------------ */
typedef struct {
    const wchar_t* name; /* L"" for the default value */
    DWORD type;
    const wchar_t* text;
    DWORD number;
} RegValue;

typedef struct {
    const wchar_t* key;
    int registered;   /* present after the registration */
    int unregistered; /* present after the unregistration */
    int values;       /* how many values the key holds; -1: not counted */
    int subkeys;      /* -1: not counted */
    RegValue v[3];    /* up to the first without a name */
} RegRow;

extern const RegRow kRegistry[];
extern const int kRegistryCount;

/* ---- typelib_rows.c: the type library's descriptions in index order, and what they hold ---- */
typedef struct {
    const char* name;
    TYPEKIND kind; /* as the library hands it out by index: a dual interface as its dispatch half */
    const GUID* guid; /* NULL: none given */
    WORD flagsSet, flagsClear; /* of the description by index */
    WORD interfaceFlags;       /* of the interface half */
    const char* help;
    const char* base;        /* the interface it derives from */
    const GUID* baseLibrary; /* the library that describes the base */
    int vtableSlots;         /* of the interface half: its cbSizeVft in pointers */
    VARTYPE alias;
} TypeRow;

extern const TypeRow kTypes[];
extern const int kTypeCount;

typedef struct {
    const char* name;
    long value;
} EnumRow;

extern const EnumRow kStatusValues[];
extern const int kStatusValueCount;

typedef struct {
    const char* name;
    int flags;
} ImplementedRow;

extern const ImplementedRow kImplemented[];
extern const int kImplementedCount;

#ifdef __cplusplus
}
#endif

#endif
