// The reference host testing an application in another process, as a test engineer runs it: the
// sample application started by the host (--launch) or already running (--attach), the host's
// agent placed in it and gone again, real input on the application's window. What the host prints
// and its exit code count, and so does the application afterwards: still running, answering, with
// nothing of the host left in it (read from outside). kFaults lists what the application may do to
// a run, each with the message and exit code it gets; the channel's tests play a stranger on the
// pipe, send what no agent should take, scripts of many megabytes, and a runner or an application
// that stops taking what the other sends. Where a run is cut short, the test waits for a state (a
// line printed, a process ended), never for a time.
#include "engine/Console.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"
#include "quorlin-host/AgentLink.h"
#include "quorlin-host/Stage.h"
#include "quorlin-host/Target.h"
#include "support/CaseName.h"
#include "support/RunProgram.h"
#include "support/SampleApplication.h"
#include "support/TestPaths.h"

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

extern "C" NTSTATUS NTAPI NtSuspendProcess(HANDLE process);

using ::testing::HasSubstr;
using ::testing::Not;
using quorlin_test::Application;
using quorlin_test::Finished;
using quorlin_test::Pid;

namespace {

double Seconds(DWORD since)
{
    return (GetTickCount() - since) / 1000.0;
}

// The user's double-click time while one lives, as a user who set it slow has it: an application
// started meanwhile reads it (as it first needs it) from where the system keeps it.
class DoubleClickTime {
public:
    explicit DoubleClickTime(const std::wstring& milliseconds)
    {
        DWORD size = sizeof(was_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, kMouse, kSpeed, RRF_RT_REG_SZ, nullptr, was_, &size) == ERROR_SUCCESS;
        Set(milliseconds.c_str());
    }
    ~DoubleClickTime()
    {
        if (had_)
            Set(was_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kMouse, kSpeed);
    }
    DoubleClickTime(const DoubleClickTime&) = delete;
    DoubleClickTime& operator=(const DoubleClickTime&) = delete;

private:
    static void Set(const wchar_t* value)
    {
        const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kMouse, kSpeed, REG_SZ, value, bytes));
    }

    static constexpr const wchar_t* kMouse = L"Control Panel\\Mouse";
    static constexpr const wchar_t* kSpeed = L"DoubleClickSpeed";
    wchar_t was_[32] = {};
    bool had_ = false;
};

// A line written to the debug output by a thread of the application's that is not the server's,
// as a component of the application's own would: the thread has ended when this returns.
void WriteDebugLineIn(const Application& app, const std::wstring& line)
{
    const SIZE_T bytes = (line.size() + 1) * sizeof(wchar_t);
    void* text = VirtualAllocEx(app.Process(), nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_TRUE(text && WriteProcessMemory(app.Process(), text, line.c_str(), bytes, nullptr));
    auto write = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "OutputDebugStringW")));
    const CHandle writer(CreateRemoteThread(app.Process(), nullptr, 0, write, text, 0, nullptr));
    ASSERT_TRUE(writer.IsValid());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer, 30000)) << "the application's writer did not end";
    VirtualFreeEx(app.Process(), text, 0, MEM_RELEASE);
}

class HostTarget : public quorlin_test::HostOnApplication {
protected:
    // Real clicks, far enough apart that no two make a double click: seconds of work.
    static std::wstring LongScript(int steps = 300)
    {
        std::string text;
        for (int k = 0; k < steps; ++k)
            text += k % 2 ? "SelectCell 2 2\n" : "SelectCell 9 5\n";
        return Script(L"long.txt", text);
    }
};

// The first 200 characters: enough to tell what a run said, where the whole may be megabytes.
std::string Head(const std::string& output)
{
    return output.substr(0, 200);
}

// Where two runs' outputs first differ, or "the same"; the lines that say which program the host
// started or attached to are the one difference expected between a run on an application and one on the host's
// own grid.
std::string FirstDifference(const std::string& own, const std::string& app)
{
    std::vector<std::string> lines[2] = {quorlin_test::Lines(own), quorlin_test::Lines(app)};
    for (auto& said : lines)
        said.erase(std::remove_if(said.begin(), said.end(),
                                  [](const std::string& line) {
                                      return line.rfind("host: started ", 0) == 0 ||
                                             line.rfind("host: attached to ", 0) == 0;
                                  }),
                   said.end());
    for (size_t k = 0; k < std::max(lines[0].size(), lines[1].size()); ++k) {
        const std::string a = k < lines[0].size() ? lines[0][k] : "(nothing)";
        const std::string b = k < lines[1].size() ? lines[1][k] : "(nothing)";
        if (a != b)
            return "line " + std::to_string(k + 1) + ": own grid \"" + Head(a) + "\", application \"" + Head(b) + "\"";
    }
    return "the same";
}

