// What a registration added, as the harvest reads it from snapshots of HKEY_CLASSES_ROOT taken
// before and after: every new or changed value, and the new keys that hold nothing at all, which
// the installer creates on their own. A key is written "PATH" when it holds no value and
// "PATH=TEXT" when its default value is TEXT.
#include "packaging/RegistryDiff.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using harvest::Added;
using harvest::Difference;
using harvest::Snapshot;

harvest::Value Text(const std::wstring& text)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

Snapshot Registry(const std::vector<std::wstring>& keys)
{
    Snapshot snapshot{{L"", {}}, {L"CLSID", {}}};
    for (const std::wstring& key : keys) {
        const size_t equals = key.find(L'=');
        auto& values = snapshot[key.substr(0, equals)];
        if (equals != std::wstring::npos)
            values[L""] = Text(key.substr(equals + 1));
    }
    return snapshot;
}

std::set<std::wstring> KeysOf(const Added& added)
{
    std::set<std::wstring> keys;
    for (const auto& entry : added.values)
        keys.insert(entry.first);
    return keys;
}

struct Registration {
    const char* name;
    std::vector<std::wstring> before;  // beside the root and CLSID
    std::vector<std::wstring> after;
    std::set<std::wstring> valued;  // keys with a new or changed value
    std::set<std::wstring> empty;   // new keys that hold nothing
};

const Registration kRegistrations[] = {
    {"a key with subkeys but no value, beside a sibling that sorts before them", {},
     {L"P", L"P.1=Probe", L"P\\Server=probe.dll", L"P\\Empty"}, {L"P.1", L"P\\Server"}, {L"P\\Empty"}},
    {"siblings of every character that sorts before the backslash", {},
     {L"P", L"P x=1", L"P-x=1", L"P.1=1", L"P\\Server=probe.dll"}, {L"P x", L"P-x", L"P.1", L"P\\Server"}, {}},
    {"a new key that holds nothing", {}, {L"Lone"}, {}, {L"Lone"}},
    {"a chain of keys that ends in one holding nothing", {}, {L"P", L"P\\Q", L"P\\Q\\R"}, {}, {L"P\\Q\\R"}},
    {"a new empty key under an old one", {}, {L"CLSID\\{1}"}, {}, {L"CLSID\\{1}"}},
    {"a key that was there before and a changed value", {L"Old", L"Kept=1"}, {L"Old", L"Kept=2"}, {L"Kept"}, {}},
};

TEST(Harvest, OnlyNewKeysThatHoldNothingAreMarkedForCreation)
{
    for (const Registration& r : kRegistrations) {
        SCOPED_TRACE(r.name);
        const Added added = Difference(Registry(r.before), Registry(r.after));
        EXPECT_EQ(r.valued, KeysOf(added));
        EXPECT_EQ(r.empty, added.emptyKeys);
    }
}

}  // namespace
