#include "support/SampleApplication.h"

#include "channel/AgentStart.h"
#include "engine/Files.h"
#include "engine/MemberCall.h"
#include "engine/Process.h"
#include "engine/Program.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "quorlin-host/Target.h"
#include "support/TestPaths.h"

#include <oleacc.h>
#include <winternl.h>

#include <algorithm>
#include <cwctype>

namespace quorlin_test {
namespace {

const SYSTEM_INFORMATION_CLASS kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
const DWORD kSettleMs = 5000;

// What runs through the agent leave in the application for good, measured from the count once the
// application's object model was first read: the first run's first trace line opens the debug
// output's mutex and its folder, the first recording's input two registry keys, and every run two
// handles of the GUI thread and two events, which the toolchain's thread library, in the agent
// and in Quorlin.dll, makes for that thread and does not close when its DLL unloads under it
// (32-bit: a replay 6, a recording 8, two replays 12; the 64-bit build leaves about half). Room
// for three runs: a leak of a handle every step or every few steps is far outside it.
const DWORD kHandlesLeftByRuns = 4 + 3 * 4;

BOOL CALLBACK TakeEditor(HWND child, LPARAM shown)
{
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring(name).find(L"EDITCTL") != std::wstring::npos && IsWindowVisible(child))
        *reinterpret_cast<bool*>(shown) = true;
    return TRUE;
}

// The agent's windows the process holds: message-only ones, where the agent makes its own, and
// top-level ones.
int AgentWindowsOf(DWORD process)
{
    int found = 0;
    for (HWND window : quorlin_host::WindowsOf(process, true))
        found += quorlin_host::ClassOf(window) == quorlin_host::kAgentWindowClass;
    return found;
}

}  // namespace

bool HandleCount(DWORD process, DWORD* count)
{
    std::vector<BYTE> buffer(1 << 20);
    ULONG needed = 0;
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &needed)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return false;
    const auto* info = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    *count = 0;
    for (ULONG k = 0; k < info->Count; ++k)
        *count += info->Handle[k].OwnerPid == process;
    // A process that runs holds handles: none is a table read wrong.
    return *count > 0;
}


bool Holds(DWORD process, const wchar_t* module)
{
    for (const quorlin_host::LoadedModule& loaded : quorlin_host::ModulesOf(process))
        if (_wcsicmp(quorlin_host::FileName(loaded.path).c_str(), module) == 0)
            return true;
    return false;
}

Application::Application(const std::wstring& args, const wchar_t* program)
{
    quorlin_host::ProgramStart start;
    start.line = L"\"" + BesideTestProgram(program) + L"\" " + args;
    PROCESS_INFORMATION started;
    if (!quorlin_host::StartProgram(start, &started)) {
        ADD_FAILURE() << "cannot start the sample application: " << GetLastError();
        return;
    }
    process_ = started.hProcess;
    thread_ = started.hThread;
    id_ = started.dwProcessId;
    const DWORD begun = GetTickCount();
    while (quorlin_host::GridsOf(id_).empty() && GetTickCount() - begun < 15000)
        Sleep(50);
    EXPECT_FALSE(quorlin_host::GridsOf(id_).empty()) << "the sample application showed no grid";
    // Its object model read once first: what it makes for the first reader from outside, it makes
    // for good.
    EXPECT_LT(0, GridNumber(L"row")) << "the grid's object model can't be read from outside";
    EXPECT_TRUE(HandleCount(id_, &handles_)) << "the application's handles can't be counted";
}

Application::~Application()
{
    if (!process_)
        return;
    if (Running())
        for (HWND grid : quorlin_host::GridsOf(id_))
            PostMessageW(GetAncestor(grid, GA_ROOT), WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 5000) == WAIT_TIMEOUT)
        TerminateProcess(process_, 1);
    CloseHandle(thread_);
    CloseHandle(process_);
}

bool Application::Answers() const
{
    const std::vector<HWND> grids = quorlin_host::GridsOf(id_);
    DWORD_PTR answer = 0;
    for (int k = 0; k < 20 && !grids.empty(); ++k)
        if (!SendMessageTimeoutW(grids[0], WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer))
            return false;
    return !grids.empty();
}

bool Application::AwaitAgentGone() const
{
    const DWORD start = GetTickCount();
    while (Holds(id_, L"quorlin-agent.dll") && GetTickCount() - start < 5000)
        Sleep(50);
    return !Holds(id_, L"quorlin-agent.dll");
}

long Application::GridNumber(const wchar_t* member) const
{
    const std::vector<HWND> grids = quorlin_host::GridsOf(id_);
    CComPtr<IDispatch> grid;
    if (grids.empty() ||
        FAILED(AccessibleObjectFromWindow(grids[0], OBJID_NATIVEOM, IID_IDispatch, reinterpret_cast<void**>(&grid))))
        return -1;
    CComVariant value;
    if (FAILED(quorlin_host::GetMember(grid, member, &value)) || value.vt != VT_I4)
        return -1;
    return value.lVal;
}