// Text framed as one message on the channel, whose first frame says the message is that long.
std::string Framed(const std::wstring& text, UINT32 total = 0)
{
    const UINT32 bytes = static_cast<UINT32>(text.size() * sizeof(wchar_t));
    const quorlin_host::FrameHead head = {total ? total : bytes, 0};
    return std::string(reinterpret_cast<const char*>(&head), sizeof(head)) +
           std::string(reinterpret_cast<const char*>(text.data()), bytes);
}

// The user this test runs as: the pipe's one owner.
std::vector<BYTE> RunnersUser()
{
    CHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.m_h))
        return {};
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::string GridLine(const Finished& run)
{
    for (const std::string& line : quorlin_test::Lines(run.output))
        if (line.rfind("grid: ", 0) == 0)
            return line;
    return "(no grid line)";
}

// The built-in user recorded on one start of the application and replayed on a fresh one gives
// the same grid: the recording came from the application's own messages.
TEST_F(HostTarget, ARecordingOnALaunchedApplicationReplaysToTheSameGrid)
{
    const std::wstring recording = L"\"" + File(L"launched.txt") + L"\"";
    const Finished recorded = Host(L"record " + recording + L" --launch quorlin-sample.exe");
    ASSERT_EQ(0u, recorded.exitCode) << recorded.output;
    EXPECT_THAT(recorded.output, HasSubstr("recorded 14 steps from 16 user actions"));
    const Finished replayed = Host(L"replay " + recording + L" --launch quorlin-sample.exe");
    ASSERT_EQ(0u, replayed.exitCode) << replayed.output;
    EXPECT_THAT(replayed.output, HasSubstr("14 passed, 0 failed"));
    EXPECT_EQ(GridLine(recorded), GridLine(replayed));
    EXPECT_THAT(GridLine(replayed), HasSubstr("(2, 2, 2) \"say \"hi\"\""));
}

TEST_F(HostTarget, ARecordingOnARunningApplicationReplaysToTheSameGridAndLeavesItAsItWas)
{
    const std::wstring recording = L"\"" + File(L"attached.txt") + L"\"";
    Finished recorded, replayed;
    {
        Application app;
        // A process id as some tools show it, in hexadecimal.
        wchar_t hex[16];
        std::swprintf(hex, 16, L"0x%lX", static_cast<unsigned long>(app.Id()));
        recorded = Host(L"record " + recording + L" --attach " + hex);
        ASSERT_EQ(0u, recorded.exitCode) << recorded.output;
        EXPECT_THAT(recorded.output, HasSubstr("host: attached to quorlin-sample.exe (process " +
                                               std::to_string(app.Id()) + ")\n"));
        app.ExpectUnchanged();
    }
    {
        Application app(L"--title \"Orders\"");
        replayed = Host(L"replay " + recording + L" --attach Orders");
        ASSERT_EQ(0u, replayed.exitCode) << replayed.output;
        EXPECT_THAT(replayed.output, HasSubstr("host: attached to quorlin-sample.exe (process " +
                                               std::to_string(app.Id()) + ")\n"));
        app.ExpectUnchanged();
    }
    EXPECT_EQ(GridLine(recorded), GridLine(replayed));
}

// A start that the application's GUI thread does not take, stuck as it is: the run is refused, and
// the agent, which can't leave while that thread may still be in its hook, leaves once the thread
// moves on. Nothing of the host stays in the application.
TEST_F(HostTarget, AStartTheApplicationCannotTakeLeavesNothingBehind)
{
    Script(L"one.txt", "SelectCell 3 2\n");
    Application app;
    ASSERT_NE(~0u, SuspendThread(app.MainThread()));
    const Finished run = Host(L"replay one.txt --attach " + Pid(app));
    ResumeThread(app.MainThread());
    EXPECT_EQ(8u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("the application's thread did not take the agent's message in time"));
    app.ExpectUnchanged();
}

// A runner killed while its recording waits to play, here between two clicks on one cell, which a
// slow double-click time makes long: the agent stops waiting and leaves, and no further input
// reaches the application: no double click opens the cell's editor, no key moves the active cell.
TEST_F(HostTarget, ARecordingWhoseRunnerIsKilledPlaysNothingMore)
{
    const std::wstring user = Script(L"slow-user.txt", "ClickCell 3 2\nDoubleClickCell 3 2\nPressKey Down\n");
    const DoubleClickTime slow(L"600000");
    Application app;
    quorlin_test::Running host(work_, HostLine(L"record killed.txt --user " + user + L" --attach " + Pid(app)));
    ASSERT_TRUE(host.AwaitOutput("user: DoubleClickCell 3 2", 60000)) << "the recording never got to its second click";
    TerminateProcess(host.Process(), 9);
    host.Finish(10000);
    EXPECT_TRUE(app.AwaitAgentGone()) << "the agent went on waiting to play into the application";
    EXPECT_FALSE(app.Editing()) << "a double click reached the application after its runner was gone";
    EXPECT_EQ(3, app.GridNumber(L"row"));
    EXPECT_EQ(2, app.GridNumber(L"col"));
    app.ExpectUnchanged();
}

