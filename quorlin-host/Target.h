#pragma once
// The application under test, in a process of its own: started for the run (--launch, closed
// again at its end) or one that runs (--attach, left running), and the grid window in it that the
// run drives. The runner holds a lock on the process while it drives it, so that a second runner
// is refused; and it drives only a program of its own bitness, since the agent it places there and
// the Quorlin.dll beside it must have the application's.
#include "engine/Console.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

// The application has the other bitness: only the host of that bitness can test it.
class OtherBitness : public HostError {
public:
    using HostError::HostError;
};

// Where the host of the other bitness is, when the setting names one: QUORLIN_HOST32 for a 64-bit
// host, QUORLIN_HOST64 for a 32-bit one; empty when it names none.
const wchar_t* OtherHostSetting();
std::wstring OtherHost();
// "32-bit" for a 64-bit host, "64-bit" for a 32-bit one.
std::wstring OtherHostBitness();

struct TargetChoice {
    std::wstring launch;  // "PROGRAM ARGS", found as CreateProcess finds a program: beside the host first
    std::wstring attach;  // a process id, or the exact title of one of its windows
    std::wstring grid;    // the grid window's text, when the application holds several
};

// The grid windows the process shows, among all of its windows.
std::vector<HWND> GridsOf(DWORD process);

class Target {
public:
    // Throws HostError(kExitTarget) naming what is wrong: not found, gone before its grid showed,
    // no grid or several and none named, driven already, or of the other bitness.
    explicit Target(const TargetChoice& choice);
    // An application started for the run is closed.
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    HANDLE Process() const { return process_; }
    DWORD Id() const { return id_; }
    HWND Grid() const { return grid_; }
    DWORD GridThread() const { return GetWindowThreadProcessId(grid_, nullptr); }
    // "quorlin-sample.exe (process 1234)".
    const std::wstring& Name() const { return name_; }
    // "exit code 3", "exit code 0xC0000005" (a status, in hex), or "still running".
    std::wstring ExitText() const;
    // What a run says of an application that ended under it: never a clean exit, whatever its code
    // (Wine gives 0 to a process killed from outside).
    std::wstring EndedText() const;

private:
    void Launch(const std::wstring& command);
    void Attach(const std::wstring& who);
    void Lock();
    void RequireOwnBitness() const;
    static void RequireOwnBitness(const std::wstring& program);
    void AwaitGrid(const std::wstring& named);
    void Release() noexcept;

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    HWND grid_ = nullptr;
    bool launched_ = false;
    HANDLE lock_ = nullptr;
    std::wstring name_;
};

}  // namespace quorlin_host
