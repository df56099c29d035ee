// Turns the DLL's own registration into the installer's registry entries, so that the package writes
// exactly what DllRegisterServer writes and nobody copies a GUID or a name by hand. It snapshots
// HKEY_CLASSES_ROOT as this process's view of the registry shows it, registers the DLL, snapshots
// again, registers it a second time to tell the registration counts apart (the values a second
// registration changes), then unregisters twice and checks that the registry is back as it was.
//
// Usage: Harvest DLL FILE_VARIABLE REGISTRY_WXI COUNTS_TXT
//   REGISTRY_WXI  a WiX include of RegistryValue elements: every value the registration wrote but the
//                 counts, the DLL's bare file name replaced by [#$(var.FILE_VARIABLE)], and each new
//                 key that holds nothing marked for creation and removal (Name="*")
//   COUNTS_TXT    one line per count, "KEY<TAB>NAME": what the package removes when it takes over a
//                 registration made by regsvr32
// Each output is written under a temporary name and then moved over its place. The other view's
// keys (Wow6432Node) are left out: they belong to the other bitness's component.
#include "packaging/RegistryDiff.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using harvest::Added;
using harvest::Difference;
using harvest::Snapshot;
using harvest::Value;
using harvest::Values;

struct Failure {
    std::wstring what;
};

const wchar_t kOtherView[] = L"Wow6432Node";

void ReadValues(HKEY key, Values& values)
{
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return;
        Value value{type, std::vector<BYTE>(size)};
        nameLength = 16384;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, value.data.data(), &size) != ERROR_SUCCESS)
            throw Failure{L"read a value of a key"};
        value.data.resize(size);
        values[std::wstring(name, nameLength)] = value;
    }
}

void Walk(HKEY key, const std::wstring& path, Snapshot& snapshot)
{
    ReadValues(key, snapshot[path]);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        if (lstrcmpiW(name, kOtherView) == 0)
            continue;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS)
            continue;
        Walk(child, path.empty() ? name : path + L"\\" + name, snapshot);
        RegCloseKey(child);
    }
}

Snapshot Take()
{
    Snapshot snapshot;
    Walk(HKEY_CLASSES_ROOT, L"", snapshot);
    return snapshot;
}

// ---- The include, in WiX's words.

std::string Attribute(const std::wstring& text)
{
    std::string out;
    for (char c : ToUtf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::wstring Text(const Value& value)
{
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

// A string as the installer's formatted text: the DLL's own file name becomes the installed file's
// path; anything the installer would read as a reference or a number is refused rather than changed.
std::string FormattedString(const std::wstring& text, const std::wstring& bareName, const std::string& fileVariable)
{
    if (lstrcmpiW(text.c_str(), bareName.c_str()) == 0)
        return "[#$(var." + fileVariable + ")]";
    if (text.find_first_of(L"[]") != std::wstring::npos || (!text.empty() && text[0] == L'#'))
        throw Failure{L"a value the installer would read as a reference or a number: " + text};
    return Attribute(text);
}

std::string Element(const std::wstring& key, const std::wstring& name, const Value& value, const std::wstring& bareName,
                    const std::string& fileVariable)
{
    std::string line = "  <RegistryValue Root=\"HKCR\" Key=\"" + Attribute(key) + "\"";
    if (!name.empty())
        line += " Name=\"" + Attribute(name) + "\"";
    if (value.type == REG_SZ)
        return line + " Type=\"string\" Value=\"" + FormattedString(Text(value), bareName, fileVariable) + "\"/>\n";
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD))
        return line + " Type=\"integer\" Value=\"" + std::to_string(*reinterpret_cast<const DWORD*>(value.data.data())) + "\"/>\n";
    throw Failure{L"a value of type " + std::to_wstring(value.type) + L" under " + key};
}

struct Harvest {
    std::string include;
    std::string counts;
    bool pathFound = false;
};

Harvest Describe(const Added& once, const Added& twice, const std::wstring& bareName, const std::string& fileVariable)
{
    Harvest harvest;
    harvest.include = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!-- Written by the build from the DLL's own registration (packaging/Harvest.cpp). -->\n"
                      "<Include>\n";
    for (const auto& [key, values] : once.values) {
        for (const auto& [name, value] : values) {
            const auto counted = twice.values.find(key);
            if (counted != twice.values.end() && counted->second.count(name)) {
                harvest.counts += ToUtf8(key) + "\t" + ToUtf8(name) + "\n";
                continue;
            }
            harvest.pathFound = harvest.pathFound || (value.type == REG_SZ && lstrcmpiW(Text(value).c_str(), bareName.c_str()) == 0);
            harvest.include += Element(key, name, value, bareName, fileVariable);
        }
    }
    for (const std::wstring& key : once.emptyKeys)
        harvest.include += "  <RegistryValue Root=\"HKCR\" Key=\"" + Attribute(key) + "\" Name=\"*\" Type=\"string\" Value=\"\"/>\n";
    harvest.include += "</Include>\n";
    return harvest;
}

// ---- The DLL and its exports.

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

RegistrationFn Export(HMODULE module, const char* name)
{
    auto fn = reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn)
        throw Failure{L"the DLL has no export " + std::wstring(name, name + lstrlenA(name))};
    return fn;
}

