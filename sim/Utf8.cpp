/*
 * Converts wide text to UTF-8 through the Windows API, or to ASCII with escapes by a loop of its
 * own.
 */
#include "sim/Utf8.h"

#include <windows.h>

#include <cstdio>

namespace quorlin_test {

std::string ToUtf8(const wchar_t* text, size_t length)
{
    if (length == 0)
        return std::string();
    const int size = static_cast<int>(length);
    // The first call measures, the second writes. The API rejects a zero length, hence the early
    // return.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string result(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::string ToUtf8(const std::wstring& text)
{
    return ToUtf8(text.data(), text.size());
}

std::string Escaped(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text) {
        if (c >= 32 && c < 127) {
            result += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            result += escaped;
        }
    }
    return result;
}

} // namespace quorlin_test
