#include "support/TraceCapture.h"

#include <windows.h>

namespace quorlin_test {

namespace {

TraceCapture* g_capture = nullptr;
PVOID g_handler = nullptr;

// OutputDebugString raises DBG_PRINTEXCEPTION_C (ANSI text) or, on newer systems, first
// DBG_PRINTEXCEPTION_WIDE_C, which once handled is the only one; each carries the length and the
// text.
const DWORD kPrintAnsi = 0x40010006;
const DWORD kPrintWide = 0x4001000A;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!g_capture || (record->ExceptionCode != kPrintAnsi && record->ExceptionCode != kPrintWide))
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters >= 2) {
        std::string line;
        if (record->ExceptionCode == kPrintWide) {
            for (auto text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]); *text; ++text)
                line += *text < 128 ? static_cast<char>(*text) : '?';
        } else {
            line = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        }
        g_capture->lines.push_back(line);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

TraceCapture::TraceCapture()
{
    g_capture = this;
    g_handler = AddVectoredExceptionHandler(1, OnException);
}

TraceCapture::~TraceCapture()
{
    RemoveVectoredExceptionHandler(g_handler);
    g_capture = nullptr;
}

} // namespace quorlin_test
