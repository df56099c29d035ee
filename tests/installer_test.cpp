// The Windows Installer package under the system's own msiexec, in a Wine prefix of this test's own,
// so that the registry and Program Files hold nothing of the other tests. The 32-bit build tests
// the x86 package in a 32-bit prefix; the 64-bit build the x64 package in a 64-bit prefix, with the
// 32-bit build's programs (QUORLIN_WIN32_BIN) for the 32-bit side. Every test starts and ends with
// the registry of both views and Program Files as they were before anything was installed.
#include "Quorlin.h"
#include "platform/Handle.h"
#include "platform/RegKey.h"
#include "support/RegisteredKeys.h"
#include "support/RegistryTree.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "support/Text.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = L"";
    GetEnvironmentVariableW(name, value, MAX_PATH);
    return value;
}

using quorlin_test::Escaped;

std::wstring Folder(int csidl)
{
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring SystemFolder()
{
    wchar_t folder[MAX_PATH] = L"";
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

#ifdef _WIN64
std::wstring Wow64Folder()
{
    wchar_t folder[MAX_PATH] = L"";
    GetSystemWow64DirectoryW(folder, MAX_PATH);
    return folder;
}
#endif

std::wstring OwnBin()
{
    std::wstring folder = BesideTestProgram(L"");
    return folder.substr(0, folder.size() - 1);
}

// One bitness of the server: its view of the registry, the build folder of its probe, reference host
// and DLL, the system folder its regsvr32 and cscript come from, where the package installs its DLL,
// and the type library's key for its system kind.
struct Side {
    const char* name;
    REGSAM view;
    std::wstring bin;
    std::wstring systemFolder;
    std::wstring installFolder;
    const char* platformKey;

    std::wstring InstalledDll() const { return installFolder + L"\\Quorlin.dll"; }
    std::wstring BuiltDll() const { return bin + L"\\Quorlin.dll"; }
    std::wstring Tool(const wchar_t* exe) const { return L"\"" + systemFolder + L"\\" + exe + L"\""; }
};

std::vector<Side> Sides()
{
#ifdef _WIN64
    return {{"64-bit", KEY_WOW64_64KEY, OwnBin(), SystemFolder(), Folder(CSIDL_PROGRAM_FILES) + L"\\Quorlin", "win64"},
            {"32-bit", KEY_WOW64_32KEY, Environment(L"QUORLIN_WIN32_BIN"), Wow64Folder(),
             Folder(CSIDL_PROGRAM_FILESX86) + L"\\Quorlin", "win32"}};
#else
    return {{"32-bit", 0, OwnBin(), SystemFolder(), Folder(CSIDL_PROGRAM_FILES) + L"\\Quorlin", "win32"}};
#endif
}

// ---- What the registration writes, and the state of the machine.

DWORD Run(const std::wstring& folder, const std::wstring& command, std::string* output = nullptr);
std::wstring TempFolder();

// Every key the registration writes, as each side's own processes see them: read by the side's probe.
std::string RegisteredTrees(const std::vector<Side>& sides)
{
    std::string trees;
    for (const Side& side : sides) {
        std::string listing;
        const DWORD status = Run(TempFolder(), L"\"" + side.bin + L"\\install_probe.exe\" registry", &listing);
        trees += "[" + std::string(side.name) + " view] exit " + std::to_string(status) + "\n" + listing;
    }
    return trees;
}

// A folder's files, names and sizes; "<absent>" when the folder is not there.
std::string FolderListing(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return Escaped(folder) + " <absent>\n";
    std::string listing;
    do {
        if (lstrcmpW(found.cFileName, L".") && lstrcmpW(found.cFileName, L".."))
            listing += Escaped(folder) + "\\" + Escaped(found.cFileName) + " " + std::to_string(found.nFileSizeLow) + "\n";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return listing;
}

// The whole of HKEY_CLASSES_ROOT in every view, and the install folders: what a clean machine shows.
std::string MachineState(const std::vector<Side>& sides)
{
    std::string state;
    for (const Side& side : sides)
        state += "[" + std::string(side.name) + " view]\n" + quorlin_test::RegistryTree(HKEY_CLASSES_ROOT, L"", side.view) +
                 FolderListing(side.installFolder);
    return state;
}

// The lines only one of two listings holds, marked - (only before) and + (only after): a short
// account of what changed, where a whole listing of the registry would be too long to read.
std::string Changes(const std::string& before, const std::string& after)
{
    const std::vector<std::string> old = quorlin_test::Lines(before), now = quorlin_test::Lines(after);
    const std::set<std::string> oldSet(old.begin(), old.end()), nowSet(now.begin(), now.end());
    std::string changes;
    for (const std::string& line : old)
        if (!nowSet.count(line))
            changes += "- " + line + "\n";
    for (const std::string& line : now)
        if (!oldSet.count(line))
            changes += "+ " + line + "\n";
    return changes;
}

std::string FileBytes(const std::wstring& path)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid())
        return "<absent>";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
        bytes.append(buffer, read);
    return bytes;
}

std::string FileVersion(const std::wstring& path)
{
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (info.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size))
        return "<none>";
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS));
}

