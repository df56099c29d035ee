// The reference host testing an application in another process, as a test engineer runs it: the
// sample application started by the host (--launch) or already running (--attach), the host's
// agent placed in it and gone again, real input on the application's window. What the host prints
// and its exit code count, and so does the application afterwards: still running, answering, with
// nothing of the host left in it (read from outside). kFaults lists what the application may do to
// a run, each with the message and exit code it gets; the channel's test plays a stranger on the
// pipe. Where a run is cut short, the test waits for a state (a line printed, a process ended), never
// for a time.
#include "demo/AgentLink.h"
#include "demo/Console.h"
#include "demo/Target.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"
#include "support/CaseName.h"
#include "support/RunProgram.h"
#include "support/SampleApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <memory>
#include <string>

extern "C" NTSTATUS NTAPI NtSuspendProcess(HANDLE process);

using ::testing::HasSubstr;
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
        recorded = Host(L"record " + recording + L" --attach " + Pid(app));
        ASSERT_EQ(0u, recorded.exitCode) << recorded.output;
        app.ExpectUnchanged();
    }
    {
        Application app(L"--title \"Orders\"");
        replayed = Host(L"replay " + recording + L" --attach Orders");
        ASSERT_EQ(0u, replayed.exitCode) << replayed.output;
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
    for (HWND grid : quorlin_test::GridsOf(app.Id()))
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
    {"EndsDuringTheRun", L"", AttachLong, EndIt, 7, "-> failed: the application ended (exit code 3)", false},
    // With the default step time limit: a close that went unseen would end the run with exit code 8.
    {"IsClosedDuringTheRun", L"", [](const Application* app) { return L"replay long.txt --attach " + Pid(*app); },
     CloseIt, 7, "-> failed: the application ended (exit code 0)", false},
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
     nullptr, 5, "cannot open process 4000000", true},
    {"NoSuchProgram", nullptr, [](const Application*) { return std::wstring(L"replay one.txt --launch no-such-program.exe"); },
     nullptr, 5, "cannot start no-such-program.exe", true},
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
// Whether a process of that program runs, read from the system's list of processes.
bool ProgramRuns(const wchar_t* program)
{
    const CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, program) == 0)
            return true;
    return false;
}

// The 32-bit sample application under the 64-bit host: refused at once, naming the host to use;
// with that host named in the setting, the run is handed to it and passes. The application the
// 64-bit host started is ended as it gives up.
TEST_F(HostTarget, AnApplicationOfTheOtherBitnessIsHandedToTheHostOfItsBitness)
{
    wchar_t win32[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"QUORLIN_WIN32_BIN", win32, MAX_PATH)) << "no 32-bit build named";
    const std::wstring bin32(win32);
    const Finished registered = quorlin_test::RunIn(bin32, L"C:\\windows\\syswow64\\regsvr32.exe /s Quorlin.dll", 60000);
    ASSERT_EQ(0u, registered.exitCode) << registered.output;
    Script(L"one.txt", "SetCellData 3 2 \"wide\"\nGetCellData 3 2 \"wide\"\n");
    const std::wstring command = L"replay one.txt --launch \"" + bin32 + L"\\quorlin-sample.exe\"";
    const Finished refused = Host(command);
    EXPECT_FALSE(ProgramRuns(L"quorlin-sample.exe")) << "the application the refused host started runs on";
    EXPECT_EQ(5u, refused.exitCode) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("is a 32-bit program and this host is 64-bit: test it with the 32-bit "
                                          "quorlin-host.exe")) << refused.output;
    SetEnvironmentVariableW(L"QUORLIN_HOST32", (bin32 + L"\\quorlin-host.exe").c_str());
    const Finished handed = Host(command);
    SetEnvironmentVariableW(L"QUORLIN_HOST32", nullptr);
    quorlin_test::RunIn(bin32, L"C:\\windows\\syswow64\\regsvr32.exe /s /u Quorlin.dll", 60000);
    EXPECT_EQ(0u, handed.exitCode) << handed.output;
    EXPECT_THAT(handed.output, HasSubstr("host: handing the run to ")) << handed.output;
    EXPECT_THAT(handed.output, HasSubstr("2 passed, 0 failed")) << handed.output;
    std::printf("%s\n%s", refused.output.c_str(), handed.output.c_str());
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
        const std::wstring fields = L"5:state3:";  // a field longer than the message
        const Bad bads[] = {
            {std::string(reinterpret_cast<const char*>(fields.data()), fields.size() * 2), "malformed"},
            {std::string("abc"), "malformed"},
            {std::string(9u << 20, 'x'), "too large"},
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

}  // namespace
