// Counted self-registration against the real registry: through the DLL's exports, and through the
// tools and clients that use it (regsvr32, COM activation by ProgID, a late-bound VBScript run by
// cscript). Every test starts and ends without the class's and the type library's entries
// (CleanRegistry). SelfRegistration calls the exports: the contract test's registry rows are what
// one registration leaves (ContractRows.h), kSteps the counts a run of calls goes through.
// CopyElsewhere registers a copy of the DLL (kCopyRegistered) from another folder; kLateBound lists
// the script's calls and their answers.
#include "Quorlin.h"
#include "module/CountKeys.h"
#include "platform/ComPtr.h"
#include "platform/RegKey.h"
#include "support/Bitness.h"
#include "support/ContractRows.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t kProgId[] = L"Corvane.FormulaGridSupport.1";
const wchar_t kIndependentProgId[] = L"Corvane.FormulaGridSupport";
const std::wstring kClassId = GuidText(CLSID_Quorlin);
const std::wstring kClassKey = L"CLSID\\" + kClassId;
const std::wstring kServerKey = kClassKey + L"\\InprocServer32";
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QUORLINLib);
const std::wstring kLibraryPathKey = kLibraryKey + L"\\1.0\\0\\" + quorlin_test::kTypeLibPlatform;
// What the type library's registration writes for each dual interface.
const std::wstring kInterfaceKeys[] = {L"Interface\\" + GuidText(IID_ITavCustomReplay),
                                       L"Interface\\" + GuidText(IID_ITavCustTableReplay)};
// The keys that hold the registration counts.
const std::wstring kCountKeys[] = {kServerKey, kLibraryPathKey};
// The roots of everything registration writes.
const std::wstring kOwnKeys[] = {kClassKey, kProgId, kIndependentProgId, kLibraryKey};

bool KeyExists(const std::wstring& path)
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// A value as "sz:text" or "dword:n", "absent" when there is none.
std::wstring ValueOf(const std::wstring& path, const wchar_t* name)
{
    union {
        DWORD number;
        wchar_t text[MAX_PATH];
    } data = {};
    DWORD type = 0;
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, &data, &size) !=
        ERROR_SUCCESS)
        return L"absent";
    if (type == REG_SZ)
        return std::wstring(L"sz:") + data.text;
    if (type == REG_DWORD)
        return L"dword:" + std::to_wstring(data.number);
    return L"type " + std::to_wstring(type);
}

std::wstring BinFolder()
{
    return BesideTestProgram(L"");
}

class CleanRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        // The tools below are handed the bare file name, which they find from the DLL's own folder.
        ASSERT_TRUE(SetCurrentDirectoryW(BinFolder().c_str()));
    }
    void TearDown() override { Clean(); }

    static void Clean()
    {
        for (const std::wstring& key : kOwnKeys)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        for (const std::wstring& key : kInterfaceKeys)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }
};

// ---- Through the exports

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

class SelfRegistration : public CleanRegistry {
protected:
    void SetUp() override
    {
        CleanRegistry::SetUp();
        module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
        ASSERT_NE(nullptr, module);
        registerServer = Export(module, "DllRegisterServer");
        unregisterServer = Export(module, "DllUnregisterServer");
        ASSERT_TRUE(registerServer && unregisterServer);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
        CleanRegistry::TearDown();
    }

