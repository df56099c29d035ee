#pragma once
// The lines this process writes to the debug output (OutputDebugString), heard in-process: the
// server's trace, for a host that shows it and for the tests that check or drop it, none of which
// needs a debugger attached. kDebugPrintAnsi and kDebugPrintWide are the exceptions that carry a
// line to a debugger; DebugLine is one line as its exception carries it; DebugOutputListener takes
// those exceptions with a vectored handler, hands each line on and lets the writer go on.
#include <windows.h>

#include <functional>
#include <string>

namespace quorlin_host {

// OutputDebugString raises DBG_PRINTEXCEPTION_C (the text in the ANSI code page) or, on newer
// systems, first DBG_PRINTEXCEPTION_WIDE_C, which once handled is the only one.
const DWORD kDebugPrintAnsi = 0x40010006;
const DWORD kDebugPrintWide = 0x4001000A;

// The writer's text, as raised: wide, or ANSI when only that was raised. Reading it allocates
// nothing, so a listener chooses where its copy is made.
struct DebugLine {
    const wchar_t* wide = nullptr;
    const char* ansi = nullptr;

    std::wstring Text() const;  // widened from the ANSI code page when need be
};

class DebugOutputListener {
public:
    // hear gets each line (no line break added), on the writer's thread, before the writer goes
    // on; what hear throws is dropped. A listener made while another lives hears alone until it
    // goes.
    explicit DebugOutputListener(std::function<void(const DebugLine& line)> hear);
    ~DebugOutputListener();
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

private:
    std::function<void(const DebugLine& line)> hear_;
    const std::function<void(const DebugLine& line)>* outer_ = nullptr;
    void* handler_ = nullptr;
};

}  // namespace quorlin_host
