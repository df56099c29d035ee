#pragma once
// The ANSI code page a test run has, and the one it was started for. Wine takes the code page from
// the Linux locale, so a test entry that runs a program under another locale names the largest
// character size it must get (QUORLIN_ANSI_MAX_CHAR_SIZE, in the entry's ENVIRONMENT): a locale Wine
// could not use then fails the run instead of testing the single-byte case twice. AnsiMaxCharSize
// and ExpectedAnsiMaxCharSize give the two; 0 when the entry names none.
#include <windows.h>

#include <cstdlib>

namespace quorlin_test {

inline int AnsiMaxCharSize()
{
    CPINFO info = {};
    return GetCPInfo(CP_ACP, &info) ? static_cast<int>(info.MaxCharSize) : 0;
}

inline int ExpectedAnsiMaxCharSize()
{
    const char* named = std::getenv("QUORLIN_ANSI_MAX_CHAR_SIZE");
    return named ? std::atoi(named) : 0;
}

} // namespace quorlin_test
