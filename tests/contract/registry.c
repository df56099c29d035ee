/* The registry, under HKEY_CLASSES_ROOT: every key and value of kRegistry before registering,
 * after DllRegisterServer (and the class created through it) and after DllUnregisterServer. */
#include "harness.h"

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
    RegValue v[3];
} RegRow;

#define CLASS_KEY L"CLSID\\{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}"
#define LIBRARY_KEY L"TypeLib\\{4A8D8E4C-F3FA-4993-8E7D-947940F57F85}"
#define DESCRIPTION L"Vantrel support for Formula 1 grid"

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
    DWORD type = 0, size = sizeof(data) - sizeof(wchar_t);
    char name[64], got[MAX_PATH], expected[MAX_PATH];
    narrow(want->name[0] ? want->name : L"(default)", name, sizeof(name));
    if (RegQueryValueExW(key, want->name, NULL, &type, (BYTE*)&data, &size) != ERROR_SUCCESS) {
        fail(label, "no value %s", name);
        return;
    }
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
            for (int k = 0; k < COUNT(row->v) && row->v[k].name; ++k)
                check_value(label, key, &row->v[k]);
        }
        if (key)
            RegCloseKey(key);
    }
}

void check_registry(void)
{
    begin_group("registry: before registering");
    check_registry_state(0);

    begin_group("registry: registered");
    check_hr("DllRegisterServer", "DllRegisterServer", g_registerServer(), S_OK);
    check_registry_state(1);
    IUnknown* object = NULL;
    check_hr("CoCreateInstance through the registration", "CoCreateInstance",
             CoCreateInstance(&kCLSID_Quorlin, NULL, CLSCTX_INPROC_SERVER, &kIID_ITavCustomSupportServer,
                              (void**)&object),
             S_OK);
    if (object)
        IUnknown_Release(object);

    begin_group("registry: unregistered");
    check_hr("DllUnregisterServer", "DllUnregisterServer", g_unregisterServer(), S_OK);
    check_registry_state(0);
}