// ---- The packages and the tools.

// A property of a package file, read from its Property table.
std::string PackageProperty(const std::wstring& package, const wchar_t* name)
{
    MSIHANDLE database = 0, view = 0, record = 0;
    std::string value = "<none>";
    if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        return value;
    const std::wstring query = std::wstring(L"SELECT `Value` FROM `Property` WHERE `Property` = '") + name + L"'";
    if (MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS && MsiViewExecute(view, 0) == ERROR_SUCCESS &&
        MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t text[256];
        DWORD length = 256;
        if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
            value = Escaped(text);
        MsiCloseHandle(record);
    }
    if (view)
        MsiCloseHandle(view);
    MsiCloseHandle(database);
    return value;
}

// The products installed under an upgrade code, each as its version.
std::vector<std::string> RelatedProducts(const std::string& upgradeCode)
{
    const std::wstring code(upgradeCode.begin(), upgradeCode.end());
    std::vector<std::string> versions;
    wchar_t product[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(code.c_str(), 0, i, product) == ERROR_SUCCESS; ++i) {
        wchar_t version[64];
        DWORD length = 64;
        if (MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &length) != ERROR_SUCCESS)
            version[0] = 0;
        versions.push_back(Escaped(version));
    }
    return versions;
}

const DWORD kMinutes = 60000;

DWORD Run(const std::wstring& folder, const std::wstring& command, std::string* output)
{
    quorlin_test::Finished run = quorlin_test::RunIn(folder, command, 3 * kMinutes);
    if (output)
        *output = run.output;
    return run.exitCode;
}

std::wstring TempFolder()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return folder;
}

DWORD Msiexec(const std::wstring& arguments)
{
    return Run(TempFolder(), L"msiexec " + arguments);
}

DWORD Install(const std::wstring& package) { return Msiexec(L"/i \"" + package + L"\" /qn"); }
DWORD Uninstall(const std::wstring& package) { return Msiexec(L"/x \"" + package + L"\" /qn"); }
// Wine's msiexec answers 1605 to /fa for every package; a reinstall of everything is the repair.
DWORD Repair(const std::wstring& package) { return Msiexec(L"/i \"" + package + L"\" REINSTALL=ALL REINSTALLMODE=a /qn"); }

DWORD Regsvr32(const Side& side, bool unregister)
{
    return Run(side.bin, side.Tool(L"regsvr32.exe") + L" /s " + (unregister ? L"/u " : L"") + L"Quorlin.dll");
}

