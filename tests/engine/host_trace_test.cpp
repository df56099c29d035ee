// The host's trace line, as it prints it: the host's own listener, on this process's debug output,
// with standard output caught in a file. The program runs under a single-byte and under a
// multi-byte ANSI code page (tests/CMakeLists.txt); a line must come out as the UTF-8 of what the
// platform handed over, whichever the locale.
#include "engine/Trace.h"
#include "platform/Handle.h"
#include "support/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "日本語 😀": three characters of the Japanese code page and one that no ANSI code page holds.
const wchar_t kJapaneseAndEmoji[] = L"\u65E5\u672C\u8A9E \U0001F600";
const char kJapaneseAndEmojiUtf8[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80";
// "日本語" in the Japanese ANSI code page (932).
const char kJapaneseAnsi[] = "\x93\xFA\x96\x7B\x8C\xEA";

// The wide debug-output exception, raised as a writer that has wide text raises it.
void RaiseWide()
{
    const ULONG_PTR text[2] = {static_cast<ULONG_PTR>(wcslen(kJapaneseAndEmoji) + 1),
                               reinterpret_cast<ULONG_PTR>(kJapaneseAndEmoji)};
    RaiseException(quorlin_host::kDebugPrintWide, 0, 2, text);
}

void RaiseAnsi()
{
    const ULONG_PTR text[2] = {sizeof(kJapaneseAnsi), reinterpret_cast<ULONG_PTR>(kJapaneseAnsi)};
    RaiseException(quorlin_host::kDebugPrintAnsi, 0, 2, text);
}

// The platform's own way, as the server writes its trace.
void WriteWide()
{
    OutputDebugStringW(kJapaneseAndEmoji);
}

struct TraceCase {
    const char* how;
    void (*write)();
    std::string singleByte;  // the line printed under a single-byte ANSI code page (1252)
    std::string multiByte;   // under the Japanese one (932)
};

// This platform's OutputDebugStringW raises only the ANSI exception, its text already through the
// ANSI code page: what that page cannot hold reaches every listener as '?'.
const TraceCase kTraceCases[] = {
    {"a raised wide exception", RaiseWide, std::string("trace: ") + kJapaneseAndEmojiUtf8,
     std::string("trace: ") + kJapaneseAndEmojiUtf8},
    {"a raised ANSI exception", RaiseAnsi, "trace: \xE2\x80\x9C\xC3\xBA\xE2\x80\x93{\xC5\x92\xC3\xAA",
     "trace: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"OutputDebugStringW", WriteWide, "trace: ??? ??", "trace: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ??"},
};

// What the host printed on standard output while write ran.
std::string PrintedWhile(void (*write)())
{
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"qtr", 0, path);
    CHandle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    {
        const auto trace = quorlin_host::TraceListener(true);
        write();
    }
    SetStdHandle(STD_OUTPUT_HANDLE, standardOutput);
    std::string printed(4096, '\0');
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, &printed[0], static_cast<DWORD>(printed.size()), &read, nullptr);
    printed.resize(read);
    return printed;
}

TEST(HostTrace, TheRunHasTheCodePageItWasStartedFor)
{
    ASSERT_NE(0, quorlin_test::ExpectedAnsiMaxCharSize()) << "the run names no QUORLIN_ANSI_MAX_CHAR_SIZE";
    EXPECT_EQ(quorlin_test::ExpectedAnsiMaxCharSize(), quorlin_test::AnsiMaxCharSize());
}

TEST(HostTrace, ALineIsPrintedAsTheUtf8OfWhatThePlatformHandedOver)
{
    const bool multiByte = quorlin_test::AnsiMaxCharSize() > 1;
    for (const TraceCase& trace : kTraceCases) {
        SCOPED_TRACE(trace.how);
        EXPECT_EQ((multiByte ? trace.multiByte : trace.singleByte) + "\n", PrintedWhile(trace.write));
    }
}

}  // namespace
