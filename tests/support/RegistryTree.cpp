#include "support/RegistryTree.h"

#include "platform/RegKey.h"
#include "sim/Utf8.h"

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

// A string whose bytes are its characters and one terminator, nothing more.
bool IsPlainString(const std::vector<BYTE>& data, DWORD size)
{
    const size_t length = size / sizeof(wchar_t);
    if (size % sizeof(wchar_t) != 0 || length == 0)
        return false;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    return text[length - 1] == L'\0' && std::char_traits<wchar_t>::length(text) == length - 1;
}

std::string ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    if (type == REG_SZ && IsPlainString(data, size))
        return "REG_SZ \"" + Escaped(reinterpret_cast<const wchar_t*>(data.data())) + "\"";
    if (type == REG_DWORD && size == sizeof(DWORD))
        return "REG_DWORD " + std::to_string(*reinterpret_cast<const DWORD*>(data.data()));
    return std::to_string(type) + ":" + Bytes(data, size);
}

void Values(HKEY key, const std::string& path, std::vector<std::string>& lines)
{
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size + 2);
        nameLength = 16384;
        DWORD read = size;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &read);
        lines.push_back(path + " : " + Escaped(std::wstring(name, nameLength)) + " = " + ValueText(type, data, read));
    }
}

void Walk(HKEY key, REGSAM view, const std::string& path, std::vector<std::string>& lines, int depth)
{
    lines.push_back(path);
    Values(key, path, lines);
    if (depth > 64)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        CRegKey child;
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

void DeleteRegistryTree(HKEY root, const std::wstring& path)
{
    RegDeleteTreeW(root, path.c_str());
    RegDeleteKeyW(root, path.c_str());
}

} // namespace quorlin_test
