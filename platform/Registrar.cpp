/*
 * Applies a registry script, given as a string or held in a module's resource, to register or
 * unregister keys and values. The text is cut into tokens, the tokens are parsed into one tree of
 * keys per root, and the trees are then walked against the registry. The walk starts only when the
 * whole script has parsed, so a malformed script changes nothing. Replacements are expanded during
 * the parse and must therefore be added before a script is applied. Registering and unregistering
 * share the parse and differ only in the walk.
 */
#include "platform/Registrar.h"
#include "platform/RegKey.h"
#include "platform/ComError.h"

#include <cwctype>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Callers of a registrar expect this answer for a script that cannot be read.
constexpr HRESULT kMalformed = DISP_E_EXCEPTION;

// The comparison is ordinal, so the user's locale cannot change which words count as keywords or
// root names.
bool SameNoCase(const std::wstring& left, const wchar_t* right) noexcept
{
    return CompareStringOrdinal(left.c_str(), -1, right, -1, TRUE) == CSTR_EQUAL;
}

// Registry functions return their error code instead of setting the last error; ERROR_SUCCESS
// becomes S_OK.
HRESULT FromStatus(LSTATUS status) noexcept
{
    return HRESULT_FROM_WIN32(status);
}

HRESULT FromLastError() noexcept
{
    // A last error of zero would convert to S_OK and turn the failure into a success, so E_FAIL
    // takes its place.
    DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}


// Type and bytes are kept just as RegSetValueExW takes them, so all conversion, and every refusal
// of a bad value, happens in the parse.
struct RegValue {
    DWORD type = REG_SZ;
    std::vector<BYTE> bytes;
};

// NoRemove matters only when unregistering: the key itself stays. ForceRemove matters only when
// registering: the old tree is deleted before the key is created. Delete makes registration remove
// the tree and create nothing.
enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

struct ScriptKey {
    std::wstring name;
    KeyFlag flag = KeyFlag::None;
    // Without a value here registration does not touch the key's default value, whereas a script's
    // s '' writes an empty string.
    std::optional<RegValue> defaultValue;
    std::vector<std::pair<std::wstring, RegValue>> namedValues;
    std::vector<ScriptKey> subkeys;
};

// The body stands for the root itself. Its name and flag stay unset, because only its contents are
// applied: the root is neither created nor deleted. The root handle is one the system predefines,
// so nothing closes it.
struct ScriptTree {
    HKEY root = nullptr;
    ScriptKey body;
};


// Quoted is kept apart from Word so that quoted text is not taken for a keyword, a root name or a
// value type.
enum class TokenKind { End, Word, Quoted, Open, Close, Equals };

struct Token {
    TokenKind kind = TokenKind::End;
    std::wstring text;
};

// '' inside a quoted string stands for one quote.
HRESULT ReadQuoted(const wchar_t*& cursor, Token& token)
{
    token.kind = TokenKind::Quoted;
    for (++cursor;; ++cursor) {
        if (!*cursor)
            return kMalformed;
        if (*cursor == L'\'') {
            // In 'it''s' the first of the two inner quotes is skipped and the second is appended,
            // giving it's. A quote followed by anything else, the end of the script included,
            // closes the string.
            if (cursor[1] != L'\'')
                break;
            ++cursor;
        }
        token.text += *cursor;
    }
    ++cursor;
    return S_OK;
}

// A bare word runs to white space or '=': an opening brace counts only standing alone, because class
// identifiers such as {0E7B...} are bare key names that begin with one.
void ReadBare(const wchar_t*& cursor, Token& token)
{
    const wchar_t* start = cursor;
    // A closing brace does not end the word: abc} is one word, so the brace that closes a block
    // needs white space before it there. After a quoted string it needs none.
    while (*cursor && !iswspace(*cursor) && *cursor != L'=')
        ++cursor;
    token.text.assign(start, cursor);
    token.kind = token.text == L"{" ? TokenKind::Open : TokenKind::Word;
}

