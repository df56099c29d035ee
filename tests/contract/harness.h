/* What the files of contract_test share: the checks and their groups, text helpers, the fake grid
 * and host, the server object and the calls through a slot; the tables that other test programs
 * read too are in tables.h. Each area's file declares its own tables; this header only names what
 * another area uses. Plain C and the platform's headers only: none of the repository's. */
#ifndef CONTRACT_HARNESS_H
#define CONTRACT_HARNESS_H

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

#include "guard.h"
#include "tables.h"

#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* ---- harness.c: checks, one group per fact kind, one line per failure naming the row ---------- */
void begin_group(const char* name);
int group_failures(void);
void fail(const char* row, const char* format, ...);
void check_hr(const char* row, const char* what, HRESULT got, HRESULT want);
void check_text(const char* row, const char* what, const char* got, const char* want);
void check_long(const char* row, const char* what, long got, long want);
void check_true(const char* row, const char* what, int condition);

const char* narrow(const wchar_t* text, char* buffer, int size);
void append(char* buffer, size_t size, const char* format, ...);
void variant_text(const VARIANT* v, char* out, size_t size);
const char* guid_text(const GUID* guid, char* buffer, int size);
void put_long(VARIANT* v, long value);

/* ---- members.c: what the run found of each member ------------------------------------------- */
void tally_member(const MemberRow* member, int failuresBefore, int failuresAfter);
void show_members(void);

/* ---- grid.c: the fake grid, its window and the screen geometry the server must come to -------- */
typedef struct {
    long row, col;
    wchar_t text[32];
} GridCell;

typedef struct {
    long sheet, row, col, lastRow, lastCol, topRow, leftCol;
    GridCell cells[16];
    int cellCount;
} Grid;

extern Grid g_grid;

/* The numeric properties, read and written as VT_I4. */
typedef struct {
    const wchar_t* name;
    long* value;
    int writable;
} GridProperty;

typedef struct {
    const wchar_t* name;
    long argCount;
    long inputs; /* leading arguments that come in as VT_I4 */
    long logged; /* of those, how many the call log shows */
    HRESULT (*call)(VARIANT* args);
} GridMethod;

void grid_reset(void);
GridCell* grid_cell(long row, long col, int create);
const char* grid_text(long row, long col, char* buffer, int size);
const GridProperty* grid_property(const wchar_t* name);
const GridMethod* grid_method(const wchar_t* name);

extern HWND g_gridWindow, g_otherWindow, g_paneWindow, g_editorWindow;
int make_windows(void);
LPARAM message_point(long row, long col);
void expand(const char* pattern, char* out, size_t size);

/* ---- host.c: the fake host, ITavServerHost and its three services ------------------------------ */
typedef struct {
    void** lpVtbl;
    LONG refs;
    const GUID* iid;
    const char* name;
    int slotCount;
} FakeObject;

extern FakeObject g_host;
extern char g_log[4096]; /* everything the server did to the host and the grid, in order */

enum {
    SETUP_UNATTACHED = 1,  /* the row attaches the host itself */
    SETUP_DETACHED = 2,    /* SetHost(NULL) after the attach */
    SETUP_CLICK_FAILS = 4, /* the host input service refuses the mouse input */
    SETUP_TYPING = 8,      /* the host's "ReplaySetCellDataWithType" is 1 */
    SETUP_ACTIVE_9_9 = 16, /* the grid's active cell is (9, 9) */
};

void build_fake_host(void);
void host_reset(unsigned setup);
void check_references(const char* row);
void show_host_calls(void);

/* ---- exports.c: the DLL and its exports -------------------------------------------------------- */
typedef HRESULT(STDAPICALLTYPE* FnDllCanUnloadNow)(void);
typedef HRESULT(STDAPICALLTYPE* FnDllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* FnDllRegister)(void);

extern wchar_t g_dllPath[MAX_PATH];
extern FnDllCanUnloadNow g_canUnloadNow;
extern FnDllGetClassObject g_getClassObject;
extern FnDllRegister g_registerServer, g_unregisterServer;

int load_dll(void);
int find_exports(void); /* the four by name; 0 when any is missing */
void check_exports(void);
void check_unload_points(void);
IClassFactory* get_factory(void);

/* ---- classobject.c ----------------------------------------------------------------------------- */
void check_class_object(void);

/* ---- interfaces.c: the interface map, creation and identity ------------------------------------ */
typedef struct {
    IUnknown* faces[4]; /* by Face */
} Server;

/* An outer object of ours for aggregating the server: it counts its references and the queries
 * that reach it, and passes what it does not answer itself to the inner object once it has one. */
typedef struct {
    void** lpVtbl;
    LONG refs;
    int queries;
    IUnknown* inner;
} Outer;

void outer_init(Outer* outer);
int server_create(Server* server);
void server_release(Server* server);
void* face_of(Server* server, const char* iface);
void check_creation(void);
void check_aggregation(void);
void check_interface_map(void);

/* ---- slots.c: a member called through its slot with the fake host attached --------------------- */
/* The first stack skew of a CALL_SLOT or CALL_HOOK since guarded_call began: a later call leaves
 * a row's first fault standing. */
extern long g_stackSkew;

static inline void note_skew(void)
{
    long skew = guard_skew();
    if (!g_stackSkew)
        g_stackSkew = skew;
}

static inline void* slot_address(void* object, int slot)
{
    return (*(void***)object)[slot];
}

/* A COM method, its object the first argument on the stack. */
#define CALL_SLOT(hr, FnType, self, slot, ...)                                        \
    do {                                                                              \
        GUARD_CALL(hr, FnType, slot_address((self), (slot)), 1, (self), __VA_ARGS__); \
        note_skew();                                                                  \
    } while (0)

/* A __thiscall member, its object in ECX. */
#define CALL_HOOK(hr, FnType, self, slot, ...)                                        \
    do {                                                                              \
        GUARD_CALL(hr, FnType, slot_address((self), (slot)), 0, (self), __VA_ARGS__); \
        note_skew();                                                                  \
    } while (0)

typedef enum { A_NONE, A_EMPTY, A_I4, A_R8, A_STR, A_REF } ArgKind; /* A_NONE: a null VARIANT* */

typedef struct {
    ArgKind kind;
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
    VARIANT v;
    VARIANT target;
} ArgValue;

VARIANT* arg_value(const Arg* arg, ArgValue* value);
void arg_clear(ArgValue* value);
/* call(context) under the guard, the way a host calls member: a fault or a stack skew is label's
 * failure. 1 when the call ran clean. */
int guarded_call(const char* label, const MemberRow* member, GuardedFn call, void* context);
typedef void (*RowVerdict)(const char* label, void* context);
/* One row of the current group: guarded_call, then verdict on what a clean call did; member's
 * tally counts the row. */
void guarded_row(const char* label, const MemberRow* member, GuardedFn call, RowVerdict verdict, void* context);
int attach(Server* server, void* host, const char* label);
/* A fresh server for a row, the host reset as its setup (SETUP_...) asks and attached unless it
 * says otherwise, the log empty; 0 when the row cannot go on, its failure reported. */
int prepare_row(Server* server, const char* label, unsigned setup);
void check_slots(void);

/* ---- record.c, dispatch.c, typelib.c, registry.c ---------------------------------------------- */
void run_record_rows(void);
void run_dispatch_rows(void);
void check_type_library(void);
void show_library_order(void);
void check_registry(void);

#endif
