#pragma once
// Wide text and UTF-8, each way, as every program of the project writes and reads its files, its
// output and its messages: ToUtf8 keeps every character, embedded zeros included; FromUtf8 refuses
// bytes that are not UTF-8 rather than guess at them.
#include <cstddef>
#include <string>

// length characters from text (a BSTR's SysStringLen).
std::string ToUtf8(const wchar_t* text, size_t length);
std::string ToUtf8(const std::wstring& text);

// False, with text empty, when bytes aren't UTF-8.
bool FromUtf8(const std::string& bytes, std::wstring* text);