    static RegistrationFn Export(HMODULE module, const char* name)
    {
        return reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    HMODULE module = nullptr;
    RegistrationFn registerServer = nullptr;
    RegistrationFn unregisterServer = nullptr;
};

struct ValueCase {
    std::wstring key;
    const wchar_t* name;  // null: the default value
    std::wstring want;
};

// A contract row's value as ValueOf gives it.
std::wstring Expected(const RegValue& value)
{
    if (value.type == REG_DWORD)
        return L"dword:" + std::to_wstring(value.number);
    return std::wstring(L"sz:") + value.text;
}

TEST_F(SelfRegistration, FirstRegistrationWritesRelativeEntriesCountedOnce)
{
    ASSERT_EQ(S_OK, registerServer());
    for (const RegRow& row : quorlin_test::ContractRows(kRegistry, kRegistryCount)) {
        EXPECT_EQ(row.registered != 0, KeyExists(row.key)) << row.key;
        for (const RegValue& value : row.v) {
            if (!value.name)
                break;
            EXPECT_EQ(Expected(value), ValueOf(row.key, value.name)) << row.key << " " << value.name;
        }
    }
}

enum class Call { Register, Unregister };

// One call in a run of registrations and unregistrations, and the state it leaves.
struct StepCase {
    Call call;
    HRESULT hr;
    const wchar_t* counts;  // both counts
    bool entries;           // the roots of what registration writes
};

const StepCase kSteps[] = {
    {Call::Register, S_OK, L"dword:1", true},
    {Call::Register, S_OK, L"dword:2", true},
    {Call::Unregister, S_FALSE, L"dword:1", true},
    {Call::Unregister, S_OK, L"absent", false},
    {Call::Unregister, E_FAIL, L"absent", false},
};

TEST_F(SelfRegistration, EntriesStayUntilAsManyUnregistrationsAsRegistrations)
{
    int step = 0;
    for (const StepCase& c : kSteps) {
        SCOPED_TRACE(::testing::Message() << "step " << ++step);
        EXPECT_EQ(c.hr, c.call == Call::Register ? registerServer() : unregisterServer());
        for (const std::wstring& key : kCountKeys)
            EXPECT_EQ(c.counts, ValueOf(key, kRefCount)) << key;
        for (const std::wstring& key : kOwnKeys)
            EXPECT_EQ(c.entries, KeyExists(key)) << key;
        EXPECT_TRUE(KeyExists(L"CLSID"));
    }
}

TEST_F(SelfRegistration, CountOfTheWrongTypeCountsAsNone)
{
    for (const std::wstring& path : kCountKeys) {
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, key.Receive(), nullptr));
        const wchar_t text[] = L"7";
        LONG written = RegSetValueExW(key, kRefCount, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
        key.Close();
        ASSERT_EQ(ERROR_SUCCESS, written);
        ASSERT_EQ(L"sz:7", ValueOf(path, kRefCount));
    }
    ASSERT_EQ(S_OK, registerServer());
    for (const std::wstring& key : kCountKeys)
        EXPECT_EQ(L"dword:1", ValueOf(key, kRefCount)) << key;
}

// The class's part cannot be undone without its key; the type library's part decides the answer.
TEST_F(SelfRegistration, UnregistrationWithoutTheClassKeyStillUnregistersTheLibrary)
{
    ASSERT_EQ(S_OK, registerServer());
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str()));
    EXPECT_EQ(S_OK, unregisterServer());
    EXPECT_FALSE(KeyExists(kLibraryKey));
}

// ---- A copy of the DLL under another name, in a folder with a blank, called from elsewhere

// A registration made in one folder is undone from any other: the test engineer who runs
// regsvr32 /u with the DLL's full path stands wherever the prompt happens to be.
class CopyElsewhere : public CleanRegistry {
protected:
    void SetUp() override
    {
        CleanRegistry::SetUp();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring stamp = std::to_wstring(GetCurrentProcessId());
        folder = std::wstring(temp) + L"quorlin copy " + stamp + L"\\";
        elsewhere = std::wstring(temp) + L"quorlin elsewhere " + stamp + L"\\";
        copy = folder + L"QuorlinCopy.dll";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(BesideTestProgram(L"Quorlin.dll").c_str(), copy.c_str(), FALSE));
        ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
    }
    void TearDown() override
    {
        SetCurrentDirectoryW(BinFolder().c_str());
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
        RemoveDirectoryW(elsewhere.c_str());
        CleanRegistry::TearDown();
    }

    std::wstring folder, elsewhere, copy;
};

// What a registration of QuorlinCopy.dll leaves, key by key; after the unregistration none is left.
const ValueCase kCopyRegistered[] = {
    {kServerKey, nullptr, L"sz:QuorlinCopy.dll"},
    {kServerKey, kRefCount, L"dword:1"},
    {kClassKey + L"\\ProgID", nullptr, std::wstring(L"sz:") + kProgId},
    {std::wstring(kProgId) + L"\\CLSID", nullptr, L"sz:" + kClassId},
    {std::wstring(kIndependentProgId) + L"\\CLSID", nullptr, L"sz:" + kClassId},
    {kLibraryPathKey, nullptr, L"sz:QuorlinCopy.dll"},
    {kLibraryPathKey, kRefCount, L"dword:1"},
    {kInterfaceKeys[0] + L"\\TypeLib", nullptr, L"sz:" + GuidText(LIBID_QUORLINLib)},
    {kInterfaceKeys[1] + L"\\TypeLib", nullptr, L"sz:" + GuidText(LIBID_QUORLINLib)},
};

std::vector<std::wstring> CopyKeys()
{
    std::vector<std::wstring> keys(std::begin(kOwnKeys), std::end(kOwnKeys));
    keys.insert(keys.end(), std::begin(kInterfaceKeys), std::end(kInterfaceKeys));
    return keys;
}

// One way of calling the copy's registration: its exports in this process, or the real regsvr32
// (whose exit code 0 stands for a success here).
enum class Way { Exports, Regsvr32 };

