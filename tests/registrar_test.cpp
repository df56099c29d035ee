// The registrar against the real registry: each script works under a private key of the current
// user, which every test starts and ends without. The registry is read back as a sorted list of
// lines written like the script: "A\B = s 'text'" for a key and its default value, "A val N = d '1'"
// for a named value. RegistrarTest holds the private key; RegistrarScript runs each of kScripts and
// RegistrarMalformed each of kMalformed, which must change nothing.
#include "platform/Registrar.h"
#include "platform/RegKey.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#define TEST_ROOT L"Software\\QuorlinRegistrarTest"
// The body of a script placed under the private root, which unregistration leaves in place.
#define IN_TEST_ROOT(body) L"HKCU { NoRemove Software { NoRemove QuorlinRegistrarTest { " body L" } } }"

namespace {

std::string FormatValue(DWORD type, const std::vector<BYTE>& data)
{
    if (type == REG_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        return "s '" + ToUtf8(text.substr(0, text.find(L'\0'))) + "'";
    }
    if (type == REG_DWORD && data.size() == sizeof(DWORD))
        return "d '" + std::to_string(*reinterpret_cast<const DWORD*>(data.data())) + "'";
    if (type == REG_BINARY) {
        std::string hex;
        for (BYTE byte : data)
            hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
        return "b '" + hex + "'";
    }
    return "type " + std::to_string(type);
}

void ReadKey(HKEY key, const std::string& path, std::vector<std::string>& lines)
{
    std::string keyLine = path;
    wchar_t name[256];
    std::vector<BYTE> data(4096);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = 256, size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        std::string value = FormatValue(type, std::vector<BYTE>(data.begin(), data.begin() + size));
        if (nameLength == 0)
            keyLine += " = " + value;
        else
            lines.push_back(path + " val " + ToUtf8(name) + " = " + value);
    }
    if (!path.empty())
        lines.push_back(keyLine);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        CRegKey subkey;
        subkey.Open(key, name, KEY_READ);
        ReadKey(subkey, (path.empty() ? "" : path + "\\") + ToUtf8(name), lines);
    }
}

std::string RegistryState()
{
    CRegKey root;
    if (root.Open(HKEY_CURRENT_USER, TEST_ROOT, KEY_READ) != ERROR_SUCCESS)
        return "(no test root)";
    std::vector<std::string> lines;
    ReadKey(root, "", lines);
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string& line : lines)
        state += (state.empty() ? "" : "; ") + line;
    return state;
}

// Each entry is "path" or "path=default value"; made without the registrar, so that what a test
// finds in place does not depend on the code under test.
void MakeKeys(const std::vector<std::wstring>& entries)
{
    for (const std::wstring& entry : entries) {
        size_t equals = entry.find(L'=');
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (TEST_ROOT L"\\" + entry.substr(0, equals)).c_str(),
                                                 0, nullptr, 0, KEY_WRITE, nullptr, key.Receive(), nullptr));
        if (equals != std::wstring::npos) {
            std::wstring value = entry.substr(equals + 1);
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
        }
    }
}

class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, TEST_ROOT);
        ASSERT_EQ(S_OK, registrar.AddReplacement(L"RELATIVE_PATH", L"Quorlin.dll"));
        ASSERT_EQ(S_OK, registrar.AddReplacement(L"ODD", L"it's } {odd}"));
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, TEST_ROOT); }

    CRegObject registrar;
};

struct ScriptCase {
    const char* name;
    std::vector<std::wstring> before;
    const wchar_t* script;
    const char* registered;
    const char* unregistered;
};

void PrintTo(const ScriptCase& row, std::ostream* out)
{
    *out << row.name;
}

const ScriptCase kScripts[] = {
    {"NestingAndDefaultValues", {}, IN_TEST_ROOT("A = s 'top' { B { C = s 'deep' } } {0E7B1C55-2D4F-4B8A-9A61-5C3D2E1F0A77} { D }"),
     "A = s 'top'; A\\B; A\\B\\C = s 'deep'; {0E7B1C55-2D4F-4B8A-9A61-5C3D2E1F0A77}; {0E7B1C55-2D4F-4B8A-9A61-5C3D2E1F0A77}\\D", ""},
    {"ValueTypes", {}, IN_TEST_ROOT("A = d '7' { val Text = s 'x' val Number = d '42' val Hex = d '0xFFFFFFFF' val Bytes = b '00Ff10' val None = b '' }"),
     "A = d '7'; A val Bytes = b '00ff10'; A val Hex = d '4294967295'; A val None = b ''; A val Number = d '42'; A val Text = s 'x'", ""},
    {"NoRemoveKeepsOnlyItsKey", {}, IN_TEST_ROOT("NoRemove A { B }"), "A; A\\B", "A"},
    {"ForceRemoveDropsStaleSubtree", {L"A=old", L"A\\Stale"}, IN_TEST_ROOT("ForceRemove A { B }"), "A; A\\B", ""},
    {"ForeignSubkeysKeepKeys", {L"A=old", L"A\\B\\Foreign"}, IN_TEST_ROOT("A { val N = s 'x' B { C } }"),
     "A = s 'old'; A val N = s 'x'; A\\B; A\\B\\C; A\\B\\Foreign", "A = s 'old'; A\\B; A\\B\\Foreign"},
    {"DeleteRemovesSubtreeAtRegistration", {L"Old=x", L"Old\\Sub"}, IN_TEST_ROOT("Delete Old Delete Missing New"), "New", ""},
    {"Replacements", {}, IN_TEST_ROOT("'%RELATIVE_PATH%' = s '%relative_path% at 100%%' { val Odd = s '%ODD%' }"),
     "Quorlin.dll = s 'Quorlin.dll at 100%'; Quorlin.dll val Odd = s 'it's } {odd}'", ""},
    {"QuotedNames", {}, IN_TEST_ROOT("'Two Words' = s 'it''s' { val 'A Name' = s '' 'Delete' }"),
     "Two Words = s 'it's'; Two Words val A Name = s ''; Two Words\\Delete", ""},
    {"KeywordsIgnoreCase", {L"Gone"}, IN_TEST_ROOT("noremove A { FORCEREMOVE B { VAL N = s 'x' } } dElEtE Gone"),
     "A; A\\B; A\\B val N = s 'x'", "A"},
    {"SeveralTreesAndLongRootName", {}, IN_TEST_ROOT("A") L" HKEY_CURRENT_USER { NoRemove Software { NoRemove QuorlinRegistrarTest { B } } }",
     "A; B", ""},
};