// The server's trace from an application: its lines in order among the host's, as on the host's
// own grid, and nothing else of the application's debug output: a line that a thread of the
// application writes while the run is traced is not the server's, and is not heard.
TEST_F(HostTarget, TheTraceIsTheServersLinesInOrderAndNothingElse)
{
    Script(L"traced.txt", "GetCellData 1 1 \"Region\"\nRowCount 250\n");
    const Finished launched = Host(L"replay traced.txt --trace --launch quorlin-sample.exe");
    ASSERT_EQ(0u, launched.exitCode) << launched.output;
    const std::vector<std::string> want = {
        "trace: Func = GetProperty, Prop = EntryRC(1,1), Val = Region, hr = 0",
        "host: report GetCellData 1 1 \"Region\" -> ok",
        "line 1: GetCellData 1 1 \"Region\" -> ok: \"Region\"",
        "trace: Func = GetProperty, Prop = LastRow, Val = 250, hr = 0",
        "line 2: RowCount 250 -> ok: 250",
    };
    const std::vector<std::string> lines = quorlin_test::Lines(launched.output);
    ASSERT_LE(want.size() + 1, lines.size()) << launched.output;
    EXPECT_THAT(lines[0], HasSubstr("host: started quorlin-sample.exe"));
    EXPECT_EQ(want, std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + want.size())) << launched.output;

    LongScript();
    Application app;
    quorlin_test::Running host(work_, HostLine(L"replay long.txt --trace --attach " + Pid(app)));
    ASSERT_TRUE(host.AwaitOutput("line 3: ", 60000)) << "the run never got under way";
    WriteDebugLineIn(app, L"a line of the application's own");
    const Finished run = host.Finish(120000);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("300 passed, 0 failed"));
    EXPECT_EQ(std::string::npos, run.output.find("a line of the application's own"))
        << "another thread's line of the application's was heard as the server's trace";
    app.ExpectUnchanged();
}

TEST_F(HostTarget, AGridNamedAmongSeveralIsTheOneDriven)
{
    Application app(L"--grids 2");
    const Finished run = Host(L"replay " + Script(L"named.txt", "SetCellData 1 1 \"there\"\n") + L" --attach " +
                              Pid(app) + L" --grid \"Grid 2\"");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    app.ExpectUnchanged();
}

// The application's answers to a window message, sent again and again while the host reads its
// grid: from the replay's last step until the grid line.
struct Answers {
    int answered = 0, unanswered = 0;
};

Answers AnswersDuringTheRead(const Application& app, const quorlin_test::Running& host)
{
    Answers answers;
    const std::vector<HWND> grids = quorlin_host::GridsOf(app.Id());
    if (grids.empty())
        return answers;
    while (!host.AwaitOutput("\ngrid: ", 0) && WaitForSingleObject(host.Process(), 0) == WAIT_TIMEOUT) {
        DWORD_PTR answer = 0;
        ++(SendMessageTimeoutW(grids[0], WM_NULL, 0, 0, SMTO_NORMAL, 2000, &answer) ? answers.answered
                                                                                     : answers.unanswered);
    }
    return answers;
}

// A big grid's final state is read within each sheet's used range, a slice at a time: the run
// passes with its tally under a step time limit shorter than the whole read, its grid line names
// the text far out, and the application answers its own messages all through the read: a used
// range of 1.7 million cells takes hundreds of slices (measured: some 300 answers during its read),
// and a read in a few long slices gets few answers. The test starts the application itself, so that
// it shows on the test's desktop, where the test reaches its window.
TEST_F(HostTarget, ABigGridIsReadASliceAtATimeWhileTheApplicationAnswers)
{
    const struct {
        const char* name;
        const wchar_t* appArgs;
        const char* lastText;
        int leastAnswers;
    } grids[] = {
        {"few texts", L"--rows 20000 --cols 100", "(1, 4, 2) \"210\" }", 0},
        {"a text far out", L"--rows 20000 --cols 100 --cell 2 19000 90 X", "(1, 4, 2) \"210\" (2, 19000, 90) \"X\" }",
         10},
    };
    Script(L"one.txt", "SelectCell 3 2\n");
    for (const auto& grid : grids) {
        SCOPED_TRACE(grid.name);
        Application app(grid.appArgs);
        quorlin_test::Running host(work_, HostLine(L"replay one.txt --attach " + Pid(app) + L" --step-timeout 2"));
        ASSERT_TRUE(host.AwaitOutput("line 1: ", 60000)) << "the run never got under way";
        const Answers answers = AnswersDuringTheRead(app, host);
        const Finished run = host.Finish(120000);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr("\n1 passed, 0 failed")) << run.output;
        EXPECT_THAT(GridLine(run), ::testing::EndsWith(grid.lastText));
        EXPECT_EQ(0, answers.unanswered) << answers.answered << " messages were answered during the read";
        EXPECT_LE(grid.leastAnswers, answers.answered);
        std::printf("%s: %d messages answered during the read\n", grid.name, answers.answered);
        app.ExpectUnchanged();
    }
}

