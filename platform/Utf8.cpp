/*
 * Each conversion calls Windows twice: once to measure, once to fill a string of exactly that
 * size.
 */
#include "platform/Utf8.h"

#include <windows.h>

std::string ToUtf8(const wchar_t* text, size_t length)
{
    // WideCharToMultiByte fails on a zero length, so empty text is answered here.
    if (length == 0)
        return std::string();
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string result(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::string ToUtf8(const std::wstring& text)
{
    return ToUtf8(text.data(), text.size());
}

bool FromUtf8(const std::string& bytes, std::wstring* text)
{
    text->clear();
    // Empty input is valid and must leave before the measuring call, whose 0 then means only
    // failure.
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length == 0)
        return false;
    text->resize(length);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, &(*text)[0], length);
    return true;
}