void Call(RegistrationFn fn, const wchar_t* what, HRESULT expected)
{
    HRESULT hr = fn();
    if (hr != expected) {
        wchar_t text[32];
        wsprintfW(text, L" answered 0x%08X", static_cast<unsigned>(hr));
        throw Failure{std::wstring(what) + text};
    }
}

std::wstring BareName(HMODULE module)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring full(path, length);
    return full.substr(full.find_last_of(L'\\') + 1);
}

void Write(const wchar_t* path, const std::string& text)
{
    const std::wstring temporary = std::wstring(path) + L".new";
    CHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        throw Failure{L"cannot write " + temporary};
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    file.Close();
    if (!ok || written != text.size() || !MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING))
        throw Failure{L"cannot write " + std::wstring(path)};
}

void CheckRestored(const Snapshot& before, const Snapshot& now)
{
    const Added left = Difference(before, now);
    const Added gone = Difference(now, before);
    if (!left.values.empty() || !left.emptyKeys.empty() || now.size() != before.size())
        throw Failure{L"unregistration left entries behind" +
                      (left.values.empty() ? std::wstring() : L", under " + left.values.begin()->first)};
    if (!gone.values.empty())
        throw Failure{L"unregistration took away what was there before, under " + gone.values.begin()->first};
}

void Run(const wchar_t* dll, const std::string& fileVariable, const wchar_t* includePath, const wchar_t* countsPath)
{
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        throw Failure{L"cannot load " + std::wstring(dll)};
    RegistrationFn registerServer = Export(module, "DllRegisterServer");
    RegistrationFn unregisterServer = Export(module, "DllUnregisterServer");

    const Snapshot before = Take();
    Call(registerServer, L"the first registration", S_OK);
    const Snapshot once = Take();
    Call(registerServer, L"the second registration", S_OK);
    const Snapshot twice = Take();
    Call(unregisterServer, L"the first unregistration", S_FALSE);
    Call(unregisterServer, L"the last unregistration", S_OK);
    CheckRestored(before, Take());

    const Harvest harvest = Describe(Difference(before, once), Difference(once, twice), BareName(module), fileVariable);
    if (!harvest.pathFound)
        throw Failure{L"the registration wrote no value that names the DLL (was it registered already?)"};
    if (harvest.counts.empty())
        throw Failure{L"a second registration changed nothing: no count to leave out"};
    Write(includePath, harvest.include);
    Write(countsPath, harvest.counts);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: Harvest DLL FILE_VARIABLE REGISTRY_WXI COUNTS_TXT\n");
        return 2;
    }
    try {
        Run(argv[1], ToUtf8(argv[2]), argv[3], argv[4]);
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "Harvest: %s\n", ToUtf8(failure.what).c_str());
        return 1;
    }
}