bool Application::Editing() const
{
    bool shown = false;
    for (HWND grid : quorlin_host::GridsOf(id_))
        EnumChildWindows(grid, TakeEditor, reinterpret_cast<LPARAM>(&shown));
    return shown;
}

// A message posted to the grid reaches it as posted, through whatever WH_GETMESSAGE hooks its
// thread has: an arrow key moves the active cell away and back. The agent's wake-up message goes
// first: a hook the agent left would take it and make the agent's window, and one whose DLL is gone
// would take the application down, or load the agent again.
void Application::ExpectMessagesReachTheGrid() const
{
    const std::vector<HWND> grids = quorlin_host::GridsOf(id_);
    const long row = GridNumber(L"row");
    ASSERT_FALSE(grids.empty());
    ASSERT_LT(0, row) << "the grid's active row can't be read";
    const long away = row > 1 ? row - 1 : row + 1;
    const auto awaitRow = [this](long wanted) {
        const DWORD start = GetTickCount();
        while (GridNumber(L"row") != wanted && GetTickCount() - start < kSettleMs)
            Sleep(20);
        return GridNumber(L"row") == wanted;
    };
    PostMessageW(grids[0], RegisterWindowMessageW(quorlin_host::kAgentWakeMessage), 0, 0);
    PostMessageW(grids[0], WM_KEYDOWN, row > 1 ? VK_UP : VK_DOWN, 0);
    EXPECT_TRUE(awaitRow(away)) << "a key posted to the grid did not reach it";
    PostMessageW(grids[0], WM_KEYDOWN, row > 1 ? VK_DOWN : VK_UP, 0);
    EXPECT_TRUE(awaitRow(row)) << "a key posted to the grid did not reach it";
    EXPECT_TRUE(Running()) << "the application ended at a message posted to its grid";
    EXPECT_EQ(0, AgentWindowsOf(id_)) << "the agent's window is in the application after messages to its grid";
    EXPECT_FALSE(Holds(id_, L"quorlin-agent.dll")) << "the agent came back with a message to the grid";
}

void Application::ExpectUnchanged() const
{
    ASSERT_TRUE(Running()) << "the application ended";
    EXPECT_TRUE(Answers()) << "the application does not answer";
    EXPECT_TRUE(AwaitAgentGone()) << "the agent stayed in the application";
    EXPECT_FALSE(Holds(id_, L"quorlin.dll")) << "Quorlin.dll stayed in the application";
    EXPECT_EQ(0, AgentWindowsOf(id_)) << "the agent's window stayed in the application";
    DWORD handles = 0;
    ASSERT_TRUE(HandleCount(id_, &handles)) << "the application's handles can't be counted";
    EXPECT_LE(handles, handles_ + kHandlesLeftByRuns) << "handles in the application: " << handles_ << " before, "
                                                      << handles << " after";
    ExpectMessagesReachTheGrid();
    EXPECT_TRUE(Answers()) << "the application stopped answering once the agent was gone";
}

std::wstring Pid(const Application& app)
{
    return std::to_wstring(app.Id());
}

std::wstring HostOnApplication::work_;
Finished HostOnApplication::registration_;

void HostOnApplication::SetUpTestSuite()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running at the same time apart. The closing backslash is
    // needed because File appends a name directly.
    work_ = std::wstring(temp) + L"quorlin-target-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(work_.c_str(), nullptr);
    // An empty name gives the test program's own folder, where regsvr32 then finds Quorlin.dll by
    // its bare name.
    registration_ = RunIn(BesideTestProgram(L""), L"regsvr32 /s Quorlin.dll", 60000);
}

void HostOnApplication::SetUp()
{
    // Checked before each test, so a failed registration stops every test body in the suite and
    // shows regsvr32's output.
    ASSERT_EQ(0u, registration_.exitCode) << registration_.output;
}

std::wstring HostOnApplication::HostLine(const std::wstring& args, const wchar_t* program)
{
    return L"\"" + BesideTestProgram(program) + L"\" " + args;
}

Finished HostOnApplication::Host(const std::wstring& args, DWORD timeoutMs, const wchar_t* program)
{
    return RunIn(work_, HostLine(args, program), timeoutMs);
}

std::wstring HostOnApplication::Script(const std::wstring& name, const std::string& text)
{
    const std::wstring path = File(name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The file was opened without sharing, so it must be closed before a host can read it.
    CloseHandle(file);
    return L"\"" + path + L"\"";
}

}  // namespace quorlin_test
