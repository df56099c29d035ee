// The registration exports when the system refuses one of their calls: each registry call, the
// type library's load and registration, and the DLL's own path, refused in turn, the n-th call of
// each sweep step. Registration answers S_OK or a failure, never crashes, and a clean registration
// and unregistration afterwards still leave nothing behind. It writes HKCR, so it takes the
// registry lock.
#include "Quorlin.h"
#include "platform/ImportTable.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace quorlin_test {
namespace {

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

// The sweep's one counter: the call that fails is the failAt-th refusable call from its start.
struct Sweep {
    long failAt = 0;
    long calls = 0;
    bool failed = false;
    bool Refuses()
    {
        if (++calls != failAt)
            return false;
        failed = true;
        return true;
    }
} g_sweep;

decltype(&RegCreateKeyExW) g_createKey;
decltype(&RegOpenKeyExW) g_openKey;
decltype(&RegSetValueExW) g_setValue;
decltype(&RegDeleteKeyW) g_deleteKey;
decltype(&RegDeleteTreeW) g_deleteTree;
decltype(&RegDeleteValueW) g_deleteValue;
decltype(&RegQueryValueExW) g_queryValue;
decltype(&LoadTypeLibEx) g_loadTypeLib;
decltype(&RegisterTypeLib) g_registerTypeLib;
decltype(&UnRegisterTypeLib) g_unregisterTypeLib;
decltype(&GetModuleFileNameW) g_modulePath;

LSTATUS WINAPI CreateKey(HKEY a, LPCWSTR b, DWORD c, LPWSTR d, DWORD e, REGSAM f, LPSECURITY_ATTRIBUTES g,
                         PHKEY h, LPDWORD i)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_createKey(a, b, c, d, e, f, g, h, i);
}
LSTATUS WINAPI OpenKey(HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_openKey(a, b, c, d, e);
}
LSTATUS WINAPI SetValue(HKEY a, LPCWSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_setValue(a, b, c, d, e, f);
}
LSTATUS WINAPI DeleteKey(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_deleteKey(a, b);
}
LSTATUS WINAPI DeleteTree(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_deleteTree(a, b);
}
LSTATUS WINAPI DeleteValue(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_deleteValue(a, b);
}
LSTATUS WINAPI QueryValue(HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f)
{
    return g_sweep.Refuses() ? ERROR_ACCESS_DENIED : g_queryValue(a, b, c, d, e, f);
}
HRESULT WINAPI LoadLibraryOfTypes(LPCOLESTR a, REGKIND b, ITypeLib** c)
{
    if (!g_sweep.Refuses())
        return g_loadTypeLib(a, b, c);
    *c = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
}
HRESULT WINAPI RegisterTypes(ITypeLib* a, OLECHAR* b, OLECHAR* c)
{
    return g_sweep.Refuses() ? TYPE_E_REGISTRYACCESS : g_registerTypeLib(a, b, c);
}
HRESULT WINAPI UnregisterTypes(REFGUID a, WORD b, WORD c, LCID d, SYSKIND e)
{
    return g_sweep.Refuses() ? TYPE_E_REGISTRYACCESS : g_unregisterTypeLib(a, b, c, d, e);
}
DWORD WINAPI ModulePath(HMODULE a, LPWSTR b, DWORD c)
{
    if (!g_sweep.Refuses())
        return g_modulePath(a, b, c);
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

struct Replacement {
    const char* dll;
    const char* name;
    void* wrapper;
    void** real;
};

const Replacement kReplacements[] = {
    {"advapi32.dll", "RegCreateKeyExW", reinterpret_cast<void*>(CreateKey), reinterpret_cast<void**>(&g_createKey)},
    {"advapi32.dll", "RegOpenKeyExW", reinterpret_cast<void*>(OpenKey), reinterpret_cast<void**>(&g_openKey)},
    {"advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(SetValue), reinterpret_cast<void**>(&g_setValue)},
    {"advapi32.dll", "RegDeleteKeyW", reinterpret_cast<void*>(DeleteKey), reinterpret_cast<void**>(&g_deleteKey)},
    {"advapi32.dll", "RegDeleteTreeW", reinterpret_cast<void*>(DeleteTree), reinterpret_cast<void**>(&g_deleteTree)},
    {"advapi32.dll", "RegDeleteValueW", reinterpret_cast<void*>(DeleteValue), reinterpret_cast<void**>(&g_deleteValue)},
    {"advapi32.dll", "RegQueryValueExW", reinterpret_cast<void*>(QueryValue), reinterpret_cast<void**>(&g_queryValue)},
    {"oleaut32.dll", "LoadTypeLibEx", reinterpret_cast<void*>(LoadLibraryOfTypes),
     reinterpret_cast<void**>(&g_loadTypeLib)},
    {"oleaut32.dll", "RegisterTypeLib", reinterpret_cast<void*>(RegisterTypes),
     reinterpret_cast<void**>(&g_registerTypeLib)},
    {"oleaut32.dll", "UnRegisterTypeLib", reinterpret_cast<void*>(UnregisterTypes),
     reinterpret_cast<void**>(&g_unregisterTypeLib)},
    {"kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(ModulePath), reinterpret_cast<void**>(&g_modulePath)},
};

// Points the DLL's own import slots of the functions above at the wrappers; answers how many.
int PatchImports(HMODULE module)
{
    int patched = 0;
    ForEachImport(module, [&](const char* dll, const char* name, void** slot) {
        for (const Replacement& r : kReplacements) {
            if (_stricmp(dll, r.dll) != 0 || std::strcmp(name, r.name) != 0)
                continue;
            DWORD old = 0;
            VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
            *r.real = *slot;
            *slot = r.wrapper;
            VirtualProtect(slot, sizeof(void*), old, &old);
            ++patched;
        }
        return false;
    });
    return patched;
}

const std::wstring kOwnKeys[] = {L"CLSID\\" + GuidText(CLSID_Quorlin), L"Corvane.FormulaGridSupport.1",
                                 L"Corvane.FormulaGridSupport", L"TypeLib\\" + GuidText(LIBID_QUORLINLib)};

void CleanRegistration()
{
    for (const std::wstring& key : kOwnKeys)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

bool AnyLeft()
{
    for (const std::wstring& key : kOwnKeys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
            RegCloseKey(opened);
            return true;
        }
    }
    return false;
}

struct Exports {
    RegistrationFn registerServer;
    RegistrationFn unregisterServer;
};

// One sweep: the n-th refusable call of body fails, for n from 1 until body makes fewer calls.
template <class Arrange>
long SweepOf(const char* what, const Exports& exports, RegistrationFn body, Arrange&& arrange)
{
    long steps = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(what) + ", refused call " + std::to_string(n));
        CleanRegistration();
        arrange();
        g_sweep = Sweep{n};
        const HRESULT hr = body();
        const bool refused = g_sweep.failed;
        g_sweep = Sweep{};
        if (!refused)
            break;
        ++steps;
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE || FAILED(hr)) << std::hex << hr;
        // What the refusal left is cleaned up by the next full cycle.
        CleanRegistration();
        EXPECT_EQ(S_OK, exports.registerServer());
        EXPECT_EQ(S_OK, exports.unregisterServer());
        EXPECT_FALSE(AnyLeft()) << "a registration cycle after the refusal left entries";
    }
    CleanRegistration();
    return steps;
}

