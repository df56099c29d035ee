#include "sim/DebugOutput.h"

#include <windows.h>

namespace quorlin_test {
namespace {

const std::function<void(const std::wstring&)>* g_hear = nullptr;

// OutputDebugString raises DBG_PRINTEXCEPTION_C (the text in the ANSI code page) or, on newer
// systems, first DBG_PRINTEXCEPTION_WIDE_C, which once handled is the only one; each carries the
// length and the text.
const DWORD kPrintAnsi = 0x40010006;
const DWORD kPrintWide = 0x4001000A;

std::wstring Widened(const char* text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(length - 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    return wide;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    if (!g_hear || (code != kPrintAnsi && code != kPrintWide))
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters >= 2 && record->ExceptionInformation[1]) {
        // Nothing may unwind from here into the writer's frames.
        try {
            const ULONG_PTR text = record->ExceptionInformation[1];
            (*g_hear)(code == kPrintWide ? std::wstring(reinterpret_cast<const wchar_t*>(text))
                                         : Widened(reinterpret_cast<const char*>(text)));
        } catch (...) {
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

DebugOutputListener::DebugOutputListener(std::function<void(const std::wstring& line)> hear)
    : hear_(std::move(hear))
{
    g_hear = &hear_;
    handler_ = AddVectoredExceptionHandler(1, OnException);
}

DebugOutputListener::~DebugOutputListener()
{
    RemoveVectoredExceptionHandler(handler_);
    g_hear = nullptr;
}

}  // namespace quorlin_test
