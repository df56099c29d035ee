/*
 * Lists a registry subtree as sorted text, and deletes one. Walk adds a line for a key, has Values
 * add its values and then calls itself for each child, all into one vector; RegistryTree sorts
 * that at the end, so the order of enumeration does not show. The view flag goes along to every
 * open, which keeps the whole descent in one view of the registry.
 */
#include "support/RegistryTree.h"

#include "platform/RegKey.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quorlin_test {
namespace {

std::string Bytes(const std::vector<BYTE>& data, DWORD size)
{
    std::string text;
    char hex[4];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        text += hex;
    }
    return text;
}

// A string value with one terminating null and none inside reads back as its text.
bool WellFormedString(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    // Sizes are checked before the bytes are read as characters. "ab" stored in six bytes gives
    // length 2, with the null at index 2.
    if (type != REG_SZ || size < sizeof(wchar_t) || size % sizeof(wchar_t))
        return false;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    const DWORD length = size / sizeof(wchar_t) - 1;
    return text[length] == 0 && std::wstring(text, length).find(L'\0') == std::wstring::npos;
}

std::string Data(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    if (WellFormedString(type, data, size))
        return "\"" + Escaped(reinterpret_cast<const wchar_t*>(data.data())) + "\"";
    return Bytes(data, size);
}

void Values(HKEY key, const std::string& path, std::vector<std::string>& lines)
{
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        // This first call asks only for the type and size; the second reads the data into a buffer
        // made to fit.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        // The two spare bytes keep the buffer from being empty when the value has no data.
        std::vector<BYTE> data(size + 2);
        // The first call replaced the capacity with the name's length, so it is set again.
        nameLength = 16384;
        DWORD read = size;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &read);
        lines.push_back(path + " : " + Escaped(std::wstring(name, nameLength)) + " = " + std::to_string(type) + ":" +
                        Data(type, data, read));
    }
}

void Walk(HKEY key, REGSAM view, const std::string& path, std::vector<std::string>& lines, int depth)
{
    lines.push_back(path);
    Values(key, path, lines);
    // A key at depth 65 is still listed with its values, but its children are not.
    if (depth > 64)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        CRegKey child;
        // A child that cannot be opened gets a line of its own, so it shows in a comparison
        // instead of vanishing.
        if (child.Open(key, name, KEY_READ | view) != ERROR_SUCCESS) {
            lines.push_back(path + "\\" + Escaped(name) + " <unreadable>");
            continue;
        }
        Walk(child, view, path + "\\" + Escaped(std::wstring(name, length)), lines, depth + 1);
    }
}

} // namespace

std::string RegistryTree(HKEY root, const std::wstring& path, REGSAM view)
{
    CRegKey key;
    if (key.Open(root, path.c_str(), KEY_READ | view) != ERROR_SUCCESS)
        return "<absent>";
    std::vector<std::string> lines;
    Walk(key, view, "", lines, 0);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void DeleteRegistryTree(HKEY root, const std::wstring& path, REGSAM view)
{
    CRegKey key;
    // With a null subkey this empties the key but leaves the key itself. It is closed before the
    // last call because a deleted key lingers until its handles are closed. Results are ignored,
    // so an absent key is no error.
    if (key.Open(root, path.c_str(), KEY_ALL_ACCESS | view) == ERROR_SUCCESS)
        RegDeleteTreeW(key, nullptr);
    key.Close();
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

} // namespace quorlin_test