// ---- The expected registry: what regsvr32 writes, with the installed file's full path in place of
// the bare file name and without the registration counts.

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string AsInstalled(const std::string& registered, const std::vector<Side>& sides)
{
    std::string installed;
    std::string view;
    size_t start = 0;
    while (start < registered.size()) {
        size_t end = registered.find('\n', start);
        std::string line = registered.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 1, "[") == 0)
            view = line;
        if (line.find(" : RefCount = ") != std::string::npos)
            continue;
        for (const Side& side : sides) {
            const std::string installedPath = "\"" + Escaped(side.InstalledDll()) + "\"";
            // The type library's path, under the key of its system kind (in every view).
            line = Replace(line, "\\" + std::string(side.platformKey) + " :  = 1:\"Quorlin.dll\"",
                           "\\" + std::string(side.platformKey) + " :  = 1:" + installedPath);
            // The class's server, in the side's own view.
            if (view.compare(0, 1 + std::string(side.name).size(), "[" + std::string(side.name)) == 0)
                line = Replace(line, "\\InprocServer32 :  = 1:\"Quorlin.dll\"", "\\InprocServer32 :  = 1:" + installedPath);
        }
        installed += line + "\n";
    }
    return installed;
}

// ---- Clients of the installed server.

// Creates the class by the ProgID given, then calls a member through dispatch: without a host the
// call answers E_POINTER (80004003). A class that isn't registered answers 429 (1AD).
const char kCreateScript[] = "On Error Resume Next\r\n"
                             "Set o = CreateObject(WScript.Arguments(0))\r\n"
                             "WScript.Echo Hex(Err.Number)\r\n"
                             "If Err.Number = 0 Then\r\n"
                             "  o.SelectCell 1, 2\r\n"
                             "  WScript.Echo Hex(Err.Number)\r\n"
                             "End If\r\n";

const char kReplayScript[] = "SetCellData 5 1 \"Total\"\n"
                             "GetCellData 5 1 \"Total\"\n"
                             "RowCount 250\n";

std::vector<std::string> CreateByProgId(const Side& side, const wchar_t* progId)
{
    const std::wstring script = quorlin_test::WriteTempFile(L"quorlin_installer.vbs", kCreateScript);
    std::string output;
    EXPECT_EQ(0u, Run(TempFolder(), side.Tool(L"cscript.exe") + L" //nologo \"" + script + L"\" " + progId, &output));
    return quorlin_test::Lines(output);
}

// The module that serves an object created by CLSID, as the side's probe process sees it.
std::string LoadedModule(const Side& side)
{
    std::string output;
    const DWORD status = Run(TempFolder(), L"\"" + side.bin + L"\\install_probe.exe\"", &output);
    return status == 0 && !quorlin_test::Lines(output).empty() ? quorlin_test::Lines(output)[0] : "exit " + std::to_string(status) + ": " + output;
}

