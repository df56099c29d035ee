#include "demo/Console.h"

#include "platform/Utf8.h"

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

// Unbuffered, so that what the host says and what it complains about arrive in the order said.
void WriteLine(DWORD which, const std::wstring& line)
{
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

void Check(HRESULT hr, const wchar_t* what)
{
    if (FAILED(hr))
        throw HostError(kExitSystem, std::wstring(what) + L" failed: " + HrText(hr));
}

}  // namespace quorlin_host
