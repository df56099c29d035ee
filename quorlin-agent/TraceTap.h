#pragma once
// One module's trace as the agent hears it in an application under test. While a TraceTap lives,
// the module's own calls of OutputDebugStringW go, through the module's entry for it in its import
// table, to the tap: a call made on the thread that made the tap hands its line to hear, and every
// call then goes on to the function the entry named before. Nothing else of the process changes: no
// handler of the whole process, no other module's calls, no other thread's lines heard. The module
// is held loaded while it is tapped, and its entry is put back before the tap is gone.
#include <windows.h>

#include <functional>
#include <string>

namespace quorlin_host {

class TraceTap {
public:
    // inModule: any address inside the module. hear runs on this thread; what it throws is
    // dropped. Throws HostError when the module can't be tapped.
    TraceTap(const void* inModule, std::function<void(const std::wstring& line)> hear);
    ~TraceTap();
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // Returns once no call that came to a tap is still inside it: the last thing before the
    // tap's code may go, since a call can reach it a moment after its entry was put back.
    static void AwaitCallers();

private:
    HMODULE module_ = nullptr;
    void** entry_ = nullptr;
    std::function<void(const std::wstring& line)> hear_;

    friend void WINAPI Tapped(const wchar_t* text);
};

}  // namespace quorlin_host