// What the application, or another runner, does to a run.
struct Fault {
    const char* name;
    const wchar_t* appArgs;  // nullptr: no application started by the test
    std::wstring (*command)(const Application* app);
    void (*during)(const Application& app);  // done a while into the run, when given
    DWORD exitCode;
    const char* message;
    bool appLives;
};

void EndIt(const Application& app)
{
    TerminateProcess(app.Process(), 3);
}

// As its user closes it: the agent is still in it, and the application must end as it always does.
void CloseIt(const Application& app)
{
    for (HWND grid : quorlin_host::GridsOf(app.Id()))
        PostMessageW(GetAncestor(grid, GA_ROOT), WM_CLOSE, 0, 0);
}

void FreezeIt(const Application& app)
{
    SuspendThread(app.MainThread());
}

std::wstring AttachLong(const Application* app)
{
    return L"replay long.txt --attach " + Pid(*app) + L" --step-timeout 2";
}

std::wstring Attach(const Application* app)
{
    return L"replay one.txt --attach " + Pid(*app);
}

// A fault during the run ends it at the fault: the step it was on fails with the fault's message,
// the rest are not run, and the exit code tells the fault from a step time limit run out. An
// application attached to is refused at once: no wait for its grid ("within 15 s") is named.
const Fault kFaults[] = {
    {"EndsDuringTheRun", L"", AttachLong, EndIt, 7, "-> failed: the application ended during the run (exit code 3)",
     false},
    // A status, as an application ended by Ctrl-C has: in hex, as the system names it.
    {"IsEndedWithAStatus", L"", AttachLong, [](const Application& app) { TerminateProcess(app.Process(), 0xC000013A); },
     7, "-> failed: the application ended during the run (exit code 0xC000013A)", false},
    // With the default step time limit: a close that went unseen would end the run with exit code 8.
    // Its exit code 0 is also what Wine gives a process killed from outside: never a clean exit here.
    {"IsClosedDuringTheRun", L"", [](const Application* app) { return L"replay long.txt --attach " + Pid(*app); },
     CloseIt, 7, "-> failed: the application ended during the run (exit code 0)", false},
    {"StopsAnswering", L"", AttachLong, FreezeIt, 8, "the application stopped answering: nothing came from it in 2 s",
     true},
    {"HoldsSeveralGridsNoneNamed", L"--grids 2", Attach, nullptr, 5,
     "holds 2 grids (\"Grid 1\", \"Grid 2\"): name one with --grid", true},
    {"HoldsNoGridOfThatName", L"", [](const Application* app) { return Attach(app) + L" --grid Elsewhere"; }, nullptr,
     5, "shows no grid named \"Elsewhere\"\n", true},
    {"HasNoGrid", nullptr, [](const Application*) { return L"replay one.txt --attach " + std::to_wstring(GetCurrentProcessId()); },
     nullptr, 5, "shows no grid\n", true},
    {"NoWindowHasTheTitle", nullptr, [](const Application*) { return std::wstring(L"replay one.txt --attach \"No such title\""); },
     nullptr, 5, "no window is titled \"No such title\"", true},
    {"NoSuchProcess", nullptr, [](const Application*) { return std::wstring(L"replay one.txt --attach 4000000"); },
     nullptr, 5, "quorlin-host: no process has the id 4000000\n", true},
    {"NoSuchProcessInHex", nullptr, [](const Application*) { return std::wstring(L"replay one.txt --attach 0x3D0900"); },
     nullptr, 5, "quorlin-host: no process has the id 4000000\n", true},
    {"NoSuchProgram", nullptr, [](const Application*) { return std::wstring(L"replay one.txt --launch no-such-program.exe"); },
     nullptr, 5, "cannot start no-such-program.exe: ", true},
    {"NoSuchProgramWithArguments", nullptr,
     [](const Application*) { return std::wstring(L"replay one.txt --launch \"C:\\nowhere\\nosuch.exe --x  -y\""); },
     nullptr, 5, "cannot start C:\\nowhere\\nosuch.exe (with the arguments --x  -y): ", true},
    {"NoSuchQuotedProgramWithArguments", nullptr,
     [](const Application*) { return std::wstring(L"replay one.txt --launch \"\\\"C:\\no where\\nosuch.exe\\\" --x\""); },
     nullptr, 5, "cannot start \"C:\\no where\\nosuch.exe\" (with the arguments --x): ", true},
    {"EndsBeforeItsGridShows", nullptr,
     [](const Application*) { return std::wstring(L"replay one.txt --launch \"quorlin-sample.exe --rows seven\""); },
     nullptr, 5, "ended (exit code 2) before its grid showed", true},
};

class HostTargetFault : public HostTarget, public ::testing::WithParamInterface<Fault> {};