// The reference host replays a script from a folder of its own: no Quorlin.dll lies beside it, so
// COM must load the file the registry names.
std::string ReplayWithHost(const Side& side)
{
    const std::wstring folder = TempFolder() + L"quorlin-host-" + std::wstring(side.name, side.name + 2);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring host = folder + L"\\quorlin-host.exe";
    if (!CopyFileW((side.bin + L"\\quorlin-host.exe").c_str(), host.c_str(), FALSE))
        return "cannot copy the host";
    const std::wstring script = quorlin_test::WriteTempFile(L"quorlin_installer_steps.txt", kReplayScript);
    std::string output;
    const DWORD status = Run(folder, L"\"" + host + L"\" replay \"" + script + L"\"", &output);
    std::string outcome = "exit " + std::to_string(status);
    for (const std::string& line : quorlin_test::Lines(output))
        if (line.compare(0, 5, "line ") == 0)
            outcome += "; " + line;
    return outcome;
}

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sides = Sides();
        package = Environment(L"QUORLIN_PACKAGE");
        nextPackage = Environment(L"QUORLIN_NEXT_PACKAGE");
        // Wine's cscript registers its own type library at its first start, and the first install on
        // a machine creates the installer's own store, which stays: both before the clean state.
        for (const Side& side : sides)
            CreateByProgId(side, L"Corvane.FormulaGridSupport");
        for (const wchar_t* store : {L"Installer\\Features", L"Installer\\Products", L"Installer\\UpgradeCodes"}) {
            CRegKey key;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, store, 0, nullptr, 0, KEY_READ, nullptr, key.Receive(), nullptr);
        }
        clean = MachineState(sides);
    }

    void SetUp() override
    {
        ASSERT_FALSE(package.empty()) << "QUORLIN_PACKAGE names no package";
        for (const Side& side : sides)
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(side.BuiltDll().c_str())) << Escaped(side.BuiltDll());
        ASSERT_EQ("", Changes(clean, MachineState(sides))) << "the machine is not clean before the test";
    }

    // Whatever a failed test left is taken away, so that the next one starts clean.
    void TearDown() override
    {
        if (!HasFailure())
            return;
        Uninstall(nextPackage);
        Uninstall(package);
        for (const Side& side : sides) {
            for (const std::wstring& root : quorlin_test::RegisteredRoots())
                quorlin_test::DeleteRegistryTree(HKEY_CLASSES_ROOT, root, side.view);
            DeleteFileW(side.InstalledDll().c_str());
            RemoveDirectoryW(side.installFolder.c_str());
        }
    }

    // regsvr32 of each side's own bitness, in its build folder: the registration the package mirrors.
    static void RegisterAll(bool unregister)
    {
        for (const Side& side : sides)
            ASSERT_EQ(0u, Regsvr32(side, unregister)) << side.name << (unregister ? " regsvr32 /u" : " regsvr32");
    }

    static std::string RegisteredByRegsvr32()
    {
        RegisterAll(false);
        const std::string trees = RegisteredTrees(sides);
        RegisterAll(true);
        return trees;
    }

    void ExpectInstalledFiles()
    {
        for (const Side& side : sides)
            EXPECT_TRUE(FileBytes(side.InstalledDll()) == FileBytes(side.BuiltDll()))
                << side.name << ": " << Escaped(side.InstalledDll()) << " is not the built DLL";
    }

    void ExpectUninstalledClean(const std::wstring& installed)
    {
        EXPECT_EQ(0u, Uninstall(installed));
        EXPECT_EQ("", Changes(clean, MachineState(sides))) << "the uninstall left something behind";
    }

    static std::vector<Side> sides;
    static std::wstring package;
    static std::wstring nextPackage;
    static std::string clean;
};

std::vector<Side> Installer::sides;
std::wstring Installer::package;
std::wstring Installer::nextPackage;
std::string Installer::clean;

TEST_F(Installer, WritesWhatRegistrationWritesWithTheInstalledPath)
{
    const std::string registered = RegisteredByRegsvr32();
    ASSERT_EQ("", Changes(clean, MachineState(sides))) << "regsvr32 /u left something behind";
    ASSERT_EQ(0u, Install(package));
    ExpectInstalledFiles();
    EXPECT_EQ(AsInstalled(registered, sides), RegisteredTrees(sides));
    ExpectUninstalledClean(package);
}

const wchar_t* const kProgIds[] = {L"Corvane.FormulaGridSupport", L"Corvane.FormulaGridSupport.1"};

TEST_F(Installer, ClientsOfEachBitnessUseTheInstalledFile)
{
    ASSERT_EQ(0u, Install(package));
    const std::vector<std::string> created = {"0", "80004003"};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        for (const wchar_t* progId : kProgIds)
            EXPECT_EQ(created, CreateByProgId(side, progId)) << Escaped(progId);
        EXPECT_EQ(Escaped(side.InstalledDll()), LoadedModule(side));
        EXPECT_EQ("exit 0; line 1: SetCellData 5 1 \"Total\" -> ok; line 2: GetCellData 5 1 \"Total\" -> ok: \"Total\"; "
                  "line 3: RowCount 250 -> ok: 250",
                  ReplayWithHost(side));
    }
    ExpectUninstalledClean(package);
}

