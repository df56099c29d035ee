// The registration exports when the system refuses one of their calls: each registry call, the
// type library's load and registration, and the DLL's own path, refused in turn, the n-th call of
// each sweep step. Each sweep's table says what registration answers for each refused call (the
// call's own failure, E_FAIL for a count key that can't be opened, S_OK or S_FALSE where the call
// does not decide), and which refusals leave the registration as it was; a clean registration and
// unregistration afterwards still leave nothing behind. It writes HKCR, so it takes the registry
// lock.
#include "Quorlin.h"
#include "module/CountKeys.h"
#include "platform/ImportTable.h"
#include "platform/RegKey.h"
#include "platform/Utf8.h"
#include "support/Bitness.h"
#include "support/CaseName.h"
#include "support/RegistryTree.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorlin_test {
namespace {

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

// A refused call: the function, what it was called on (a key path or value name as given, a type
// library's path; empty for the others), and the failure it answered, as an HRESULT.
struct Refused {
    std::string call;
    std::wstring target;
    HRESULT code = S_OK;
};

// The sweep's one counter: the call that fails is the failAt-th refusable call from its start.
struct Sweep {
    long failAt = 0;
    long calls = 0;
    bool failed = false;
    Refused refused;
    bool Refuses(const char* call, const wchar_t* target, HRESULT code)
    {
        if (++calls != failAt)
            return false;
        failed = true;
        refused = {call, target ? target : L"", code};
        return true;
    }
} g_sweep;

const HRESULT kDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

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
    return g_sweep.Refuses("RegCreateKeyExW", b, kDenied) ? ERROR_ACCESS_DENIED
                                                           : g_createKey(a, b, c, d, e, f, g, h, i);
}
LSTATUS WINAPI OpenKey(HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e)
{
    return g_sweep.Refuses("RegOpenKeyExW", b, kDenied) ? ERROR_ACCESS_DENIED : g_openKey(a, b, c, d, e);
}
LSTATUS WINAPI SetValue(HKEY a, LPCWSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f)
{
    return g_sweep.Refuses("RegSetValueExW", b, kDenied) ? ERROR_ACCESS_DENIED : g_setValue(a, b, c, d, e, f);
}
LSTATUS WINAPI DeleteKey(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses("RegDeleteKeyW", b, kDenied) ? ERROR_ACCESS_DENIED : g_deleteKey(a, b);
}
LSTATUS WINAPI DeleteTree(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses("RegDeleteTreeW", b, kDenied) ? ERROR_ACCESS_DENIED : g_deleteTree(a, b);
}
LSTATUS WINAPI DeleteValue(HKEY a, LPCWSTR b)
{
    return g_sweep.Refuses("RegDeleteValueW", b, kDenied) ? ERROR_ACCESS_DENIED : g_deleteValue(a, b);
}
LSTATUS WINAPI QueryValue(HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f)
{
    return g_sweep.Refuses("RegQueryValueExW", b, kDenied) ? ERROR_ACCESS_DENIED
                                                            : g_queryValue(a, b, c, d, e, f);
}
HRESULT WINAPI LoadLibraryOfTypes(LPCOLESTR a, REGKIND b, ITypeLib** c)
{
    if (!g_sweep.Refuses("LoadTypeLibEx", a, TYPE_E_CANTLOADLIBRARY))
        return g_loadTypeLib(a, b, c);
    *c = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
}
HRESULT WINAPI RegisterTypes(ITypeLib* a, OLECHAR* b, OLECHAR* c)
{
    return g_sweep.Refuses("RegisterTypeLib", b, TYPE_E_REGISTRYACCESS) ? TYPE_E_REGISTRYACCESS
                                                                         : g_registerTypeLib(a, b, c);
}
HRESULT WINAPI UnregisterTypes(REFGUID a, WORD b, WORD c, LCID d, SYSKIND e)
{
    return g_sweep.Refuses("UnRegisterTypeLib", nullptr, TYPE_E_REGISTRYACCESS) ? TYPE_E_REGISTRYACCESS
                                                                                 : g_unregisterTypeLib(a, b, c, d, e);
}
DWORD WINAPI ModulePath(HMODULE a, LPWSTR b, DWORD c)
{
    if (!g_sweep.Refuses("GetModuleFileNameW", nullptr, kDenied))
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

const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_Quorlin);
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QUORLINLib);
const std::wstring kOwnKeys[] = {kClassKey, L"Corvane.FormulaGridSupport.1", L"Corvane.FormulaGridSupport",
                                 kLibraryKey};

