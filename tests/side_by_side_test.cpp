// The 32-bit and the 64-bit server registered side by side on 64-bit Windows, each by its own
// regsvr32: the 32-bit one's class and counts live in the registry's 32-bit view, the 64-bit one's
// in the 64-bit view, and the type library's key, which both views share, holds one count for each
// system kind. Neither's registration nor unregistration touches what the other wrote. Runs in the
// 64-bit build, with the 32-bit build's folder named by QUORLIN_WIN32_BIN. SideBySide runs each
// Side's regsvr32 through kSteps and its script (kCreateScript) through kScriptSteps, and reads
// each side's counts (CountIn) and state (StateOf) after every step.
#include "Quorlin.h"
#include "module/CountKeys.h"
#include "platform/RegKey.h"
#include "support/RegistryTree.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t kProgId[] = L"Corvane.FormulaGridSupport.1";
const wchar_t kIndependentProgId[] = L"Corvane.FormulaGridSupport";
const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_Quorlin);
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QUORLINLib);

using quorlin_test::Escaped;

const std::wstring kInterfaceKeys[] = {L"Interface\\" + GuidText(IID_ITavCustTableReplay),
                                       L"Interface\\" + GuidText(IID_ITavCustomReplay)};

// One of the two servers: the registry view its process sees, the folder of its DLL, the system
// folder its own regsvr32 and cscript come from, and the type library key of its system kind.
struct Side {
    const char* name;
    REGSAM view;
    std::wstring folder;
    std::wstring systemFolder;
    const wchar_t* platform;

    std::wstring LibraryPlatformKey() const { return kLibraryKey + L"\\1.0\\0\\" + platform; }
    // What only this side's registration writes: the class in its own view, and the type library's
    // key for its system kind (the path and the count).
    std::vector<std::wstring> OwnKeys() const { return {kClassKey, LibraryPlatformKey()}; }
    std::wstring Tool(const wchar_t* exe) const { return systemFolder + L"\\" + exe; }
};

std::wstring SystemFolder()
{
    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

std::wstring Wow64Folder()
{
    wchar_t folder[MAX_PATH] = L"";
    GetSystemWow64DirectoryW(folder, MAX_PATH);
    return folder;
}

std::wstring Win32Bin()
{
    wchar_t folder[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"QUORLIN_WIN32_BIN", folder, MAX_PATH);
    return folder;
}

std::wstring Win64Bin()
{
    std::wstring folder = BesideTestProgram(L"");
    return folder.substr(0, folder.size() - 1);
}

Side Side32() { return {"32-bit", KEY_WOW64_32KEY, Win32Bin(), Wow64Folder(), PlatformKeyName(SYS_WIN32)}; }
Side Side64() { return {"64-bit", KEY_WOW64_64KEY, Win64Bin(), SystemFolder(), PlatformKeyName(SYS_WIN64)}; }

// One key of one view, headed by its path: a listing to compare, and to show.
std::string Listing(REGSAM view, const std::wstring& path)
{
    return Escaped(path) + "\n" + quorlin_test::RegistryTree(HKEY_CLASSES_ROOT, path, view);
}

// What only one side's registration wrote, as its own view shows it.
std::string StateOf(const Side& side)
{
    std::string state;
    for (const std::wstring& key : side.OwnKeys())
        state += Listing(side.view, key);
    return state;
}

// What both sides' registrations write alike: the ProgIDs, which both views share; the interfaces'
// marshalling keys, which a type library's registration writes in both views; the type library's
// flags and help folder.
std::string SharedState()
{
    std::string state = Listing(KEY_WOW64_64KEY, kProgId) + Listing(KEY_WOW64_64KEY, kIndependentProgId);
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        for (const std::wstring& key : kInterfaceKeys)
            state += (view == KEY_WOW64_32KEY ? "(32-bit view) " : "(64-bit view) ") + Listing(view, key);
    return state + Listing(KEY_WOW64_64KEY, kLibraryKey + L"\\1.0\\FLAGS") +
           Listing(KEY_WOW64_64KEY, kLibraryKey + L"\\1.0\\HELPDIR");
}

bool KeyExists(REGSAM view, const std::wstring& path)
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ | view) == ERROR_SUCCESS;
}

// A count as a number; 0 when there is none.
DWORD CountIn(REGSAM view, const std::wstring& path)
{
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ | view) != ERROR_SUCCESS)
        return 0;
    DWORD count = 0, size = sizeof(count), type = 0;
    if (RegQueryValueExW(key, kRefCount, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        count = 0;
    return count;
}

quorlin_test::Finished Regsvr32(const Side& side, bool unregister)
{
    return quorlin_test::RunIn(side.folder, L"\"" + side.Tool(L"regsvr32.exe") + L"\" /s " +
                                                (unregister ? L"/u " : L"") + L"Quorlin.dll",
                               60000);
}

class SideBySide : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Win32Bin().empty()) << "QUORLIN_WIN32_BIN names no folder";
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((Win32Bin() + L"\\Quorlin.dll").c_str()))
            << "no 32-bit Quorlin.dll in " << Escaped(Win32Bin());
        ASSERT_FALSE(Wow64Folder().empty()) << "not a 64-bit system";
        Clean();
    }
    void TearDown() override { Clean(); }

    static void Clean()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            for (const std::wstring& key : {kClassKey, std::wstring(kProgId), std::wstring(kIndependentProgId), kLibraryKey})
                quorlin_test::DeleteRegistryTree(HKEY_CLASSES_ROOT, key, view);
            for (const std::wstring& key : kInterfaceKeys)
                quorlin_test::DeleteRegistryTree(HKEY_CLASSES_ROOT, key, view);
        }
    }
};

enum class Action { Register, Unregister };