class RegistrarScript : public RegistrarTest, public ::testing::WithParamInterface<ScriptCase> {};

// Unregistering a second time finds nothing of the script left, which is no error.
TEST_P(RegistrarScript, RegistersAndUnregisters)
{
    const ScriptCase& row = GetParam();
    MakeKeys(row.before);
    EXPECT_EQ(S_OK, registrar.StringRegister(row.script));
    EXPECT_EQ(row.registered, RegistryState());
    EXPECT_EQ(S_OK, registrar.StringUnregister(row.script));
    EXPECT_EQ(row.unregistered, RegistryState());
    EXPECT_EQ(S_OK, registrar.StringUnregister(row.script));
    EXPECT_EQ(row.unregistered, RegistryState());
}

INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    const wchar_t* script;
};

void PrintTo(const MalformedCase& row, std::ostream* out)
{
    *out << row.name;
}

// Every bad script first names keys that a registrar writing while it reads would already have
// changed: Existing would get a new value (or go, unregistering) and Fresh would appear.
#define AFTER_GOOD_PART(rest) IN_TEST_ROOT("Existing = s 'new' Fresh " rest)

const MalformedCase kMalformed[] = {
    {"MissingClosingBrace", AFTER_GOOD_PART("A {")},
    {"ExtraClosingBrace", AFTER_GOOD_PART("}")},
    {"UnknownValueType", AFTER_GOOD_PART("A = x 'y'")},
    {"ValueTypeInWrongCase", AFTER_GOOD_PART("A = S 'y'")},
    {"UnterminatedString", AFTER_GOOD_PART("A = s 'y")},
    {"UnknownVariable", AFTER_GOOD_PART("A = s '%NOPE%'")},
    {"UnterminatedVariable", AFTER_GOOD_PART("A = s '100%'")},
    {"MissingRootKey", IN_TEST_ROOT("Existing = s 'new' Fresh") L" Software { A }"},
    {"DwordNotANumber", AFTER_GOOD_PART("A = d '12x'")},
    {"DwordTooLarge", AFTER_GOOD_PART("A = d '4294967296'")},
    {"BinaryOddDigits", AFTER_GOOD_PART("A = b '123'")},
    {"NamedValueWithoutValue", AFTER_GOOD_PART("A { val N }")},
    {"TwoKeywords", AFTER_GOOD_PART("NoRemove ForceRemove A")},
    {"EmptyKeyName", AFTER_GOOD_PART("''")},
};

class RegistrarMalformed : public RegistrarTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(RegistrarMalformed, IsRefusedAndChangesNothing)
{
    MakeKeys({L"Existing=old"});
    EXPECT_EQ(DISP_E_EXCEPTION, registrar.StringRegister(GetParam().script));
    EXPECT_EQ("Existing = s 'old'", RegistryState());
    EXPECT_EQ(DISP_E_EXCEPTION, registrar.StringUnregister(GetParam().script));
    EXPECT_EQ("Existing = s 'old'", RegistryState());
}

INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarMalformed, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// The test program carries registrar_test.rgs as REGISTRY 101: 8-bit text with CRLF line ends
// and tabs, as a module's script resource is.
TEST_F(RegistrarTest, ResourceScript)
{
    HMODULE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(S_OK, registrar.ResourceRegister(self, 101, L"REGISTRY"));
    EXPECT_EQ("FromResource = s 'Quorlin.dll'; FromResource val ThreadingModel = s 'Apartment'", RegistryState());
    EXPECT_EQ(S_OK, registrar.ResourceUnregister(self, 101, L"REGISTRY"));
    EXPECT_EQ("", RegistryState());

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), registrar.ResourceRegister(self, 102, L"REGISTRY"));
    EXPECT_EQ(S_OK, registrar.ClearReplacements());
    EXPECT_EQ(DISP_E_EXCEPTION, registrar.ResourceRegister(self, 101, L"REGISTRY"));
    EXPECT_EQ("", RegistryState());
}

} // namespace