HRESULT CallCopy(Way way, HMODULE module, const std::wstring& copy, const std::wstring& folder, bool registering)
{
    if (way == Way::Exports) {
        const char* name = registering ? "DllRegisterServer" : "DllUnregisterServer";
        auto fn = reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return fn ? fn() : E_UNEXPECTED;
    }
    const std::wstring command = std::wstring(L"regsvr32 /s ") + (registering ? L"" : L"/u ") + L"\"" + copy + L"\"";
    return quorlin_test::RunIn(folder, command, 60000).exitCode == 0 ? S_OK : E_FAIL;
}

TEST_F(CopyElsewhere, UnregistrationThroughTheFullPathFromAnotherFolderRemovesEverything)
{
    for (Way way : {Way::Exports, Way::Regsvr32}) {
        SCOPED_TRACE(way == Way::Exports ? "through the exports" : "through regsvr32");
        HMODULE module = way == Way::Exports ? LoadLibraryW(copy.c_str()) : nullptr;
        ASSERT_TRUE(way != Way::Exports || module);
        EXPECT_EQ(S_OK, CallCopy(way, module, copy, elsewhere, true));
        for (const ValueCase& c : kCopyRegistered)
            EXPECT_EQ(c.want, ValueOf(c.key, c.name)) << c.key << " " << (c.name ? c.name : L"(default)");
        EXPECT_EQ(S_OK, CallCopy(way, module, copy, elsewhere, false));
        for (const std::wstring& key : CopyKeys())
            EXPECT_FALSE(KeyExists(key)) << key << " is still there";
        EXPECT_TRUE(KeyExists(L"CLSID"));
        if (module)
            FreeLibrary(module);
        Clean();
    }
}

// ---- Through the real tools and clients

quorlin_test::Finished RunInBin(std::wstring commandLine)
{
    return quorlin_test::RunIn(BinFolder(), std::move(commandLine), 60000);
}

TEST_F(CleanRegistry, Regsvr32RegistersForActivationByProgIdAndUnregisters)
{
    quorlin_test::Finished registered = RunInBin(L"regsvr32 /s Quorlin.dll");
    ASSERT_EQ(0u, registered.exitCode) << registered.output;
    for (const wchar_t* progId : {kProgId, kIndependentProgId}) {
        SCOPED_TRACE(progId);
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(S_OK, CLSIDFromProgID(progId, &clsid));
        EXPECT_TRUE(IsEqualCLSID(CLSID_Quorlin, clsid));
        CComPtr<IUnknown> object;
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                         reinterpret_cast<void**>(&object)));
    }
    quorlin_test::Finished unregistered = RunInBin(L"regsvr32 /s /u Quorlin.dll");
    EXPECT_EQ(0u, unregistered.exitCode) << unregistered.output;
    for (const wchar_t* progId : {kProgId, kIndependentProgId}) {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(progId, &clsid)) << progId;
    }
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(kLibraryKey));
}

// A late-bound member call and the Err.Number (in hex) VBScript reports for it.
struct LateBoundCase {
    const char* statement;
    const char* errorNumber;
};

// With no host attached a replay call has nothing to work with (E_POINTER), the cell property is
// not implemented (E_NOTIMPL, reported as 445), and the row count has no put form (438).
const LateBoundCase kLateBound[] = {
    {"o.SelectCell 1, 2", "80004003"},
    {"v = o.GetCellProperty(1, 1, \"x\")", "1BD"},
    {"o.RowCount = 5", "1B6"},
};

std::string LateBoundScript()
{
    std::string script = "On Error Resume Next\r\n"
                         "Set o = CreateObject(\"Corvane.FormulaGridSupport\")\r\n"
                         "WScript.Echo Hex(Err.Number)\r\n";
    for (const LateBoundCase& c : kLateBound)
        script += std::string("Err.Clear\r\n") + c.statement + "\r\nWScript.Echo Hex(Err.Number)\r\n";
    return script;
}

TEST_F(CleanRegistry, ScriptCallsMembersLateBound)
{
    ASSERT_EQ(0u, RunInBin(L"regsvr32 /s Quorlin.dll").exitCode);
    std::wstring script = quorlin_test::WriteTempFile(L"quorlin_late_bound.vbs", LateBoundScript());
    quorlin_test::Finished run = RunInBin(L"cscript //nologo \"" + script + L"\"");
    DeleteFileW(script.c_str());
    std::vector<std::string> want = {"0"};
    for (const LateBoundCase& c : kLateBound)
        want.push_back(c.errorNumber);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(want, quorlin_test::Lines(run.output)) << run.output;
    EXPECT_EQ(0u, RunInBin(L"regsvr32 /s /u Quorlin.dll").exitCode);
}

} // namespace
