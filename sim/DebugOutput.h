#pragma once
// The lines this process writes to the debug output (OutputDebugString), heard in-process. A
// vectored exception handler takes the exception that would carry each line to a debugger, hands
// the line on, and lets the writer go on: the server's trace, for a host that shows it and for the
// tests that check it. Neither needs a debugger attached.
#include <functional>
#include <string>

namespace quorlin_test {

class DebugOutputListener {
public:
    // hear gets each line as written (no line break added), on the writer's thread, before the
    // writer goes on. One listener at a time; what hear throws is dropped.
    explicit DebugOutputListener(std::function<void(const std::wstring& line)> hear);
    ~DebugOutputListener();
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

private:
    std::function<void(const std::wstring& line)> hear_;
    void* handler_ = nullptr;
};

}  // namespace quorlin_test
