#include "engine/DebugOutput.h"

namespace quorlin_host {
namespace {

const std::function<void(const DebugLine&)>* g_hear = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    if (!g_hear || (code != kDebugPrintAnsi && code != kDebugPrintWide))
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters >= 2 && record->ExceptionInformation[1]) {
        const ULONG_PTR text = record->ExceptionInformation[1];
        DebugLine line;
        if (code == kDebugPrintWide)
            line.wide = reinterpret_cast<const wchar_t*>(text);
        else
            line.ansi = reinterpret_cast<const char*>(text);
        // Nothing may unwind from here into the writer's frames.
        try {
            (*g_hear)(line);
        } catch (...) {
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

std::wstring DebugLine::Text() const
{
    if (wide)
        return wide;
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring text(length - 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, &text[0], length);
    return text;
}

DebugOutputListener::DebugOutputListener(std::function<void(const DebugLine& line)> hear)
    : hear_(std::move(hear)), outer_(g_hear)
{
    g_hear = &hear_;
    handler_ = AddVectoredExceptionHandler(1, OnException);
}

DebugOutputListener::~DebugOutputListener()
{
    RemoveVectoredExceptionHandler(handler_);
    g_hear = outer_;
}

}  // namespace quorlin_host
