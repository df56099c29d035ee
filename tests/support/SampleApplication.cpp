#include "support/SampleApplication.h"

#include "engine/Program.h"
#include "sim/SimGrid.h"
#include "support/TestPaths.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>

namespace quorlin_test {
namespace {

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// The file names of a process's modules, lower case, read from outside it.
std::vector<std::wstring> ModulesOf(DWORD process)
{
    std::vector<std::wstring> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        names.push_back(Lower(entry.szModule));
    CloseHandle(snapshot);
    return names;
}

struct GridSearch {
    DWORD process;
    std::vector<HWND> grids;
};

BOOL CALLBACK TakeGrid(HWND child, LPARAM search)
{
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (std::wstring(name) == quorlin_sim::kGridWindowClass)
        reinterpret_cast<GridSearch*>(search)->grids.push_back(child);
    return TRUE;
}

BOOL CALLBACK SearchTop(HWND top, LPARAM search)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    if (owner == reinterpret_cast<GridSearch*>(search)->process)
        EnumChildWindows(top, TakeGrid, search);
    return TRUE;
}

}  // namespace

std::vector<HWND> GridsOf(DWORD process)
{
    GridSearch search{process, {}};
    EnumWindows(SearchTop, reinterpret_cast<LPARAM>(&search));
    return search.grids;
}

bool Holds(DWORD process, const wchar_t* module)
{
    const std::vector<std::wstring> modules = ModulesOf(process);
    return std::find(modules.begin(), modules.end(), Lower(module)) != modules.end();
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
    while (GridsOf(id_).empty() && GetTickCount() - begun < 15000)
        Sleep(50);
    EXPECT_FALSE(GridsOf(id_).empty()) << "the sample application showed no grid";
}

Application::~Application()
{
    if (!process_)
        return;
    if (Running())
        for (HWND grid : GridsOf(id_))
            PostMessageW(GetAncestor(grid, GA_ROOT), WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 5000) == WAIT_TIMEOUT)
        TerminateProcess(process_, 1);
    CloseHandle(thread_);
    CloseHandle(process_);
}

bool Application::Answers() const
{
    const std::vector<HWND> grids = GridsOf(id_);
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

void Application::ExpectUnchanged() const
{
    ASSERT_TRUE(Running()) << "the application ended";
    EXPECT_TRUE(Answers()) << "the application does not answer";
    EXPECT_TRUE(AwaitAgentGone()) << "the agent stayed in the application";
    EXPECT_FALSE(Holds(id_, L"quorlin.dll")) << "Quorlin.dll stayed in the application";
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
    work_ = std::wstring(temp) + L"quorlin-target-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(work_.c_str(), nullptr);
    registration_ = RunIn(BesideTestProgram(L""), L"regsvr32 /s Quorlin.dll", 60000);
}

void HostOnApplication::SetUp()
{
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
    CloseHandle(file);
    return L"\"" + path + L"\"";
}

}  // namespace quorlin_test
