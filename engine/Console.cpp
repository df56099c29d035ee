#include "engine/Console.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cstdio>

namespace quorlin_host {
namespace {

OutputCapture* g_capture = nullptr;
LineSink g_sink = nullptr;

void Keep(const std::wstring& line)
{
    if (g_capture)
        g_capture->lines += line + L"\n";
}

size_t g_status = 0;  // the characters the status line covers on the terminal; 0 while none shows

// Standard output's console; null when the output goes to a file or a pipe.
HANDLE ConsoleOutput()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) ? output : nullptr;
}

void WriteToConsole(HANDLE console, const std::wstring& text)
{
    DWORD written = 0;
    WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ClearStatus()
{
    if (!g_status)
        return;
    if (const HANDLE console = ConsoleOutput())
        WriteToConsole(console, L"\r" + std::wstring(g_status, L' ') + L"\r");
    g_status = 0;
}

// Unbuffered, so that what the host says and what it complains about arrive in the order said.
void WriteLine(DWORD which, const std::wstring& line)
{
    ClearStatus();
    const std::string bytes = ToUtf8(line + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Trimmed(std::wstring text)
{
    const size_t end = text.find_last_not_of(L" \r\n");
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    return text;
}

std::wstring SystemText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length ? Trimmed(std::wstring(buffer, length)) : std::wstring();
    LocalFree(buffer);
    return text;
}

}  // namespace

void Say(const std::wstring& line)
{
    Keep(line);
    g_sink ? g_sink(false, line) : WriteLine(STD_OUTPUT_HANDLE, line);
}

void Complain(const std::wstring& line)
{
    Keep(line);
    g_sink ? g_sink(true, line) : WriteLine(STD_ERROR_HANDLE, line);
}

void SendLinesTo(LineSink sink)
{
    g_sink = sink;
}

bool OnTerminal()
{
    return ConsoleOutput() != nullptr;
}

void ShowStatus(std::wstring text)
{
    const HANDLE console = ConsoleOutput();
    if (!console)
        return;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    const size_t width = GetConsoleScreenBufferInfo(console, &screen) && screen.dwSize.X > 1 ? screen.dwSize.X : 80;
    // One character short of the width: a line that fills it would wrap, and \r would go back only
    // to the start of the wrapped part.
    if (text.size() >= width)
        text.resize(width - 1);
    const size_t covered = std::max(g_status, text.size());
    WriteToConsole(console, L"\r" + text + std::wstring(covered - text.size(), L' '));
    g_status = covered;
}

void Note(const std::wstring& line)
{
    Keep(line);
}

OutputCapture::OutputCapture() : outer_(g_capture)
{
    g_capture = this;
}

OutputCapture::~OutputCapture()
{
    g_capture = outer_;
}

std::wstring HrText(HRESULT hr)
{
    wchar_t number[16];
    std::swprintf(number, 16, L"%08lX", static_cast<unsigned long>(hr));
    const std::wstring words = SystemText(static_cast<DWORD>(hr));
    return words.empty() ? number : std::wstring(number) + L" (" + words + L")";
}

std::wstring ErrorText(DWORD error)
{
    const std::wstring words = SystemText(error);
    return words.empty() ? L"error " + std::to_wstring(error) : words;
}

std::wstring Counted(size_t count, const std::wstring& noun)
{
    return std::to_wstring(count) + L" " + noun + (count == 1 ? L"" : L"s");
}

HostError StoppedFromOutside()
{
    return HostError(kExitEndedFromOutside, L"the run was stopped from outside (Ctrl-C, or its console closed)");
}

void Check(HRESULT hr, const wchar_t* what)
{
    if (FAILED(hr))
        throw HostError(kExitSystem, std::wstring(what) + L" failed: " + HrText(hr));
}

void SayTrace(bool print, const std::wstring& line)
{
    const std::wstring text = L"trace: " + line;
    print ? Say(text) : Note(text);
}

}  // namespace quorlin_host
