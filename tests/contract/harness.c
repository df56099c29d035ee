/* The binary contract of Quorlin.dll as a host built elsewhere sees it: the harness and main.
 *
 * The host and the grid are compiled by others and meet the DLL only through exports, vtable
 * slots, GUIDs, dispids, type-library indices, registry keys and strings. This program includes
 * none of the repository's headers: every one of those facts is written down in its own table,
 * in its area's file or, where the C++ tests read the table too, in a file behind tables.h
 * (identifiers.c, interface_map.c, members.c, module_rows.c, registry_rows.c, typelib_rows.c).
 * The areas are exports.c, classobject.c, interfaces.c, slots.c, record.c, dispatch.c, typelib.c
 * and registry.c; the fake grid and host are grid.c and host.c. The DLL is loaded and driven the
 * way such a host drives it. A member in the wrong slot therefore shows up here as a difference
 * instead of compiling along with its declaration.
 *
 * Plain C on purpose: nothing here can lean on a C++ compiler's idea of a class layout.
 * It builds for x86 and x86-64 alike; pointer sizes come from sizeof and the hook convention from
 * THISCALL. What it takes to survive a member in the wrong slot is in guard.h.
 *
 * The verdict is the exit status: 0 when every row of every group held, 1 when any row failed,
 * anything else when the run could not start or ended early. Each failed row prints a FAIL line;
 * a run that was not cut off ends with a line for each failed group and then "contract_test: G
 * groups, F failed, N failures". With --show it first lists what it found, slot by slot. With the
 * name of an area (kAreas) it runs that area alone, after the set-up every area needs. */
#include "harness.h"

/* ---------------------------------------------------------------------------------------------
 * Checks: one group per fact kind, one line per failure naming the table row.
 * ------------------------------------------------------------------------------------------- */
typedef struct {
    const char* name;
    int failures;
} Group;

static Group g_groups[48];
static int g_groupCount;
static Group* g_group;

void begin_group(const char* name)
{
    g_group = &g_groups[g_groupCount++];
    memset(g_group, 0, sizeof(*g_group));
    g_group->name = name;
}

int group_failures(void)
{
    return g_group->failures;
}

void fail(const char* row, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    printf("FAIL [%s] %s: %s\n", g_group->name, row, message);
    fflush(stdout);
    g_group->failures++;
}

void check_hr(const char* row, const char* what, HRESULT got, HRESULT want)
{
    if (got != want)
        fail(row, "%s answered 0x%08lX, expected 0x%08lX", what, (unsigned long)got, (unsigned long)want);
}

void check_text(const char* row, const char* what, const char* got, const char* want)
{
    if (strcmp(got, want) != 0)
        fail(row, "%s is \"%s\", expected \"%s\"", what, got, want);
}

void check_long(const char* row, const char* what, long got, long want)
{
    if (got != want)
        fail(row, "%s is %ld, expected %ld", what, got, want);
}

void check_true(const char* row, const char* what, int condition)
{
    if (!condition)
        fail(row, "%s", what);
}

/* ---------------------------------------------------------------------------------------------
 * Small text helpers.
 * ------------------------------------------------------------------------------------------- */
const char* narrow(const wchar_t* text, char* buffer, int size)
{
    if (!text)
        return "(null)";
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, NULL, NULL))
        buffer[0] = 0;
    return buffer;
}

void append(char* buffer, size_t size, const char* format, ...)
{
    size_t used = strlen(buffer);
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

void variant_text(const VARIANT* v, char* out, size_t size)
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

const char* guid_text(const GUID* guid, char* buffer, int size)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return narrow(text, buffer, size);
}

void put_long(VARIANT* v, long value)
{
    VariantClear(v);
    V_VT(v) = VT_I4;
    V_I4(v) = value;
}

/* With --show: what the run found, slot by slot, and the type library's order. */
static void show_found(void)
{
    show_members();
    show_host_calls();
    show_library_order();
}

/* The areas, in the order a whole run takes them; each starts from the DLL just loaded. */
typedef struct {
    const char* name;
    void (*run)(void);
} Area;

static const Area kAreas[] = {
    {"exports", check_exports},
    {"unload", check_unload_points},
    {"classobject", check_class_object},
    {"creation", check_creation},
    {"aggregation", check_aggregation},
    {"interfaces", check_interface_map},
    {"slots", check_slots},
    {"record", run_record_rows},
    {"dispatch", run_dispatch_rows},
    {"typelib", check_type_library},
    {"registry", check_registry},
};

static const Area* find_area(const char* name)
{
    for (int i = 0; i < COUNT(kAreas); ++i)
        if (strcmp(kAreas[i].name, name) == 0)
            return &kAreas[i];
    return NULL;
}

static void usage(void)
{
    printf("usage: contract_test [--show] [AREA]; the areas:");
    for (int i = 0; i < COUNT(kAreas); ++i)
        printf(" %s", kAreas[i].name);
    printf("\n");
}

/* The windows, the DLL and its four exports, which every area needs. */
static int set_up(void)
{
    begin_group("setup");
    if (!make_windows())
        fail("windows", "the grid's window could not be created");
    if (!load_dll())
        fail("Quorlin.dll", "not loaded from beside the test program");
    else
        find_exports();
    return !group_failures();
}

static int report(int show)
{
    int failedGroups = 0, failures = 0;
    for (int i = 0; i < g_groupCount; ++i) {
        failedGroups += g_groups[i].failures != 0;
        failures += g_groups[i].failures;
    }
    if (show)
        show_found();
    for (int i = 0; i < g_groupCount; ++i)
        if (g_groups[i].failures)
            printf("contract_test: group \"%s\" failed: %d failures\n", g_groups[i].name, g_groups[i].failures);
    printf("contract_test: %d groups, %d failed, %d failures\n", g_groupCount, failedGroups, failures);
    return failures;
}

int main(int argc, char** argv)
{
    int show = 0;
    const Area* only = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--show") == 0)
            show = 1;
        else if (only || !(only = find_area(argv[i]))) {
            usage();
            return 2;
        }
    }
    guard_install();
    if (FAILED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED)))
        return 2;
    build_fake_host();
    if (set_up()) {
        for (int i = 0; i < COUNT(kAreas); ++i)
            if (!only || only == &kAreas[i])
                kAreas[i].run();
    }
    int failures = report(show);
    CoUninitialize();
    return failures ? 1 : 0;
}
