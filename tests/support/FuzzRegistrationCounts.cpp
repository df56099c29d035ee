// The registration count fuzzer: random stored counts under both count keys, then one registration
// or unregistration through the DLL's exports; the answer and both counts follow the count table.
#include "support/FuzzKit.h"

#include "Quorlin.h"
#include "platform/RegKey.h"
#include "support/Bitness.h"
#include "support/TestPaths.h"

namespace quorlin_test {
namespace fuzz {
namespace {

// ---- Registration counts through the exports

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_Quorlin);
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QUORLINLib);
const std::wstring kCountKeys[] = {kClassKey + L"\\InprocServer32", kLibraryKey + L"\\1.0\\0\\" + kTypeLibPlatform};
// Registering the type library also writes the marshalling keys of its two dual interfaces.
const std::wstring kOwnKeys[] = {kClassKey, L"Corvane.FormulaGridSupport.1", L"Corvane.FormulaGridSupport",
                                 kLibraryKey, L"Interface\\" + GuidText(IID_ITavCustTableReplay),
                                 L"Interface\\" + GuidText(IID_ITavCustomReplay)};

struct Stored {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const Stored& other) const
    {
        return present == other.present && (!present || (type == other.type && data == other.data));
    }
};

std::string Text(const Stored& value)
{
    if (!value.present)
        return "absent";
    return "type " + std::to_string(value.type) + " " + Bytes(value.data.data(), value.data.size());
}

Stored ReadCount(const std::wstring& path)
{
    Stored value;
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"RefCount", nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.present = true;
        value.data.resize(size);
        RegQueryValueExW(key, L"RefCount", nullptr, &value.type, value.data.data(), &size);
    }
    return value;
}

void WriteCount(const std::wstring& path, const Stored& value)
{
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_SET_VALUE) != ERROR_SUCCESS)
        return;
    if (value.present)
        RegSetValueExW(key, L"RefCount", 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    else
        RegDeleteValueW(key, L"RefCount");
}

Stored Dword(DWORD count)
{
    Stored value;
    value.present = true;
    value.type = REG_DWORD;
    value.data.assign(reinterpret_cast<const BYTE*>(&count), reinterpret_cast<const BYTE*>(&count + 1));
    return value;
}

Stored RandomCount(Dice& dice)
{
    static const std::vector<DWORD> counts = {0, 1, 2, 3, 7, 0xFFFFFFFE, 0xFFFFFFFF};
    Stored value;
    value.present = true;
    switch (dice.Int(0, 6)) {
    case 0: return Stored();
    case 1: case 2: return Dword(dice.Chance(80) ? dice.Pick(counts) : dice.Bits());
    case 3: value.type = REG_SZ; value.data = {'7', 0, 0, 0}; return value;
    case 4: value.type = REG_DWORD; break;  // a REG_DWORD of the wrong length
    case 5: value.type = REG_BINARY; break;
    default: value.type = dice.Chance(50) ? REG_QWORD : REG_DWORD_BIG_ENDIAN; break;
    }
    const int size = dice.Int(0, 8);
    for (int i = 0; i < size; ++i)
        value.data.push_back(static_cast<BYTE>(dice.Int(0, 3)));
    return value;
}

// The count a stored value stands for: a REG_DWORD of four bytes or fewer read into a zeroed
// four-byte buffer; anything else is 0.
DWORD CountOf(const Stored& value)
{
    DWORD count = 0;
    if (value.present && value.type == REG_DWORD && value.data.size() <= 4)
        std::copy(value.data.begin(), value.data.end(), reinterpret_cast<BYTE*>(&count));
    return count;
}

// The count table: registering stores count + 1; unregistering stores count - 1 from 2 up, deletes
// a 1, and leaves anything that counts 0 as it was. When a count ends at 0 on unregistration, what
// it guards goes, its key and value with it.
Stored After(const Stored& before, bool registering)
{
    const DWORD count = CountOf(before);
    if (registering)
        return Dword(count + 1);
    if (count >= 2)
        return Dword(count - 1);
    return Stored();
}

struct Exports {
    HMODULE module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
    RegistrationFn registerServer = Export("DllRegisterServer");
    RegistrationFn unregisterServer = Export("DllUnregisterServer");

    ~Exports()
    {
        if (module)
            FreeLibrary(module);
    }
    RegistrationFn Export(const char* name) const
    {
        return module ? reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    }
};

void CleanRegistration()
{
    for (const std::wstring& key : kOwnKeys)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

void CountsOnce(Exports& exports, Dice& dice, Findings& findings)
{
    CleanRegistration();
    if (exports.registerServer() != S_OK) {
        findings.Add("the first registration failed");
        return;
    }
    Stored before[2];
    for (int k = 0; k < 2; ++k) {
        before[k] = RandomCount(dice);
        WriteCount(kCountKeys[k], before[k]);
    }
    const bool registering = dice.Chance(50);
    const HRESULT hr = registering ? exports.registerServer() : exports.unregisterServer();
    const DWORD libraryLeft = CountOf(After(before[1], false));
    const HRESULT wanted = registering ? S_OK : libraryLeft > 0 ? S_FALSE : S_OK;
    const std::string what = std::string(registering ? "register" : "unregister") + " with class count " +
                             Text(before[0]) + " and library count " + Text(before[1]);
    findings.Check(hr == wanted, what + " answered " + Hex(static_cast<ULONG>(hr)));
    for (int k = 0; k < 2; ++k) {
        const Stored got = ReadCount(kCountKeys[k]);
        const Stored want = After(before[k], registering);
        findings.Check(got == want, what + ": " + (k ? "library" : "class") + " count " + Text(got) + ", wanted " +
                                        Text(want));
    }
    CleanRegistration();
}

} // namespace

Report RegistrationCounts(unsigned seed, long first, long iterations)
{
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    // The registered bare file name is resolved against the current folder on unregistration.
    SetCurrentDirectoryW(BesideTestProgram(L"").c_str());
    Exports exports;
    Report report;
    if (!exports.registerServer || !exports.unregisterServer) {
        report.findings.push_back("registration counts: Quorlin.dll's exports not found");
    } else {
        report = Run("registration counts", seed, first, iterations,
                     [&](Dice& dice, Findings& findings, long) { CountsOnce(exports, dice, findings); });
    }
    CleanRegistration();
    SetCurrentDirectoryW(folder);
    return report;
}

} // namespace fuzz
} // namespace quorlin_test
