/* The DLL and its exports: load_dll loads it from beside the program and find_exports takes the
 * four functions by name; check_exports holds its export table to kExports; check_unload_points
 * follows DllCanUnloadNow through a host's holds and releases (kUnloadRows). */
#include "harness.h"

static HMODULE g_dll;
wchar_t g_dllPath[MAX_PATH];
FnDllCanUnloadNow g_canUnloadNow;
FnDllGetClassObject g_getClassObject;
FnDllRegister g_registerServer, g_unregisterServer;

typedef struct {
    const char* name;
    WORD ordinal;
} ExportRow;

static const ExportRow kExports[] = {
    {"DllCanUnloadNow", 1},
    {"DllGetClassObject", 2},
    {"DllRegisterServer", 3},
    {"DllUnregisterServer", 4},
};

void check_exports(void)
{
    begin_group("exports");
    for (int i = 0; i < COUNT(kExports); ++i) {
        const ExportRow* row = &kExports[i];
        void* byName = (void*)GetProcAddress(g_dll, row->name);
        void* byOrdinal = (void*)GetProcAddress(g_dll, MAKEINTRESOURCEA(row->ordinal));
        check_true(row->name, "not exported by name", byName != NULL);
        check_true(row->name, "its ordinal names another function or none", byOrdinal && byOrdinal == byName);
    }
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)g_dll;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)((const BYTE*)g_dll + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)((const BYTE*)g_dll + dir->VirtualAddress);
    check_long("export table", "number of functions", (long)exports->NumberOfFunctions, COUNT(kExports));
    check_long("export table", "number of names", (long)exports->NumberOfNames, COUNT(kExports));
    check_long("export table", "first ordinal", (long)exports->Base, 1);
}

int find_exports(void)
{
    void* found[COUNT(kExports)];
    for (int i = 0; i < COUNT(kExports); ++i) {
        found[i] = (void*)GetProcAddress(g_dll, kExports[i].name);
        check_true(kExports[i].name, "not exported by name", found[i] != NULL);
    }
    g_canUnloadNow = (FnDllCanUnloadNow)found[0];
    g_getClassObject = (FnDllGetClassObject)found[1];
    g_registerServer = (FnDllRegister)found[2];
    g_unregisterServer = (FnDllRegister)found[3];
    return g_canUnloadNow && g_getClassObject && g_registerServer && g_unregisterServer;
}

IClassFactory* get_factory(void)
{
    IClassFactory* factory = NULL;
    if (FAILED(g_getClassObject(&kCLSID_Quorlin, &kIID_IClassFactory, (void**)&factory)))
        return NULL;
    return factory;
}

/* ---------------------------------------------------------------------------------------------
 * When the DLL may unload: a host's sequence of holds and releases.
 * ------------------------------------------------------------------------------------------- */

/* Creation for an identifier outside the map is refused with *ppv cleared; an object handed out
 * anyway is the row's failure and is let go, so that it holds no lock into the rows after it. */
static HRESULT create_refused(IClassFactory* factory, const char* label)
{
    void* refused = (void*)1;
    HRESULT hr = IClassFactory_CreateInstance(factory, NULL, &kIID_ITavCustTableReplay, &refused);
    check_hr(label, "CreateInstance", hr, E_NOINTERFACE);
    if (SUCCEEDED(hr) && refused)
        IUnknown_Release((IUnknown*)refused);
    else
        check_true(label, "*ppv not cleared", refused == NULL);
    return S_OK;
}

/* A host that asks for the class object again while it holds it, and gives the answer back. */
static HRESULT second_reference(void)
{
    IClassFactory* again = get_factory();
    if (!again)
        return E_FAIL;
    IClassFactory_Release(again);
    return S_OK;
}

void check_unload_points(void)
{
    begin_group("DllCanUnloadNow");
    IClassFactory* factory = NULL;
    IUnknown* object = NULL;
    Outer outer;
    outer_init(&outer);
    for (int i = 0; i < kUnloadRowCount; ++i) {
        const UnloadRow* row = &kUnloadRows[i];
        HRESULT hr = S_OK;
        switch (row->step) {
        case U_NOTHING: break;
        case U_GET_FACTORY: factory = get_factory(); hr = factory ? S_OK : E_FAIL; break;
        case U_SECOND_REFERENCE: hr = factory ? second_reference() : E_FAIL; break;
        case U_RELEASE_FACTORY: if (factory) IClassFactory_Release(factory); factory = NULL; break;
        case U_CREATE:
            hr = factory ? IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&object) : E_FAIL;
            break;
        case U_CREATE_AGGREGATED:
            hr = factory ? IClassFactory_CreateInstance(factory, (IUnknown*)&outer, &kIID_IUnknown, (void**)&object)
                         : E_FAIL;
            break;
        case U_RELEASE_OBJECT: if (object) IUnknown_Release(object); object = NULL; break;
        case U_LOCK: hr = factory ? IClassFactory_LockServer(factory, TRUE) : E_FAIL; break;
        case U_UNLOCK: hr = factory ? IClassFactory_LockServer(factory, FALSE) : E_FAIL; break;
        case U_CREATE_REFUSED: hr = factory ? create_refused(factory, row->label) : E_FAIL; break;
        }
        check_hr(row->label, "the step", hr, S_OK);
        check_hr(row->label, "DllCanUnloadNow", g_canUnloadNow(), row->canUnload);
    }
}

int load_dll(void)
{
    DWORD length = GetModuleFileNameW(NULL, g_dllPath, MAX_PATH);
    while (length && g_dllPath[length - 1] != L'\\')
        --length;
    size_t name = wcslen(kDllName) + 1;
    if (length + name > MAX_PATH)
        return 0;
    memcpy(g_dllPath + length, kDllName, name * sizeof(wchar_t));
    g_dll = LoadLibraryW(g_dllPath);
    return g_dll != NULL;
}
