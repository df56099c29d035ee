/* The registry, under HKEY_CLASSES_ROOT: every key and value of kRegistry before registering,
 * after DllRegisterServer (and the class created through it) and after DllUnregisterServer. */
#include "harness.h"

/* Walks kRegistry three times around one registration and one unregistration. check_registry sets
   the order: unregistered state, DllRegisterServer, registered state and a CoCreateInstance,
   DllUnregisterServer, unregistered state again. check_registry_state opens each key and picks the
   expectation for that state; only when registered does it pass the listed values to check_value,
   which compares the type first and then the number or text. COM must already be initialized on
   the calling thread. */
static void check_value(const char* label, HKEY key, const RegValue* want)
{
    union {
        DWORD number;
        wchar_t text[MAX_PATH];
    } data;
    memset(&data, 0, sizeof(data));
    /* The zeroed buffer is offered one wchar_t short, 518 of its 520 bytes, so text stored without
       a terminator still ends in one. */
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
    for (int i = 0; i < kRegistryCount; ++i) {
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
            /* A negative count switches the check off, as for CLSID, whose subkeys belong to other
               classes too. */
            if (row->values >= 0)
                check_long(label, "number of values", (long)values, row->values);
            if (row->subkeys >= 0)
                check_long(label, "number of subkeys", (long)subkeys, row->subkeys);
            /* Elements of v that a row does not list are zeroed by its initializer, so the first
               NULL name ends the list. */
            for (int k = 0; k < COUNT(row->v) && row->v[k].name; ++k)
                check_value(label, key, &row->v[k]);
        }
        /* The key may be open even where it should be absent, so closing depends on the handle
           alone. */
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