const std::wstring kClassCount = kClassKey + L"\\InprocServer32";
const std::wstring kLibraryCount = kLibraryKey + L"\\1.0\\0\\" + kTypeLibPlatform;
const std::wstring kOtherLibraryCount = kLibraryKey + L"\\1.0\\0\\" + PlatformKeyName(kOtherSysKind);
const std::wstring kBareName = L"Quorlin.dll";

void CleanRegistration()
{
    for (const std::wstring& key : kOwnKeys)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

bool AnyLeft()
{
    for (const std::wstring& key : kOwnKeys) {
        CRegKey opened;
        if (opened.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

std::string Registration()
{
    std::string text;
    for (const std::wstring& key : kOwnKeys)
        text += RegistryTree(HKEY_CLASSES_ROOT, key);
    return text;
}

// What registration answers when a call is refused: the refused call's own failure, or a fixed one.
enum class Answer { Refusal, Fail, Ok, NotLast };

HRESULT Expected(Answer answer, const Refused& refused)
{
    switch (answer) {
    case Answer::Refusal: return refused.code;
    case Answer::Fail: return E_FAIL;
    case Answer::Ok: return S_OK;
    case Answer::NotLast: return S_FALSE;
    }
    return E_UNEXPECTED;
}

const char* Name(Answer answer)
{
    switch (answer) {
    case Answer::Refusal: return "the refused call's failure";
    case Answer::Fail: return "E_FAIL";
    case Answer::Ok: return "S_OK";
    case Answer::NotLast: return "S_FALSE";
    }
    return "?";
}

// One row: a refused call (any target when none is named; the nth call of that function on that
// target, or any when nth is 0) and what registration answers. The first row that fits decides.
struct Row {
    const char* call;
    std::wstring target;
    int nth;
    Answer answer;
    bool keepsRegistration;  // the registry is left as it was before the call
    const char* why;
};

const Row kRegistering[] = {
    {"GetModuleFileNameW", L"", 1, Answer::Ok, false, "the bare file name comes out empty, and is registered"},
    {"RegOpenKeyExW", kClassCount, 0, Answer::Fail, false, "the class count's key can't be opened"},
    {"RegOpenKeyExW", kLibraryCount, 0, Answer::Fail, false, "the library count's key can't be opened"},
    {"RegQueryValueExW", kRefCount, 0, Answer::Ok, false, "a count that can't be read counts 0"},
    {"RegSetValueExW", kRefCount, 0, Answer::Ok, false, "a failed write of a count is not reported"},
    {"LoadTypeLibEx", L"", 0, Answer::Refusal, false, "the type library can't be loaded: the loader's HRESULT"},
    {"RegisterTypeLib", kBareName, 0, Answer::Ok, false, "the relative path is best effort"},
    {"RegisterTypeLib", L"", 0, Answer::Refusal, false, "the platform's registration of the library fails"},
    {"GetModuleFileNameW", L"", 6, Answer::Ok, false, "the relative path is best effort"},
    {"GetModuleFileNameW", L"", 0, Answer::Refusal, false,
     "the script, the platform's registration of the library or the load needs the DLL's path"},
    {"", L"", 0, Answer::Refusal, false, "the script can't be applied: its failure is returned at once"},
};

// Unregistering the only registration: the library count goes from 1 to 0.
const Row kUnregisteringLast[] = {
    {"GetModuleFileNameW", L"", 1, Answer::Refusal, true, "the type library can't be loaded without the DLL's path"},
    {"LoadTypeLibEx", L"", 0, Answer::Refusal, true, "the type library can't be loaded: the loader's HRESULT"},
    {"RegOpenKeyExW", kLibraryCount, 0, Answer::Fail, true, "the library count's key can't be opened"},
    {"RegOpenKeyExW", kClassCount, 0, Answer::Ok, false,
     "the class count's E_FAIL is overridden by the library's step"},
    {"RegOpenKeyExW", kOtherLibraryCount, 0, Answer::Ok, false, "no count of the other system kind is found"},
    {"RegQueryValueExW", kRefCount, 0, Answer::Ok, false, "a count that can't be read counts 0"},
    {"RegDeleteValueW", kRefCount, 0, Answer::Ok, false, "a failed delete of a count is not reported"},
    {"UnRegisterTypeLib", L"", 0, Answer::Refusal, false, "the removal of the library's registration is the result"},
    {"RegisterTypeLib", L"", 0, Answer::Ok, false, "the full path before the removal is best effort"},
    {"GetModuleFileNameW", L"", 0, Answer::Ok, false, "the class's step and the full path do not decide"},
    {"", L"", 0, Answer::Ok, false, "the script's unregistration is not reported"},
};

// Unregistering one of two registrations: the library count goes from 2 to 1.
const Row kUnregisteringOne[] = {
    {"GetModuleFileNameW", L"", 1, Answer::Refusal, true, "the type library can't be loaded without the DLL's path"},
    {"LoadTypeLibEx", L"", 0, Answer::Refusal, true, "the type library can't be loaded: the loader's HRESULT"},
    {"RegOpenKeyExW", kLibraryCount, 0, Answer::Fail, true, "the library count's key can't be opened"},
    {"RegQueryValueExW", kRefCount, 1, Answer::Ok, false,
     "the library count reads 0: this unregistration is its last"},
    {"RegQueryValueExW", kRefCount, 2, Answer::NotLast, false, "the class count reads 0: the class goes"},
    {"RegSetValueExW", kRefCount, 0, Answer::NotLast, false, "a failed write of a count is not reported"},
    {"RegOpenKeyExW", kClassCount, 0, Answer::NotLast, false,
     "the class count's E_FAIL is overridden by the library's step"},
    {"RegisterTypeLib", L"", 0, Answer::Refusal, false, "the relative registration of the library is the result"},
    {"GetModuleFileNameW", L"", 0, Answer::NotLast, false, "the class's step does not decide"},
};

bool Fits(const Row& row, const Refused& refused, int nth)
{
    return (!*row.call || refused.call == row.call) &&
           (row.target.empty() || CompareStringOrdinal(row.target.c_str(), -1, refused.target.c_str(), -1, TRUE) ==
                                      CSTR_EQUAL) &&
           (row.nth == 0 || row.nth == nth);
}

struct Exports {
    RegistrationFn registerServer;
    RegistrationFn unregisterServer;
};

// One sweep: the n-th refusable call of its body fails, for n from 1 until the body makes fewer
// calls, after arrange has made the registration the body starts from. Each refused call's answer
// is the first row that fits it.
struct RefusalSweep {
    const char* name;
    bool unregisters;
    const Row* rows;
    size_t count;
    std::function<void(const Exports&)> arrange;
};

template <size_t N>
RefusalSweep SweepOf(const char* name, bool unregisters, const Row (&rows)[N],
                     std::function<void(const Exports&)> arrange)
{
    return {name, unregisters, rows, N, std::move(arrange)};
}

void RegisterTwice(const Exports& exports)
{
    ASSERT_EQ(S_OK, exports.registerServer());
    ASSERT_EQ(S_OK, exports.registerServer());
}

const std::vector<RefusalSweep>& RefusalSweeps()
{
    static const std::vector<RefusalSweep> sweeps = {
        SweepOf("register", false, kRegistering, [](const Exports&) {}),
        SweepOf("register again", false, kRegistering,
                [](const Exports& exports) { ASSERT_EQ(S_OK, exports.registerServer()); }),
        SweepOf("unregister", true, kUnregisteringLast,
                [](const Exports& exports) { ASSERT_EQ(S_OK, exports.registerServer()); }),
        SweepOf("unregister the last of two", true, kUnregisteringLast,
                [](const Exports& exports) {
                    RegisterTwice(exports);
                    ASSERT_EQ(S_FALSE, exports.unregisterServer());
                }),
        SweepOf("unregister one of two", true, kUnregisteringOne, RegisterTwice),
    };
    return sweeps;
}

// The first row that fits a refused call, marked used; null when none does.
const Row* RowFor(const RefusalSweep& sweep, const Refused& refused, int nth, std::vector<bool>& used)
{
    for (size_t k = 0; k < sweep.count; ++k)
        if (Fits(sweep.rows[k], refused, nth)) {
            used[k] = true;
            return &sweep.rows[k];
        }
    return nullptr;
}

// Runs the sweep's steps; a refusal that does not fit any row fails, and so does a row that no
// refusal came to. Answers how many calls were refused in turn.
long RunSweep(const RefusalSweep& sweep, const Exports& exports)
{
    const RegistrationFn body = sweep.unregisters ? exports.unregisterServer : exports.registerServer;
    long steps = 0;
    std::map<std::string, int> seen;
    std::vector<bool> used(sweep.count);
    for (long n = 1;; ++n) {
        CleanRegistration();
        sweep.arrange(exports);
        const std::string before = Registration();
        g_sweep = Sweep{};
        g_sweep.failAt = n;
        const HRESULT hr = body();
        const Sweep done = g_sweep;
        g_sweep = Sweep{};
        if (!done.failed)
            break;
        ++steps;
        const Refused& refused = done.refused;
        const int nth = ++seen[refused.call + " " + ToUtf8(refused.target)];
        const std::string call = refused.call + "(" + ToUtf8(refused.target) + ") #" + std::to_string(nth);
        SCOPED_TRACE(std::string(sweep.name) + ", refused call " + std::to_string(n) + ": " + call);
        const Row* row = RowFor(sweep, refused, nth, used);
        if (!row) {
            ADD_FAILURE() << "no row of the table fits the refused call";
        } else {
            EXPECT_EQ(Expected(row->answer, refused), hr)
                << std::hex << "wanted " << Name(row->answer) << ": " << row->why << "; got " << hr;
            if (row->keepsRegistration) {
                EXPECT_EQ(before, Registration()) << row->why << ", and the registration must stay as it was";
            }
        }
        // What the refusal left is cleaned up by the next full cycle.
        CleanRegistration();
        EXPECT_EQ(S_OK, exports.registerServer());
        EXPECT_EQ(S_OK, exports.unregisterServer());
        EXPECT_FALSE(AnyLeft()) << "a registration cycle after the refusal left entries";
    }
    for (size_t k = 0; k < sweep.count; ++k)
        EXPECT_TRUE(used[k]) << sweep.name << ": no refused call came to the row \"" << sweep.rows[k].why << "\" ("
                             << sweep.rows[k].call << ")";
    CleanRegistration();
    return steps;
}

// googletest shows a case's parameter by its sweep's name, not by its bytes.
void PrintTo(const RefusalSweep& sweep, std::ostream* os)
{
    *os << sweep.name;
}

// One case per sweep, so that a failure names it and the sweeps spread over shards. The DLL is
// loaded and its imports patched once for the suite: patched again while it stays loaded, a slot
// would hand over the wrapper as the real function, which would then call itself.
class Refusals : public ::testing::TestWithParam<RefusalSweep> {
protected:
    static void SetUpTestSuite()
    {
        GetCurrentDirectoryW(MAX_PATH, folder);
        // The registered bare file name is resolved against the current folder on unregistration.
        SetCurrentDirectoryW(BesideTestProgram(L"").c_str());
        module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
        if (module)
            patched = PatchImports(module);
    }
    static void TearDownTestSuite()
    {
        if (module)
            FreeLibrary(module);
        module = nullptr;
        SetCurrentDirectoryW(folder);
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, module);
        ASSERT_EQ(static_cast<int>(sizeof(kReplacements) / sizeof(kReplacements[0])), patched);
        exports = {reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer"))),
                   reinterpret_cast<RegistrationFn>(
                       reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")))};
        ASSERT_TRUE(exports.registerServer && exports.unregisterServer);
    }
    static wchar_t folder[MAX_PATH];
    static HMODULE module;
    static int patched;
    Exports exports = {};
};

wchar_t Refusals::folder[MAX_PATH];
HMODULE Refusals::module = nullptr;
int Refusals::patched = 0;

TEST_P(Refusals, EverySystemCallOfTheSweepRefusedInTurn)
{
    const RefusalSweep& sweep = GetParam();
    const long steps = RunSweep(sweep, exports);
    std::printf("[ figures  ] refusals, %s: %ld calls refused in turn\n", sweep.name, steps);
    EXPECT_GT(steps, 0);
}

INSTANTIATE_TEST_SUITE_P(, Refusals, ::testing::ValuesIn(RefusalSweeps()),
                         [](const ::testing::TestParamInfo<RefusalSweep>& info) { return CaseName(info.param.name); });

} // namespace
} // namespace quorlin_test