// One regsvr32 run by one side, and both sides' counts after it.
struct StepCase {
    bool side64;
    Action action;
    DWORD count32;
    DWORD count64;
};

const StepCase kSteps[] = {
    {false, Action::Register, 1, 0},   {true, Action::Register, 1, 1},   {true, Action::Register, 1, 2},
    {false, Action::Unregister, 0, 2}, {false, Action::Register, 1, 2},  {true, Action::Unregister, 1, 1},
    {true, Action::Unregister, 1, 0},  {false, Action::Unregister, 0, 0},
};

TEST_F(SideBySide, EachServerCountsAndRemovesOnlyItsOwnEntries)
{
    const Side sides[2] = {Side32(), Side64()};
    DWORD before[2] = {0, 0};
    int number = 0;
    for (const StepCase& step : kSteps) {
        const Side& acting = sides[step.side64];
        const Side& other = sides[!step.side64];
        SCOPED_TRACE(::testing::Message() << "step " << ++number << ": " << acting.name << " "
                                          << (step.action == Action::Register ? "registers" : "unregisters"));
        const std::string otherBefore = StateOf(other);
        const std::string sharedBefore = SharedState();
        quorlin_test::Finished run = Regsvr32(acting, step.action == Action::Unregister);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_EQ(otherBefore, StateOf(other)) << "the " << other.name << " server's own entries changed";
        if (before[!step.side64] > 0) {
            EXPECT_EQ(sharedBefore, SharedState()) << "entries that the " << other.name << " server shares changed";
        }
        const DWORD counts[2] = {step.count32, step.count64};
        for (int s = 0; s < 2; ++s) {
            const Side& side = sides[s];
            SCOPED_TRACE(side.name);
            EXPECT_EQ(counts[s], CountIn(side.view, kClassKey + L"\\InprocServer32"));
            EXPECT_EQ(counts[s], CountIn(side.view, side.LibraryPlatformKey()));
            EXPECT_EQ(counts[s] > 0, KeyExists(side.view, kClassKey));
            EXPECT_TRUE(KeyExists(side.view, L"CLSID"));
            before[s] = counts[s];
        }
        // The shared entries stay while either server is registered.
        const bool any = step.count32 > 0 || step.count64 > 0;
        EXPECT_EQ(any, KeyExists(KEY_WOW64_64KEY, kProgId));
        EXPECT_EQ(any, KeyExists(KEY_WOW64_64KEY, kIndependentProgId));
        EXPECT_EQ(any, KeyExists(KEY_WOW64_64KEY, kLibraryKey));
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
            for (const std::wstring& key : kInterfaceKeys)
                EXPECT_EQ(any, KeyExists(view, key)) << Escaped(key) << (view == KEY_WOW64_32KEY ? " 32" : " 64");
        // The listing of both registered side by side, once, for whoever reads the test's output.
        if (number == 3)
            std::printf("---- the 32-bit server's own entries (32-bit view)\n%s"
                        "---- the 64-bit server's own entries (64-bit view)\n%s"
                        "---- shared: ProgIDs, the interfaces in the 32-bit and the 64-bit view, library flags\n%s",
                        StateOf(sides[0]).c_str(), StateOf(sides[1]).c_str(), SharedState().c_str());
    }
}

// ---- Late-bound clients of either bitness find the class in their own view's registration.

// Creates the class by its ProgID and calls a member through dispatch: with no host attached the
// call answers E_POINTER. A class that isn't registered answers 429 (1AD) to CreateObject.
const char kCreateScript[] = "On Error Resume Next\r\n"
                             "Set o = CreateObject(\"Corvane.FormulaGridSupport\")\r\n"
                             "WScript.Echo Hex(Err.Number)\r\n"
                             "If Err.Number = 0 Then\r\n"
                             "  o.SelectCell 1, 2\r\n"
                             "  WScript.Echo Hex(Err.Number)\r\n"
                             "End If\r\n";

std::vector<std::string> RunScript(const Side& side, const std::wstring& script)
{
    quorlin_test::Finished run =
        quorlin_test::RunIn(side.folder, L"\"" + side.Tool(L"cscript.exe") + L"\" //nologo \"" + script + L"\"", 60000);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    return quorlin_test::Lines(run.output);
}

// One regsvr32 run, then whether each bitness's cscript creates the class.
struct ScriptCase {
    bool side64;
    Action action;
    bool created32;
    bool created64;
};

const ScriptCase kScriptSteps[] = {
    {true, Action::Register, false, true},    {false, Action::Register, true, true},
    {false, Action::Unregister, false, true}, {false, Action::Register, true, true},
    {true, Action::Unregister, true, false},  {false, Action::Unregister, false, false},
};

TEST_F(SideBySide, ScriptsCreateTheClassByProgIdFromTheirOwnViewsRegistration)
{
    const Side sides[2] = {Side32(), Side64()};
    const std::wstring script = quorlin_test::WriteTempFile(L"quorlin_side_by_side.vbs", kCreateScript);
    const std::vector<std::string> created = {"0", "80004003"};
    const std::vector<std::string> notRegistered = {"1AD"};
    int number = 0;
    for (const ScriptCase& step : kScriptSteps) {
        SCOPED_TRACE(::testing::Message() << "step " << ++number << ": " << sides[step.side64].name << " "
                                          << (step.action == Action::Register ? "registers" : "unregisters"));
        ASSERT_EQ(0u, Regsvr32(sides[step.side64], step.action == Action::Unregister).exitCode);
        const bool want[2] = {step.created32, step.created64};
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(want[s] ? created : notRegistered, RunScript(sides[s], script)) << sides[s].name << " cscript";
    }
    DeleteFileW(script.c_str());
}

} // namespace