TEST(Refusals, EverySystemCallOfRegistrationRefusedInTurn)
{
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    // The registered bare file name is resolved against the current folder on unregistration.
    SetCurrentDirectoryW(BesideTestProgram(L"").c_str());
    HMODULE module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
    ASSERT_NE(nullptr, module);
    ASSERT_EQ(static_cast<int>(sizeof(kReplacements) / sizeof(kReplacements[0])), PatchImports(module));
    const Exports exports = {
        reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer"))),
        reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")))};
    ASSERT_TRUE(exports.registerServer && exports.unregisterServer);

    const long registering = SweepOf("register", exports, exports.registerServer, [] {});
    const long again = SweepOf("register again", exports, exports.registerServer,
                               [&] { ASSERT_EQ(S_OK, exports.registerServer()); });
    const long unregistering = SweepOf("unregister", exports, exports.unregisterServer,
                                       [&] { ASSERT_EQ(S_OK, exports.registerServer()); });
    const long lastUnregistering = SweepOf("unregister the last of two", exports, exports.unregisterServer, [&] {
        ASSERT_EQ(S_OK, exports.registerServer());
        ASSERT_EQ(S_OK, exports.registerServer());
        ASSERT_EQ(S_FALSE, exports.unregisterServer());
    });
    std::printf("[ figures  ] refusals: %ld calls of a registration, %ld of a second one, %ld of an unregistration, "
                "%ld of the last one\n",
                registering, again, unregistering, lastUnregistering);
    EXPECT_GT(registering, 0);
    EXPECT_GT(unregistering, 0);
    FreeLibrary(module);
    SetCurrentDirectoryW(folder);
}

} // namespace
} // namespace quorlin_test
