#pragma once
// Values as the tests' listings and messages write them. Hex writes a number in upper-case
// hexadecimal with no prefix (an HRESULT, a VARTYPE, a pointer). Escaped keeps printable ASCII and
// writes every other character as \uXXXX, for listings that are compared or reported line by line
// and must stay one ASCII line whatever the text holds.
#include <cstdio>
#include <string>

namespace quorlin_test {

inline std::string Hex(unsigned long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", value);
    return text;
}

inline std::string Escaped(const std::wstring& text)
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