// The cursor must stand on a character that is neither white space nor the terminator. Each
// successful call then moves it by at least one character, which is what lets the loop in Tokenize
// come to an end.
HRESULT ReadToken(const wchar_t*& cursor, Token& token)
{
    if (*cursor == L'\'')
        return ReadQuoted(cursor, token);
    if (*cursor == L'=' || *cursor == L'}') {
        token.kind = *cursor == L'=' ? TokenKind::Equals : TokenKind::Close;
        ++cursor;
        return S_OK;
    }
    ReadBare(cursor, token);
    return S_OK;
}

HRESULT Tokenize(const wchar_t* cursor, std::vector<Token>& tokens)
{
    for (;;) {
        while (iswspace(*cursor))
            ++cursor;
        if (!*cursor)
            break;
        Token token;
        HRESULT hr = ReadToken(cursor, token);
        if (FAILED(hr))
            return hr;
        tokens.push_back(std::move(token));
    }
    // A default Token is an End. The parser relies on it as the last element, since its look-ahead
    // indexes the list without checking the size.
    tokens.emplace_back();
    return S_OK;
}


// %NAME% is looked up, %% is one percent sign; a replaced item is taken as it is, so a path with
// quotes or braces in it cannot change the shape of the script.
HRESULT Expand(const std::wstring& text, const RegistrarReplacements& replacements, std::wstring& result)
{
    result.clear();
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != L'%') {
            result += text[at];
            continue;
        }
        // A percent sign with no partner refuses the whole text; a literal one has to be written
        // twice.
        size_t end = text.find(L'%', at + 1);
        if (end == std::wstring::npos)
            return kMalformed;
        std::wstring name = text.substr(at + 1, end - at - 1);
        if (name.empty()) {
            result += L'%';
        } else {
            auto found = replacements.find(name);
            if (found == replacements.end())
                return kMalformed;
            result += found->second;
        }
        // The loop's own increment then steps past the closing sign. In %A%b the name is A, end is
        // 2, and the next character read is b at 3.
        at = end;
    }
    return S_OK;
}

int DigitValue(wchar_t c, int base) noexcept
{
    // 99 is beyond either base in use, so the one comparison at the end refuses both characters
    // that are no digits and digits too large for the base, such as 'a' (10) in a decimal number.
    int value = 99;
    if (c >= L'0' && c <= L'9')
        value = c - L'0';
    else if (c >= L'a' && c <= L'f')
        value = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
        value = c - L'A' + 10;
    return value < base ? value : -1;
}

// Decimal, or hexadecimal after 0x; anything that does not fit 32 bits unsigned is refused rather
// than wrapped.
HRESULT ParseDword(const std::wstring& text, RegValue& value)
{
    // A bare 0x is too short to count as hexadecimal; it is read as decimal and refused at the x.
    bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    int base = hex ? 16 : 10;
    size_t start = hex ? 2 : 0;
    // Only an empty text stops here, because the hexadecimal form has at least one character after
    // its prefix.
    if (text.size() == start)
        return kMalformed;
    unsigned long long number = 0;
    for (size_t at = start; at < text.size(); ++at) {
        int digit = DigitValue(text[at], base);
        if (digit < 0)
            return kMalformed;
        number = number * base + digit;
        // Checking after each digit keeps the number within 32 bits before the next
        // multiplication, so the 64-bit arithmetic cannot overflow. 4294967296 is refused at its
        // last digit, when 429496729 * 10 + 6 passes the limit.
        if (number > 0xFFFFFFFFull)
            return kMalformed;
    }
    DWORD dword = static_cast<DWORD>(number);
    value.type = REG_DWORD;
    // The end pointer is one DWORD past the start, so this copies exactly four bytes, in the
    // machine's own byte order.
    value.bytes.assign(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword + 1));
    return S_OK;
}