// What the package itself put on the machine: its registry entries in every view and its files. The
// installer's own records of the product (its sources, under HKCR\Installer) grow with each run.
std::string PackageState(const std::vector<Side>& sides)
{
    std::string state = RegisteredTrees(sides);
    for (const Side& side : sides)
        state += FolderListing(side.installFolder);
    return state;
}

TEST_F(Installer, SecondInstallChangesNothingAndRepairBringsBackTheFiles)
{
    ASSERT_EQ(0u, Install(package));
    const std::string installed = PackageState(sides);
    EXPECT_EQ(0u, Install(package));
    EXPECT_EQ("", Changes(installed, PackageState(sides))) << "the second install changed the machine";
    ExpectInstalledFiles();
    for (const Side& side : sides)
        ASSERT_TRUE(DeleteFileW(side.InstalledDll().c_str())) << side.name;
    EXPECT_EQ(0u, Repair(package));
    ExpectInstalledFiles();
    EXPECT_EQ("", Changes(installed, PackageState(sides))) << "the repair left the machine otherwise than installed";
    ExpectUninstalledClean(package);
}

TEST_F(Installer, MajorUpgradeLeavesOneProductWithTheNewerFiles)
{
    ASSERT_FALSE(nextPackage.empty()) << "QUORLIN_NEXT_PACKAGE names no package";
    const std::string upgradeCode = PackageProperty(package, L"UpgradeCode");
    const std::string version = PackageProperty(package, L"ProductVersion");
    const std::string nextVersion = PackageProperty(nextPackage, L"ProductVersion");
    ASSERT_EQ(upgradeCode, PackageProperty(nextPackage, L"UpgradeCode"));
    ASSERT_NE(version, nextVersion);

    ASSERT_EQ(0u, Install(package));
    EXPECT_EQ(std::vector<std::string>{version}, RelatedProducts(upgradeCode));
    EXPECT_EQ(0u, Install(nextPackage));
    EXPECT_EQ(std::vector<std::string>{nextVersion}, RelatedProducts(upgradeCode));
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        EXPECT_EQ(nextVersion, FileVersion(side.InstalledDll()));
        EXPECT_EQ(Escaped(side.InstalledDll()), LoadedModule(side));
    }
    ExpectUninstalledClean(nextPackage);
}

// A machine where regsvr32 registered the same DLL: the package takes the registration over, so that
// the class uses the installed file, and takes the counts away, so that its uninstall leaves nothing.
TEST_F(Installer, TakesOverARegistrationMadeByRegsvr32)
{
    RegisterAll(false);
    const std::string registered = RegisteredTrees(sides);
    ASSERT_NE(std::string::npos, registered.find(" : RefCount = ")) << registered;
    ASSERT_EQ(0u, Install(package));
    EXPECT_EQ(AsInstalled(registered, sides), RegisteredTrees(sides));
    for (const Side& side : sides)
        EXPECT_EQ(Escaped(side.InstalledDll()), LoadedModule(side)) << side.name;
    ExpectUninstalledClean(package);
}

#ifdef _WIN64
// Two packages must never own the same 32-bit view's keys: the x86 package refuses 64-bit Windows.
TEST_F(Installer, X86PackageRefusesA64BitSystem)
{
    const std::wstring x86Package = Environment(L"QUORLIN_X86_PACKAGE");
    ASSERT_FALSE(x86Package.empty()) << "QUORLIN_X86_PACKAGE names no package";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_FAILURE), Install(x86Package));
    EXPECT_EQ("", Changes(clean, MachineState(sides))) << "the refused install changed the machine";
}
#endif

} // namespace