TEST_P(HostTargetFault, EndsTheRunWithItsMessageAndExitCode)
{
    const Fault& fault = GetParam();
    Script(L"one.txt", "SelectCell 3 2\n");
    LongScript();
    std::unique_ptr<Application> app(fault.appArgs ? new Application(fault.appArgs) : nullptr);
    quorlin_test::Running host(work_, HostLine(fault.command(app.get())));
    DWORD since = GetTickCount();
    if (fault.during) {
        ASSERT_TRUE(host.AwaitOutput("line 3: ", 60000)) << "the run never got under way";
        fault.during(*app);
        since = GetTickCount();
    }
    const Finished run = host.Finish(60000);
    EXPECT_EQ(fault.exitCode, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr(fault.message)) << run.output;
    if (fault.during) {
        EXPECT_THAT(run.output, HasSubstr(" not run")) << "the run went on after the fault:\n" << run.output;
    }
    std::printf("%s: exit %lu after %.1f s\n", fault.name, run.exitCode, Seconds(since));
    if (app && fault.during == FreezeIt)
        ResumeThread(app->MainThread());
    if (app && fault.appLives)
        app->ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Faults, HostTargetFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return quorlin_test::CaseName(info.param.name); });

// A second runner is refused while the first drives, held mid-run (its process suspended), so
// that it drives for as long as the second tries; the first is then killed, and its agent notices,
// stops at its next step and leaves.
TEST_F(HostTarget, ASecondRunnerIsRefusedWhileTheFirstDrives)
{
    LongScript();
    Script(L"one.txt", "SelectCell 3 2\n");
    Application app;
    quorlin_test::Running first(work_, HostLine(L"replay long.txt --attach " + Pid(app)));
    ASSERT_TRUE(first.AwaitOutput("line 3: ", 60000)) << "the first run never got under way";
    ASSERT_EQ(0, NtSuspendProcess(first.Process()));
    const Finished second = Host(L"replay one.txt --attach " + Pid(app));
    EXPECT_EQ(5u, second.exitCode) << second.output;
    EXPECT_THAT(second.output, HasSubstr("is driven by another quorlin-host already"));
    TerminateProcess(first.Process(), 9);
    first.Finish(10000);
    app.ExpectUnchanged();
}

#ifdef _WIN64
// An environment variable of the test's process, which the hosts it starts inherit, while this lives.
class Setting {
public:
    Setting(const wchar_t* name, const std::wstring& value) : name_(name) { SetEnvironmentVariableW(name, value.c_str()); }
    ~Setting() { SetEnvironmentVariableW(name_, nullptr); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const wchar_t* name_;
};

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The 64-bit host, the 32-bit sample application and the 32-bit build's host and DLL beside it.
class HandOver : public HostTarget {
protected:
    void SetUp() override
    {
        HostTarget::SetUp();
        wchar_t win32[MAX_PATH] = {};
        ASSERT_NE(0u, GetEnvironmentVariableW(L"QUORLIN_WIN32_BIN", win32, MAX_PATH)) << "no 32-bit build named";
        bin32_ = win32;
        const Finished registered = quorlin_test::RunIn(bin32_, L"C:\\windows\\syswow64\\regsvr32.exe /s Quorlin.dll", 60000);
        ASSERT_EQ(0u, registered.exitCode) << registered.output;
        Script(L"one.txt", "SetCellData 3 2 \"wide\"\nGetCellData 3 2 \"wide\"\n");
    }
    void TearDown() override
    {
        quorlin_test::RunIn(bin32_, L"C:\\windows\\syswow64\\regsvr32.exe /s /u Quorlin.dll", 60000);
    }
    std::wstring Launch(const std::wstring& script = L"one.txt") const
    {
        return L"replay " + script + L" --launch \"" + bin32_ + L"\\quorlin-sample.exe\"";
    }
    std::wstring Host32() const { return bin32_ + L"\\quorlin-host.exe"; }

    std::wstring bin32_;
};

// The 32-bit sample application under the 64-bit host: refused at once, naming the host to use;
// with that host named in the setting, the run is handed to it and passes. The 64-bit host tells
// the application's bitness from its file, and only the host it hands the run to starts it.
TEST_F(HandOver, AnApplicationOfTheOtherBitnessIsHandedToTheHostOfItsBitness)
{
    const Finished refused = Host(Launch());
    EXPECT_EQ(5u, refused.exitCode) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("quorlin-sample.exe is a 32-bit program and this host is 64-bit: test it "
                                          "with the 32-bit quorlin-host.exe")) << refused.output;
    EXPECT_EQ(0u, Count(refused.output, "host: started ")) << refused.output;
    Finished handed;
    {
        const Setting host32(L"QUORLIN_HOST32", Host32());
        handed = Host(Launch());
    }
    EXPECT_EQ(0u, handed.exitCode) << handed.output;
    EXPECT_THAT(handed.output, HasSubstr("host: handing the run to ")) << handed.output;
    EXPECT_THAT(handed.output, HasSubstr("2 passed, 0 failed")) << handed.output;
    EXPECT_EQ(1u, Count(handed.output, "host: started ")) << "the application was started more than once:\n"
                                                          << handed.output;
    std::printf("%s\n%s", refused.output.c_str(), handed.output.c_str());
}

