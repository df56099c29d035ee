// The registry script fuzzer: random scripts, well formed or mutated, applied by the platform
// registrar under HKCU\Software\QuorlinFuzz only. A refused script changes nothing, and no script
// writes outside that key. RegistryScripts runs the iterations (ScriptOnce); ScriptMaker writes
// the scripts under kFuzzKey.
#include "support/FuzzKit.h"

#include "platform/Registrar.h"
#include "platform/RegKey.h"
#include "support/RegistryTree.h"
#include "support/Text.h"

namespace quorlin_test {
namespace fuzz {
namespace {

// ---- Registry scripts

const wchar_t kFuzzKey[] = L"Software\\QuorlinFuzz";

// Lists the direct subkeys of path in the order the registry enumerates them. A key that can't be
// opened gives an empty list, the same as a key with no subkeys, and any enumeration error ends
// the list, not only the end of the keys.
std::vector<std::wstring> KeyNames(HKEY root, const wchar_t* path)
{
    std::vector<std::wstring> names;
    CRegKey key;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // Reset on each pass, because RegEnumKeyExW overwrites it with the length of the name it
        // returned, and a short name would leave too little room for a longer one. A key name has
        // at most 255 characters, so 256 leaves room for the terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Everything the fuzz may not touch: the other keys beside and above its own.
std::vector<std::wstring> Outside()
{
    std::vector<std::wstring> names = KeyNames(HKEY_CURRENT_USER, L"");
    // Registry key names ignore case, so the fuzz's own key is left out by an ordinal comparison
    // that does too. The prefix keeps a key under Software distinct from a top-level key of the
    // same name.
    for (const std::wstring& name : KeyNames(HKEY_CURRENT_USER, L"Software"))
        if (CompareStringOrdinal(name.c_str(), -1, L"QuorlinFuzz", -1, TRUE) != CSTR_EQUAL)
            names.push_back(L"Software\\" + name);
    return names;
}

class ScriptMaker {
public:
    explicit ScriptMaker(Dice& dice) : dice_(dice) {}

    // The fuzz's own key always stands outermost; nothing in the body can close it, so whatever
    // the registrar applies lands under it.
    std::wstring Script()
    {
        std::vector<std::wstring> tokens;
        Body(tokens, 0);
        if (dice_.Chance(40))
            Mutate(tokens);
        // Must follow Mutate, which can add a closing brace or remove an opening one.
        Balance(tokens);
        std::wstring script = L"HKCU {\r\n NoRemove Software {\r\n  NoRemove QuorlinFuzz {";
        for (const std::wstring& token : tokens)
            script += Space() + token;
        if (dice_.Chance(3))
            script += L" '";  // a quote that never ends: the rest is unreadable
        // Braces the body left open need no repair: with a body of "a {", the first closing brace
        // here ends a, and the script runs out with the outer keys still open.
        return script + L"\r\n  }\r\n }\r\n}\r\n";
    }

private:
    std::wstring Space()
    {
        static const std::vector<std::wstring> spaces = {L" ", L"\r\n", L"\t", L"\r\n\t\t"};
        return dice_.Pick(spaces);
    }

    std::wstring Name()
    {
        static const std::vector<std::wstring> names = {
            L"a", L"b", L"Key1", L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", L"x.y", L"val2", L"'with space'",
            L"'it''s'", L"'NoRemove'", L"'val'", L"'%R%'", L"'%%'", L"'%UNKNOWN%'", L"''", L"'a\\b'", L"'\\lead'",
            L"%R%", L"'trail\\'", L"'a\\\\b'", L"Delete2",
        };
        // Lengths of 250 to 300 fall on both sides of the registry's 255-character limit for a key
        // name.
        if (dice_.Chance(5))
            return L"'" + std::wstring(static_cast<size_t>(dice_.Int(250, 300)), L'n') + L"'";
        return dice_.Pick(names);
    }

    std::wstring Value()
    {
        // Type letter and data form one token, so Mutate moves, repeats or drops them together.
        // 0xFFFFFFFF is the largest DWORD; 0x100000000 and 4294967296 are both one past it.
        static const std::vector<std::wstring> values = {
            L"s 'text'", L"s '%R%'", L"s ''", L"s 'it''s'", L"d 7", L"d 0xFFFFFFFF", L"d 0x100000000", L"d -1",
            L"d 0x", L"d 4294967296", L"b 0A0B", L"b ABC", L"b ''", L"x 'y'", L"S 'upper'", L"d '12'", L"s %R%",
        };
        return dice_.Pick(values);
    }

    void Body(std::vector<std::wstring>& tokens, int depth)
    {
        static const std::vector<std::wstring> flags = {L"NoRemove", L"ForceRemove", L"Delete", L"noremove",
                                                        L"FORCEREMOVE"};
        const int entries = dice_.Int(0, depth == 0 ? 4 : 3);
        for (int e = 0; e < entries; ++e) {
            if (dice_.Chance(20)) {
                tokens.insert(tokens.end(), {L"val", Name(), L"=", Value()});
                continue;
            }
            if (dice_.Chance(35))
                tokens.push_back(dice_.Pick(flags));
            tokens.push_back(Name());
            if (dice_.Chance(40))
                tokens.insert(tokens.end(), {L"=", Value()});
            // Bounds the recursion: a body at depth 4 opens no further braces.
            if (depth < 4 && dice_.Chance(50)) {
                tokens.push_back(L"{");
                Body(tokens, depth + 1);
                tokens.push_back(L"}");
            }
        }
    }

    void Mutate(std::vector<std::wstring>& tokens)
    {
        static const std::vector<std::wstring> inserts = {L"{", L"}", L"=", L"val", L"NoRemove", L"ForceRemove",
                                                          L"Delete", L"s", L"d", L"'x'", L"word", L"%R%", L"%"};
        for (int m = dice_.Int(1, 3); m > 0; --m) {
            // Always a valid index, or 0 for an empty list, where only the insertion below has an
            // effect. Insertions go before an existing token, never after the last.
            const size_t at = tokens.empty() ? 0 : static_cast<size_t>(dice_.Int(0, static_cast<int>(tokens.size()) - 1));
            switch (dice_.Int(0, 3)) {
            case 0: if (!tokens.empty()) tokens.erase(tokens.begin() + at); break;
            case 1: if (!tokens.empty()) tokens.insert(tokens.begin() + at, tokens[at]); break;
            case 2: if (at + 1 < tokens.size()) std::swap(tokens[at], tokens[at + 1]); break;
            default: tokens.insert(tokens.begin() + at, dice_.Pick(inserts)); break;
            }
        }
    }

    // A closing brace the body did not open would close the fuzz's own key: it goes.
    static void Balance(std::vector<std::wstring>& tokens)
    {
        int open = 0;
        for (auto token = tokens.begin(); token != tokens.end();) {
            if (*token == L"{")
                ++open;
            // The count drops only on a closing brace. For "} a { } }" the first brace meets 0 and
            // is erased, the pair takes the count to 1 and back to 0, and the last brace is erased
            // too, leaving "a { }".
            if (*token == L"}" && open-- == 0) {
                open = 0;
                token = tokens.erase(token);
                continue;
            }
            ++token;
        }
    }

    Dice& dice_;
};

void ScriptOnce(Dice& dice, Findings& findings, const std::vector<std::wstring>& outside, long iteration)
{
    // Between these resets, scripts work on what earlier ones left, so a finding can depend on the
    // iterations since the last multiple of 40.
    if (iteration % 40 == 0)
        DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    static const std::vector<std::wstring> items = {L"plain", L"}", L"{", L"'", L"C:\\dir\\file.dll", L"", L"%",
                                                    L"a b", L"..\\up"};
    ScriptMaker maker(dice);
    const std::wstring script = maker.Script();
    const bool registering = dice.Chance(70);
    const std::string before = RegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    HRESULT hr = E_UNEXPECTED;
    {
        CRegObject registrar;
        // Otherwise R stays undefined, and a script that uses %R% names a replacement the
        // registrar was never given.
        if (dice.Chance(80))
            registrar.AddReplacement(L"R", dice.Pick(items).c_str());
        hr = registering ? registrar.StringRegister(script.c_str()) : registrar.StringUnregister(script.c_str());
    }
    const std::string what = std::string(registering ? "register " : "unregister ") + Escaped(script);
    // Only a refusal is held to the earlier tree; a success isn't compared with any expected
    // result.
    if (FAILED(hr))
        findings.Check(before == RegistryTree(HKEY_CURRENT_USER, kFuzzKey),
                       "refused (" + Hex(static_cast<ULONG>(hr)) + ") but changed the registry: " + what);
    findings.Check(outside == Outside(), "wrote outside its key: " + what);
}

} // namespace

Report RegistryScripts(unsigned seed, long first, long iterations)
{
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    // Taken once and never refreshed, so a stray key is reported again by each later iteration
    // while it remains. A key that another program adds directly under HKCU or its Software key
    // during the run counts as a finding as well.
    const std::vector<std::wstring> outside = Outside();
    Report report = Run("registry scripts", seed, first, iterations, [&](Dice& dice, Findings& findings, long i) {
        ScriptOnce(dice, findings, outside, i);
    });
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    return report;
}

} // namespace fuzz
} // namespace quorlin_test