// Each byte is two hexadecimal digits, high one first: 1F becomes 1 * 16 + 15 = 31. An odd number
// of digits is refused, while an empty text gives a value of no bytes. The bytes are appended, so
// value must arrive empty.
HRESULT ParseBinary(const std::wstring& text, RegValue& value)
{
    if (text.size() % 2)
        return kMalformed;
    value.type = REG_BINARY;
    for (size_t at = 0; at < text.size(); at += 2) {
        int high = DigitValue(text[at], 16);
        int low = DigitValue(text[at + 1], 16);
        if (high < 0 || low < 0)
            return kMalformed;
        value.bytes.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return S_OK;
}

void MakeString(const std::wstring& text, RegValue& value)
{
    const BYTE* first = reinterpret_cast<const BYTE*>(text.c_str());
    value.type = REG_SZ;
    // The extra character is the terminator, which the stored size of a REG_SZ value is meant to
    // include: "ab" takes 6 bytes.
    value.bytes.assign(first, first + (text.size() + 1) * sizeof(wchar_t));
}

// Value types are case-sensitive letters, unlike the keywords.
HRESULT MakeValue(const std::wstring& type, const std::wstring& text, RegValue& value)
{
    if (type == L"s") {
        MakeString(text, value);
        return S_OK;
    }
    if (type == L"d")
        return ParseDword(text, value);
    if (type == L"b")
        return ParseBinary(text, value);
    return kMalformed;
}

// The registry's limits on names: a key's own name (a path names several keys, one per
// backslash) and a value's name.
constexpr size_t kLongestKeyName = 255;
constexpr size_t kLongestValueName = 16383;

// A path of keys below a key: it does not begin with a backslash, and no key in it has a longer
// name than the registry allows.
bool IsKeyPath(const std::wstring& path) noexcept
{
    if (path.empty() || path[0] == L'\\')
        return false;
    for (size_t start = 0;;) {
        const size_t end = path.find(L'\\', start);
        // For A\BC the first pass measures 1 (start 0, end 1) and the second 2 (start 2, no
        // further backslash), after which the path is accepted.
        const size_t length = (end == std::wstring::npos ? path.size() : end) - start;
        if (length > kLongestKeyName)
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

HRESULT RootKeyByName(const std::wstring& name, HKEY& root)
{
    static const std::pair<const wchar_t*, HKEY> roots[] = {
        {L"HKCR", HKEY_CLASSES_ROOT},  {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {L"HKCU", HKEY_CURRENT_USER},  {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {L"HKU", HKEY_USERS},          {L"HKEY_USERS", HKEY_USERS},
        {L"HKCC", HKEY_CURRENT_CONFIG}, {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& entry : roots) {
        if (SameNoCase(name, entry.first)) {
            root = entry.second;
            return S_OK;
        }
    }
    return kMalformed;
}


// Recursive descent with one token of look-ahead; nesting in the script becomes nesting of
// ParseBlock calls. The parser holds references only, so the tokens and the replacements must
// outlive it, and the token list must end with an End.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const RegistrarReplacements& replacements)
        : m_tokens(tokens), m_replacements(replacements)
    {
    }

    HRESULT ParseScript(std::vector<ScriptTree>& trees)
    {
        // A script may hold several root blocks in a row. One without any tokens but End succeeds
        // and yields no trees.
        while (Peek().kind != TokenKind::End) {
            trees.emplace_back();
            HRESULT hr = ParseTree(trees.back());
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

private:
    const Token& Peek() const { return m_tokens[m_next]; }

    // The End token is never consumed, so reading past the script keeps answering End.
    const Token& Take()
    {
        const Token& token = m_tokens[m_next];
        if (token.kind != TokenKind::End)
            ++m_next;
        return token;
    }

    // The token is consumed even when it is of the wrong kind. That does no harm, since callers
    // give up on the failure and read no further.
    HRESULT Expect(TokenKind kind) { return Take().kind == kind ? S_OK : kMalformed; }

    HRESULT ParseTree(ScriptTree& tree)
    {
        // The root must be a bare word and its text is not expanded, so a replacement cannot
        // choose the root.
        const Token& name = Take();
        if (name.kind != TokenKind::Word)
            return kMalformed;
        HRESULT hr = RootKeyByName(name.text, tree.root);
        if (FAILED(hr))
            return hr;
        return ParseBlock(tree.body);
    }

    // The registry nests keys no deeper than this; a script nested deeper is refused before its
    // parse, which recurses with the nesting, could run out of stack.
    static constexpr int kMaxNesting = 512;

    HRESULT ParseBlock(ScriptKey& key)
    {
        // The count is of blocks open at this moment, the root's own included: 512 may be open at
        // once and the 513th is refused.
        if (m_nesting == kMaxNesting)
            return kMalformed;
        ++m_nesting;
        HRESULT hr = Expect(TokenKind::Open);
        // End stops the loop as well, so a script that breaks off inside a block is refused by the
        // Expect for the closing brace.
        while (SUCCEEDED(hr) && Peek().kind != TokenKind::Close && Peek().kind != TokenKind::End)
            hr = ParseEntry(key);
        // Lowered on failure too, and before the closing brace is read, so that blocks side by
        // side do not add up.
        --m_nesting;
        if (FAILED(hr))
            return hr;
        return Expect(TokenKind::Close);
    }

    static KeyFlag FlagOf(const Token& token)
    {
        if (token.kind != TokenKind::Word)
            return KeyFlag::None;
        if (SameNoCase(token.text, L"NoRemove"))
            return KeyFlag::NoRemove;
        if (SameNoCase(token.text, L"ForceRemove"))
            return KeyFlag::ForceRemove;
        if (SameNoCase(token.text, L"Delete"))
            return KeyFlag::Delete;
        return KeyFlag::None;
    }

    static bool IsVal(const Token& token) { return token.kind == TokenKind::Word && SameNoCase(token.text, L"val"); }

    // An entry is either val, a name, = and a value, or a key with at most one flag before its
    // name. The flag is consumed here, so ParseKey starts at the name.
    HRESULT ParseEntry(ScriptKey& parent)
    {
        if (IsVal(Peek())) {
            Take();
            return ParseNamedValue(parent);
        }
        KeyFlag flag = FlagOf(Peek());
        if (flag != KeyFlag::None)
            Take();
        return ParseKey(flag, parent);
    }

    // A keyword where a key name belongs is a second keyword (NoRemove val, ForceRemove Delete),
    // which the language does not have; a key named like a keyword is written quoted.
    HRESULT ParseKey(KeyFlag flag, ScriptKey& parent)
    {
        if (IsVal(Peek()) || FlagOf(Peek()) != KeyFlag::None)
            return kMalformed;
        ScriptKey key;
        key.flag = flag;
        HRESULT hr = TakeKeyName(key.name);
        // A Delete entry ends at its name. A = or { after it is left for the next ParseEntry,
        // which refuses it as a key name.
        if (SUCCEEDED(hr) && flag != KeyFlag::Delete)
            hr = ParseKeyContents(key);
        if (FAILED(hr))
            return hr;
        parent.subkeys.push_back(std::move(key));
        return S_OK;
    }

    // Both parts are optional, but their order is fixed: a name may be followed by = and the
    // default value, then by a block. With neither, the key is simply created.
    HRESULT ParseKeyContents(ScriptKey& key)
    {
        if (Peek().kind == TokenKind::Equals) {
            Take();
            key.defaultValue.emplace();
            HRESULT hr = ParseValue(*key.defaultValue);
            if (FAILED(hr))
                return hr;
        }
        return Peek().kind == TokenKind::Open ? ParseBlock(key) : S_OK;
    }

    HRESULT ParseNamedValue(ScriptKey& parent)
    {
        std::pair<std::wstring, RegValue> named;
        HRESULT hr = TakeName(named.first);
        // The length is checked after expansion, because a replacement can make the name longer
        // than it looks in the script.
        if (SUCCEEDED(hr) && named.first.size() > kLongestValueName)
            hr = kMalformed;
        if (SUCCEEDED(hr))
            hr = Expect(TokenKind::Equals);
        if (SUCCEEDED(hr))
            hr = ParseValue(named.second);
        if (FAILED(hr))
            return hr;
        parent.namedValues.push_back(std::move(named));
        return S_OK;
    }

    HRESULT ParseValue(RegValue& value)
    {
        // This refers into the token list and stays valid across the next Take, as the list does
        // not change during the parse.
        const Token& type = Take();
        if (type.kind != TokenKind::Word)
            return kMalformed;
        std::wstring text;
        HRESULT hr = TakeText(text);
        if (FAILED(hr))
            return hr;
        return MakeValue(type.text, text, value);
    }

    // Replacements are expanded here and nowhere else, so they reach key names, value names and
    // value texts, but not keywords, root names or type letters. The text may come out empty;
    // TakeName is what refuses that for names.
    HRESULT TakeText(std::wstring& text)
    {
        const Token& token = Take();
        if (token.kind != TokenKind::Word && token.kind != TokenKind::Quoted)
            return kMalformed;
        return Expand(token.text, m_replacements, text);
    }

    // An empty name would address the parent key itself, which unregistration would then delete.
    HRESULT TakeName(std::wstring& name)
    {
        HRESULT hr = TakeText(name);
        if (FAILED(hr))
            return hr;
        return name.empty() ? kMalformed : S_OK;
    }

    // A key name the registry would refuse is refused here, before the first write: found only
    // when its key is created, it would leave the script applied halfway.
    HRESULT TakeKeyName(std::wstring& name)
    {
        HRESULT hr = TakeName(name);
        if (FAILED(hr))
            return hr;
        return IsKeyPath(name) ? S_OK : kMalformed;
    }

    const std::vector<Token>& m_tokens;
    const RegistrarReplacements& m_replacements;
    // Index of the next unread token; it comes to rest on the End token.
    size_t m_next = 0;
    int m_nesting = 0;
};

// On failure trees may already hold the blocks read so far, the last perhaps incomplete, so the
// caller must look at the result before using them.
HRESULT ParseScript(const wchar_t* script, const RegistrarReplacements& replacements, std::vector<ScriptTree>& trees)
{
    std::vector<Token> tokens;
    HRESULT hr = Tokenize(script, tokens);
    if (FAILED(hr))
        return hr;
    return Parser(tokens, replacements).ParseScript(trees);
}


constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;

// An existing key is opened with its contents intact, and missing keys along a path are created on
// the way. The key is non-volatile, so it survives a restart.
HRESULT CreateKey(HKEY parent, const std::wstring& name, CRegKey& key)
{
    return FromStatus(RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr,
                                      key.Receive(), nullptr));
}

// S_FALSE: the key is not there, which unregistration passes over.
HRESULT OpenExistingKey(HKEY parent, const std::wstring& name, CRegKey& key)
{
    LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, kAccess, key.Receive());
    return status == ERROR_FILE_NOT_FOUND ? S_FALSE : FromStatus(status);
}

// A key that is not there counts as deleted, so ForceRemove and Delete also succeed on a machine
// where the script was never registered.
HRESULT DeleteTree(HKEY parent, const std::wstring& name)
{
    LSTATUS status = RegDeleteTreeW(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

// A null name addresses the key's default value. An existing value is overwritten, its type
// included.
HRESULT SetValue(HKEY key, const wchar_t* name, const RegValue& value)
{
    return FromStatus(RegSetValueExW(key, name, 0, value.type, value.bytes.data(),
                                     static_cast<DWORD>(value.bytes.size())));
}

// A missing value counts as deleted, so unregistering can be repeated, or can finish after a run
// that stopped halfway.
HRESULT DeleteValue(HKEY key, const std::wstring& name)
{
    LSTATUS status = RegDeleteValueW(key, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT CountSubkeys(HKEY key, DWORD& count)
{
    return FromStatus(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
}


// Declared ahead because RegisterKey and RegisterContents call each other, going down one level of
// the tree each time.
HRESULT RegisterKey(HKEY parent, const ScriptKey& node);

// The key must be open already. The first failure ends the walk, and what was written before it
// stays written.
HRESULT RegisterContents(HKEY key, const ScriptKey& node)
{
    HRESULT hr = node.defaultValue ? SetValue(key, nullptr, *node.defaultValue) : S_OK;
    for (auto named = node.namedValues.begin(); SUCCEEDED(hr) && named != node.namedValues.end(); ++named)
        hr = SetValue(key, named->first.c_str(), named->second);
    for (auto subkey = node.subkeys.begin(); SUCCEEDED(hr) && subkey != node.subkeys.end(); ++subkey)
        hr = RegisterKey(key, *subkey);
    return hr;
}

HRESULT RegisterKey(HKEY parent, const ScriptKey& node)
{
    if (node.flag == KeyFlag::Delete)
        return DeleteTree(parent, node.name);
    // Deleting first means no value or subkey from an earlier registration survives under a
    // ForceRemove key. Without the flag the script's values are merged into what is there.
    HRESULT hr = node.flag == KeyFlag::ForceRemove ? DeleteTree(parent, node.name) : S_OK;
    CRegKey key;
    if (SUCCEEDED(hr))
        hr = CreateKey(parent, node.name, key);
    if (FAILED(hr))
        return hr;
    return RegisterContents(key.m_hKey, node);
}


HRESULT UnregisterKey(HKEY parent, const ScriptKey& node);

// Removes what the script names inside the key and leaves other values alone. The default value is
// not deleted here: it goes only with its key, so one set on a NoRemove key remains.
HRESULT UnregisterContents(HKEY key, const ScriptKey& node)
{
    HRESULT hr = S_OK;
    for (auto named = node.namedValues.begin(); SUCCEEDED(hr) && named != node.namedValues.end(); ++named)
        hr = DeleteValue(key, named->first);
    for (auto subkey = node.subkeys.begin(); SUCCEEDED(hr) && subkey != node.subkeys.end(); ++subkey)
        hr = UnregisterKey(key, *subkey);
    return hr;
}

// Subkeys go first, so a key is judged by what is left under it once the script's own keys are
// gone: a subkey still there belongs to someone else and keeps the key. Values keep nothing, as
// with the system's registrar that this one stands in for: the key goes with any left in it.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& node)
{
    CRegKey key;
    HRESULT hr = OpenExistingKey(parent, node.name, key);
    // S_FALSE also passes SUCCEEDED, but no key is open then, hence the test against S_OK. A
    // missing key leaves nothing to undo and is reported as S_OK.
    if (hr != S_OK)
        return SUCCEEDED(hr) ? S_OK : hr;
    hr = UnregisterContents(key.m_hKey, node);
    // By now the contents of a NoRemove key have been unregistered; the flag spares only the key
    // itself.
    if (FAILED(hr) || node.flag == KeyFlag::NoRemove)
        return hr;
    DWORD subkeys = 0;
    hr = CountSubkeys(key.m_hKey, subkeys);
    // Closed before the deletion, because a key deleted while a handle to it is open lingers until
    // that handle is closed.
    key.Close();
    // When subkeys remain, hr is a success, so keeping the key is not reported as an error.
    if (FAILED(hr) || subkeys)
        return hr;
    // For a path such as A\B this deletes only B. The call refuses a key that has subkeys, so one
    // added since the count makes it fail instead of being lost.
    return FromStatus(RegDeleteKeyW(parent, node.name.c_str()));
}


HRESULT AnsiToWide(const char* text, int size, std::wstring& wide)
{
    wide.clear();
    // MultiByteToWideChar treats a size of zero as an error, so an empty script is answered before
    // the call.
    if (size == 0)
        return S_OK;
    // The first call only measures and the second fills. With an explicit size no terminator is
    // written; the wide string supplies its own.
    int length = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    if (length == 0)
        return FromLastError();
    wide.resize(length);
    if (!MultiByteToWideChar(CP_ACP, 0, text, size, &wide[0], length))
        return FromLastError();
    return S_OK;
}

// Resource data carries no terminator of its own; a resource compiler may still pad with zeros.
HRESULT LoadScriptResource(HMODULE module, UINT id, LPCWSTR type, std::wstring& script)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found)
        return FromLastError();
    HGLOBAL loaded = LoadResource(module, found);
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!text)
        return FromLastError();
    // The resource's size bounds the search, so text without a zero is read exactly to its end. A
    // 10-byte resource padded with two zeros yields 8 characters to convert.
    size_t size = strnlen(text, SizeofResource(module, found));
    return AnsiToWide(text, static_cast<int>(size), script);
}

} // namespace

// Lengths are passed explicitly, so whole names are compared. Ignoring case makes %module% and
// %MODULE% the same name in a map ordered this way.
bool RegistrarNameLess::operator()(const std::wstring& left, const std::wstring& right) const noexcept
{
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
}

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept
{
    // An empty key could never be looked up, since %% already means a percent sign. An empty item
    // is accepted and expands to nothing.
    if (!key || !*key || !item)
        return E_INVALIDARG;
    return ComBoundary([&] {
        // Adding a name again overwrites its earlier item. The copy may throw for want of memory,
        // and this method is noexcept, so it runs inside ComBoundary.
        m_replacements[key] = item;
        return S_OK;
    });
}

HRESULT CRegObject::ClearReplacements() noexcept
{
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) noexcept
{
    return ComBoundary([&] { return ApplyString(script, Mode::Register); });
}

HRESULT CRegObject::StringUnregister(LPCOLESTR script) noexcept
{
    return ComBoundary([&] { return ApplyString(script, Mode::Unregister); });
}

HRESULT CRegObject::ResourceRegister(HMODULE module, UINT id, LPCWSTR type) noexcept
{
    return ComBoundary([&] { return ApplyResource(module, id, type, Mode::Register); });
}

HRESULT CRegObject::ResourceUnregister(HMODULE module, UINT id, LPCWSTR type) noexcept
{
    return ComBoundary([&] { return ApplyResource(module, id, type, Mode::Unregister); });
}

// The replacements are only read, so one object can apply several scripts with the same set.
HRESULT CRegObject::ApplyString(LPCOLESTR script, Mode mode) const
{
    if (!script)
        return E_INVALIDARG;
    std::vector<ScriptTree> trees;
    HRESULT hr = ParseScript(script, m_replacements, trees);
    // A failed parse skips the loop altogether. Trees are applied in script order, and a failure
    // part way leaves the earlier changes in place.
    for (auto tree = trees.begin(); SUCCEEDED(hr) && tree != trees.end(); ++tree)
        hr = mode == Mode::Register ? RegisterContents(tree->root, tree->body)
                                    : UnregisterContents(tree->root, tree->body);
    return hr;
}

HRESULT CRegObject::ApplyResource(HMODULE module, UINT id, LPCWSTR type, Mode mode) const
{
    std::wstring script;
    HRESULT hr = LoadScriptResource(module, id, type, script);
    if (FAILED(hr))
        return hr;
    // The pointer stays valid for the whole call, because script lives until this method returns.
    return ApplyString(script.c_str(), mode);
}