struct UnfitHost {
    const char* name;
    std::wstring (*host)(const std::wstring& host32, const std::wstring& work);
    const wchar_t* handedOverBy;  // as a host a run was handed to has it; null for none
    const char* message;
};

// A setting that names a host which would hand the run on again, and a host that was handed the
// run, are refused before any host or application is started: hand-overs never chain.
const UnfitHost kUnfitHosts[] = {
    {"ThisVeryHost", [](const std::wstring&, const std::wstring&) { return BesideTestProgram(L"quorlin-host.exe"); },
     nullptr, "(QUORLIN_HOST32): it is this very host; QUORLIN_HOST32 must name the 32-bit quorlin-host.exe"},
    {"AHostOfThisBitness", [](const std::wstring&, const std::wstring& work) { return work + L"copy\\quorlin-host.exe"; },
     nullptr, "(QUORLIN_HOST32): it is a 64-bit program, as this host is; QUORLIN_HOST32 must name the 32-bit"},
    {"NoProgram", [](const std::wstring&, const std::wstring& work) { return work + L"one.txt"; }, nullptr,
     "(QUORLIN_HOST32): it is no 32-bit program; "},
    {"NoFile", [](const std::wstring&, const std::wstring& work) { return work + L"nowhere.exe"; }, nullptr,
     "(QUORLIN_HOST32): there is no such file; "},
    {"FromAHostThatWasHandedTheRun", [](const std::wstring& host32, const std::wstring&) { return host32; },
     L"C:\\hosts\\quorlin-host.exe",
     "is a 32-bit program and this host is 64-bit: test it with the 32-bit quorlin-host.exe, which places the 32-bit "
     "Quorlin.dll in it, or name that host in QUORLIN_HOST32 and this one hands the run to it; but this host was "
     "handed the run by C:\\hosts\\quorlin-host.exe, and a host hands a run on once at most"},
};

TEST_F(HandOver, AHandOverGoesOnceAtMostAndOnlyToAHostOfTheOtherBitness)
{
    const std::wstring copy = File(L"copy\\");
    CreateDirectoryW(copy.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(BesideTestProgram(L"quorlin-host.exe").c_str(), (copy + L"quorlin-host.exe").c_str(), FALSE));
    for (const UnfitHost& unfit : kUnfitHosts) {
        SCOPED_TRACE(unfit.name);
        Finished run;
        {
            const Setting host32(L"QUORLIN_HOST32", unfit.host(Host32(), work_));
            std::unique_ptr<Setting> handedOver(unfit.handedOverBy ? new Setting(L"QUORLIN_HANDED_OVER_BY", unfit.handedOverBy)
                                                                   : nullptr);
            run = Host(Launch());
        }
        EXPECT_EQ(5u, run.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr(unfit.message)) << run.output;
        EXPECT_THAT(run.output, Not(HasSubstr("host: handing the run to "))) << run.output;
        EXPECT_THAT(run.output, Not(HasSubstr("host: started "))) << run.output;
    }
    DeleteFileW((copy + L"quorlin-host.exe").c_str());
    RemoveDirectoryW(copy.c_str());
}

// The host that handed the run over, ended from outside in the middle of it, takes the host it
// handed the run to along, and the application that host started. That host is frozen first: it
// can't end by itself.
TEST_F(HandOver, EndingTheHostThatHandedTheRunOverEndsTheOtherHostAndItsApplication)
{
    LongScript();
    std::unique_ptr<quorlin_test::Running> first;
    {
        const Setting host32(L"QUORLIN_HOST32", Host32());
        first.reset(new quorlin_test::Running(work_, HostLine(Launch(L"long.txt"))));
    }
    ASSERT_TRUE(first->AwaitOutput("line 3: ", 60000)) << "the run never got under way";
    const std::vector<DWORD> hosts = quorlin_test::StartedBy(first->Id(), L"quorlin-host.exe");
    ASSERT_EQ(1u, hosts.size());
    const std::vector<DWORD> apps = quorlin_test::StartedBy(hosts[0], L"quorlin-sample.exe");
    ASSERT_EQ(1u, apps.size());
    const CHandle host(OpenProcess(SYNCHRONIZE, FALSE, hosts[0])), app(OpenProcess(SYNCHRONIZE, FALSE, apps[0]));
    ASSERT_TRUE(host.IsValid() && app.IsValid());
    quorlin_test::Freeze(hosts[0]);
    TerminateProcess(first->Process(), 9);
    first->Finish(10000);
    // Hang guards only: the frozen host never ends by itself.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(host, 10000)) << "the 32-bit host goes on alone";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app, 10000)) << "the application goes on alone";
}
#endif

