#pragma once
// Wide text made narrow, one way for the tests, the simulated grid and the reference host: ToUtf8
// keeps every character (the call log, the host's output, messages of failed checks); Escaped keeps
// printable ASCII and writes every other character as \uXXXX, for listings that are compared or
// reported line by line and must stay one ASCII line whatever the text holds.
#include <cstddef>
#include <string>

namespace quorlin_test {

// length characters from text, embedded zeros included (a BSTR's SysStringLen).
std::string ToUtf8(const wchar_t* text, size_t length);
std::string ToUtf8(const std::wstring& text);

std::string Escaped(const std::wstring& text);

} // namespace quorlin_test
