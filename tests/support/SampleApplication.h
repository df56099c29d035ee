#pragma once
// The sample application as a test engineer's application under test: started by the test as a
// user starts it, looked at only from outside (its windows, its modules, its handles, its grid's
// object model), and closed at the end.
// HostOnApplication is the fixture of the tests that run the reference host on it: Quorlin.dll
// registered once for the program, a folder of its own for scripts and recordings, and the host
// run there as a program.
#include "support/RunProgram.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_test {

// Whether the process holds a module of that file name (any case), read from outside it.
bool Holds(DWORD process, const wchar_t* module);
// How many handles the process holds, read from the system's table of handles, where Wine keeps
// them (its GetProcessHandleCount answers 0 for another process); false when it can't be read.
bool HandleCount(DWORD process, DWORD* count);

class Application {
public:
    // Waits for its grid to show (a test failure when it never does). The program may be a copy of
    // the sample under a name of its own, which runs with heap checks of its own.
    explicit Application(const std::wstring& args = L"", const wchar_t* program = L"quorlin-sample.exe");
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    DWORD Id() const { return id_; }
    HANDLE Process() const { return process_; }
    HANDLE MainThread() const { return thread_; }
    bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // Still answering, its messages going through whatever hooks its thread has.
    bool Answers() const;
    // The agent gone from it: it leaves once its last request is over; false when it stayed.
    bool AwaitAgentGone() const;
    // A number its (first) grid's object model answers for the member, read from outside; -1
    // when it can't be read.
    long GridNumber(const wchar_t* member) const;
    // Its grid's in-cell editor shows.
    bool Editing() const;
    // As the run found it: running, answering, holding nothing of the host (no module, no window
    // of the agent's, no hook of it on the grid's messages) and no more handles than a run's
    // own lasting cost.
    void ExpectUnchanged() const;

private:
    void ExpectMessagesReachTheGrid() const;

    HANDLE process_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    DWORD handles_ = 0;  // once its grid showed and its object model was first read
};

std::wstring Pid(const Application& app);

class HostOnApplication : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // The host's program: quorlin-host.exe, or a copy of it under a name with heap checks of its own.
    static std::wstring HostLine(const std::wstring& args, const wchar_t* program = L"quorlin-host.exe");
    static Finished Host(const std::wstring& args, DWORD timeoutMs = 120000,
                         const wchar_t* program = L"quorlin-host.exe");
    static std::wstring File(const std::wstring& name) { return work_ + name; }
    // Writes the script to a file of that name in the folder and answers its path, quoted.
    static std::wstring Script(const std::wstring& name, const std::string& text);

    static std::wstring work_;
    static Finished registration_;
};

}  // namespace quorlin_test