// A stranger on the pipe, and malformed or oversized messages from the runner's end, are refused,
// and the agent goes on serving.
TEST_F(HostTarget, TheChannelAdmitsOneClientAndRefusesMalformedMessages)
{
    Application app;
    try {
        quorlin_host::Target target(quorlin_host::TargetChoice{L"", std::to_wstring(app.Id()), L""});
        quorlin_host::AgentLink link(target, 10000);
        HANDLE stranger = CreateFileW(link.PipeName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, stranger) << "a second client was admitted";
        if (stranger != INVALID_HANDLE_VALUE)
            CloseHandle(stranger);
        struct Bad {
            std::string bytes;
            const char* refusal;
        };
        const Bad bads[] = {
            {Framed(L"5:state3:"), "malformed"},  // a field longer than the message
            {std::string("abc"), "malformed"},     // shorter than a frame's head
            {std::string(9u << 20, 'x'), "malformed"},  // one pipe message of many frames' length
            {Framed(std::wstring(100, L'x'), quorlin_host::kMaxMessageBytes + 2), "too large"},
        };
        for (const Bad& bad : bads) {
            ASSERT_TRUE(link.SendRaw(bad.bytes.data(), static_cast<DWORD>(bad.bytes.size())));
            try {
                link.Await([](const quorlin_host::Message&) {});
                ADD_FAILURE() << "no refusal for " << bad.refusal;
            } catch (const quorlin_host::HostError& e) {
                EXPECT_EQ(quorlin_host::kExitBadInput, e.exitCode);
                EXPECT_THAT(ToUtf8(e.message), HasSubstr(bad.refusal));
            }
        }
        bool stated = false;
        link.Request(quorlin_host::Message({L"state"}), [&](const quorlin_host::Message& m) { stated = m.Kind() == L"state"; });
        EXPECT_TRUE(stated) << "the agent stopped serving after the refusals";
    } catch (const quorlin_host::HostError& e) {
        ADD_FAILURE() << ToUtf8(e.message) << " (exit code " << e.exitCode << ")";
    }
    app.ExpectUnchanged();
}

// A stranger, this test's own process, is the first to connect to a runner's pipe, before any
// agent: it is refused and cut off, since the client must be the application's process.
TEST_F(HostTarget, AStrangerThatConnectsFirstIsRefusedAndCutOff)
{
    Application app;
    const std::wstring name = quorlin_host::RandomPipeName();
    CHandle pipe(quorlin_host::MakePipe(name));
    CHandle stranger(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(stranger.IsValid()) << "the pipe refused its first client: " << GetLastError();
    EXPECT_FALSE(quorlin_host::AdmitOnly(pipe, app.Id(), nullptr)) << "the stranger was admitted";
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(stranger, "x", 1, &written, nullptr)) << "the stranger is still connected";
}

// Wine 8 opens a pipe to any client whatever its DACL says, an empty one included (measured), and
// has no way to make a token of another user: a stranger the DACL keeps out can't be played here.
// The pipe's security is read back from the system instead: one entry, which lets the runner's own
// user in, and no one else.
TEST(HostTargetChannel, ThePipeIsOpenToTheRunnersUserAlone)
{
    CHandle pipe(quorlin_host::MakePipe(quorlin_host::RandomPipeName()));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                                                  nullptr, nullptr, &dacl, nullptr, &descriptor));
    std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
    ASSERT_NE(nullptr, dacl) << "the pipe has no DACL: anybody may open it";
    ASSERT_EQ(1u, dacl->AceCount);
    ACCESS_ALLOWED_ACE* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&entry)));
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, entry->Header.AceType);
    EXPECT_TRUE(EqualSid(&entry->SidStart, RunnersUser().data())) << "the one entry is for somebody else";
}

// Scripts whose messages are each many times the pipe's buffer, and more than 8 MiB, run on an
// application as on the host's own grid: what the host says of them is the same, line for line.
struct Large {
    const char* name;
    std::string (*text)();
    DWORD exitCode;
    const char* tally;
};

const Large kLarge[] = {
    {"a script that takes 9 MB on the channel", [] { return "RowCount 250\n# " + std::string(4500000, 'x') + "\nRowCount 250\n"; }, 0,
     "2 passed, 0 failed"},
    {"a failure and a grid that take 9 MB and more",
     [] {
         return "SetCellData 1 1 \"" + std::string(4500000, 'a') + "\"\nGetCellData 1 1 \"" +
                std::string(4500000, 'b') + "\"\n";
     },
     1, "1 passed, 1 failed"},
};

class HostTargetLarge : public HostTarget, public ::testing::WithParamInterface<Large> {};

TEST_P(HostTargetLarge, RunsOnTheApplicationAsOnTheHostsOwnGrid)
{
    const Large& large = GetParam();
    const std::wstring script = Script(L"large.txt", large.text());
    const Finished own = Host(L"replay " + script);
    const Finished app = Host(L"replay " + script + L" --launch quorlin-sample.exe");
    EXPECT_EQ(large.exitCode, own.exitCode) << Head(own.output);
    EXPECT_EQ(large.exitCode, app.exitCode) << Head(app.output);
    EXPECT_THAT(app.output, HasSubstr(large.tally)) << Head(app.output);
    EXPECT_EQ("the same", FirstDifference(own.output, app.output));
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostTargetLarge, ::testing::ValuesIn(kLarge),
                         [](const ::testing::TestParamInfo<Large>& info) { return quorlin_test::CaseName(info.param.name); });

// Refused at once, naming the limit, before the application is started.
TEST_F(HostTarget, AScriptLargerThanTheChannelTakesIsRefusedBeforeTheApplicationStarts)
{
    const std::wstring script = Script(L"huge.txt", "# " + std::string(34u << 20, 'x') + "\n");
    const std::wstring runs[] = {L"replay " + script, L"record " + File(L"recorded.txt") + L" --user " + script};
    for (const std::wstring& run : runs) {
        const Finished refused = Host(run + L" --launch quorlin-sample.exe");
        EXPECT_EQ(2u, refused.exitCode) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("huge.txt is too large to send to the application: it takes 68.0 MiB, "
                                              "over the 64 MiB a message on the channel may take"));
        EXPECT_THAT(refused.output, Not(HasSubstr("host: started"))) << refused.output;
    }
}

// A script the channel takes whose answer it can't: a failure quoting two texts of 20 and 10
// million characters. The agent says so in the answer's place, and the run ends with that, while
// the application goes on as it was.
TEST_F(HostTarget, AnAnswerLargerThanTheChannelTakesEndsTheRunWithTheAgentsWord)
{
    const std::wstring script = Script(L"answer.txt", "SetCellData 1 1 \"" + std::string(20000000, 'a') +
                                                          "\"\nGetCellData 1 1 \"" + std::string(10000000, 'b') + "\"\n");
    Application app;
    const Finished run = Host(L"replay " + script + L" --attach " + Pid(app));
    EXPECT_EQ(3u, run.exitCode) << Head(run.output);
    EXPECT_THAT(run.output, HasSubstr("quorlin-host: the agent's answer (result) takes 76.3 MiB, over the 64 MiB a "
                                      "message on the channel may take"));
    app.ExpectUnchanged();
}

// The runner asks for a long replay and reads nothing of what comes back. The application's GUI
// thread, which runs the replay, never waits on the pipe: the application goes on answering, and
// once a write to the runner has waited the step time limit the agent takes the runner for gone,
// ends the replay and leaves, while the runner still holds its end.
TEST_F(HostTarget, ARunnerThatStopsReadingLeavesTheApplicationAnswering)
{
    Application app;
    std::wstring steps;
    for (int k = 0; k < 5000; ++k)
        steps += L"RowCount 250\n";
    try {
        quorlin_host::Target target(quorlin_host::TargetChoice{L"", Pid(app), L""});
        quorlin_host::AgentLink link(target, 2000);
        link.Send(quorlin_host::ReplayRequest(L"steps.txt", steps, quorlin_host::ReplayChoices(), L""));
        EXPECT_TRUE(app.AwaitAgentGone()) << "the agent waits on the runner still";
        app.ExpectUnchanged();
    } catch (const quorlin_host::HostError& e) {
        ADD_FAILURE() << ToUtf8(e.message) << " (exit code " << e.exitCode << ")";
    }
}

// Every thread of the process suspended while it lives.
class Frozen {
public:
    explicit Frozen(DWORD process)
    {
        CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            HANDLE thread = entry.th32OwnerProcessID == process ? OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)
                                                                : nullptr;
            if (thread && SuspendThread(thread) != static_cast<DWORD>(-1))
                threads_.push_back(thread);
            else if (thread)
                CloseHandle(thread);
        }
    }
    ~Frozen()
    {
        for (HANDLE thread : threads_) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    size_t Threads() const { return threads_.size(); }

private:
    std::vector<HANDLE> threads_;
};

// The application freezes whole, the agent's thread with it, while the runner has a request many
// times the pipe's buffer to send: the write gives up at the step time limit, as the application's
// hang, and once the application thaws the agent finds the runner gone and leaves.
TEST_F(HostTarget, ARequestToAFrozenApplicationEndsAtTheStepTimeLimit)
{
    Application app;
    try {
        quorlin_host::Target target(quorlin_host::TargetChoice{L"", Pid(app), L""});
        quorlin_host::AgentLink link(target, 2000);
        Frozen frozen(app.Id());
        ASSERT_GE(frozen.Threads(), 2u) << "the application's threads were not frozen";
        try {
            link.Send(quorlin_host::ReplayRequest(L"big.txt", L"# " + std::wstring(1u << 20, L'x'),
                                                  quorlin_host::ReplayChoices(), L""));
            ADD_FAILURE() << "the frozen application took the whole request";
        } catch (const quorlin_host::HostError& e) {
            EXPECT_EQ(quorlin_host::kExitTargetHung, e.exitCode);
            EXPECT_THAT(ToUtf8(e.message),
                        HasSubstr("the application stopped answering: it took nothing more of the request in 2 s"));
        }
    } catch (const quorlin_host::HostError& e) {
        ADD_FAILURE() << ToUtf8(e.message) << " (exit code " << e.exitCode << ")";
    }
    app.ExpectUnchanged();
}

}  // namespace
