#include "quorlin-host/Target.h"

#include "engine/Console.h"
#include "engine/Files.h"
#include "engine/Process.h"
#include "engine/Program.h"
#include "engine/Registration.h"
#include "sim/SimGrid.h"


#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace quorlin_host {
namespace {

const DWORD kLaunchTimeoutMs = 15000;
const DWORD kCloseTimeoutMs = 5000;

std::wstring TextOf(HWND window)
{
    wchar_t text[512] = {};
    // Never sent: a window of a hung application would hold the runner up.
    InternalGetWindowText(window, text, 512);
    return text;
}

std::wstring ProgramName(DWORD process)
{
    for (const RunningProcess& running : Processes())
        if (running.id == process)
            return running.program;
    return L"process " + std::to_wstring(process);
}

bool AllDigits(const std::wstring& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return std::iswdigit(c); });
}

bool HexDigits(const std::wstring& text)
{
    return text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X') &&
           std::all_of(text.begin() + 2, text.end(), [](wchar_t c) { return std::iswxdigit(c); });
}

DWORD ProcessTitled(const std::wstring& title)
{
    std::vector<DWORD> owners;
    for (HWND window : TopLevelWindows()) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (TextOf(window) == title && std::find(owners.begin(), owners.end(), owner) == owners.end())
            owners.push_back(owner);
    }
    if (owners.empty())
        throw HostError(kExitTarget, L"no window is titled \"" + title + L"\": the application is not running here");
    if (owners.size() > 1)
        throw HostError(kExitTarget, std::to_wstring(owners.size()) + L" processes have a window titled \"" + title +
                                         L"\": attach by process id");
    return owners[0];
}

// The desktop the host's thread is on, where the application must show for real input to reach it.
std::wstring ThreadDesktopName()
{
    wchar_t name[256] = {};
    DWORD needed = 0;
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, name, sizeof(name), &needed);
    return name;
}

bool IsWow(HANDLE process)
{
    BOOL wow = FALSE;
    return IsWow64Process(process, &wow) && wow;
}

// The program, named as a run names it, is not of this host's bitness.
OtherBitness OtherBitnessOf(const std::wstring& name)
{
    const std::wstring other = OtherHostBitness();
    return OtherBitness(kExitTarget, name + L" is a " + other + L" program and this host is " + HostBitness() +
                                         L": test it with the " + other + L" quorlin-host.exe, which places the " +
                                         other + L" Quorlin.dll in it, or name that host in " + OtherHostSetting() +
                                         L" and this one hands the run to it");
}

BOOL CALLBACK CloseTopLevel(HWND window, LPARAM process)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process) && IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

std::vector<HWND> GridsOf(DWORD process)
{
    std::vector<HWND> grids;
    for (HWND window : WindowsOf(process))
        if (ClassOf(window) == quorlin_sim::kGridWindowClass)
            grids.push_back(window);
    return grids;
}

Target::Target(const TargetChoice& choice)
{
    try {
        if (!choice.launch.empty())
            Launch(choice.launch);
        else
            Attach(choice.attach);
        RequireOwnBitness();
        // Said once the run stays here: an application of the other bitness is the other host's to name.
        if (!launched_)
            Say(L"host: attached to " + name_);
        Lock();
        AwaitGrid(choice.grid);
    } catch (...) {
        Release();
        throw;
    }
}

Target::~Target()
{
    Release();
}

void Target::Release() noexcept
{
    if (lock_)
        CloseHandle(lock_);
    lock_ = nullptr;
    // One refused before its grid was found is ended at once: it was started for nothing.
    if (launched_ && !grid_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_, 1);
    if (launched_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        EnumWindows(CloseTopLevel, static_cast<LPARAM>(id_));
        if (WaitForSingleObject(process_, kCloseTimeoutMs) == WAIT_TIMEOUT) {
            Complain(L"host: " + name_ + L" did not close within 5 s of being asked; it is ended");
            TerminateProcess(process_, 1);
        }
    }
    if (process_)
        CloseHandle(process_);
    process_ = nullptr;
}

std::wstring Target::ExitText() const
{
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code) || code == STILL_ACTIVE)
        return L"still running";
    if (code < 0x10000)
        return L"exit code " + std::to_wstring(code);
    wchar_t status[16];
    std::swprintf(status, 16, L"0x%08lX", static_cast<unsigned long>(code));
    return L"exit code " + std::wstring(status);
}

std::wstring Target::EndedText() const
{
    return L"the application ended during the run (" + ExitText() + L")";
}

// The program as CreateProcess takes it from the line (a quoted first word, or the first word),
// named apart from its arguments, so that a user sees which file was not found.
std::wstring LaunchedName(const std::wstring& command)
{
    const size_t end = command[0] == L'"' ? command.find(L'"', 1) + 1 : command.find_first_of(L" \t");
    const size_t rest = end == 0 || end == std::wstring::npos ? std::wstring::npos : command.find_first_not_of(L" \t", end);
    if (rest == std::wstring::npos)
        return command;
    return command.substr(0, end) + L" (with the arguments " + command.substr(rest) + L")";
}

// A process id in decimal or, after 0x, in hexadecimal as some tools show it; else a window's title.
DWORD ProcessOf(const std::wstring& who)
{
    if (AllDigits(who))
        return static_cast<DWORD>(std::wcstoul(who.c_str(), nullptr, 10));
    if (HexDigits(who))
        return static_cast<DWORD>(std::wcstoul(who.c_str() + 2, nullptr, 16));
    return ProcessTitled(who);
}

void Target::Launch(const std::wstring& command)
{
    RequireOwnBitness(ProgramOf(command));
    ProgramStart start;
    start.line = command;
    start.desktop = ThreadDesktopName();
    PROCESS_INFORMATION started;
    if (!StartProgram(start, &started))
        throw HostError(kExitTarget, L"cannot start " + LaunchedName(command) + L": " + ErrorText(GetLastError()));
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
    launched_ = true;
    name_ = ProgramName(id_) + L" (process " + std::to_wstring(id_) + L")";
    Say(L"host: started " + name_);
}

void Target::Attach(const std::wstring& who)
{
    id_ = ProcessOf(who);
    process_ = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                               PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                           FALSE, id_);
    // The system answers an id that no process has as a bad parameter.
    if (!process_ && GetLastError() == ERROR_INVALID_PARAMETER)
        throw HostError(kExitTarget, L"no process has the id " + std::to_wstring(id_));
    if (!process_)
        throw HostError(kExitTarget, L"cannot open process " + std::to_wstring(id_) + L": " +
                                         ErrorText(GetLastError()));
    name_ = ProgramName(id_) + L" (process " + std::to_wstring(id_) + L")";
}

const wchar_t* OtherHostSetting()
{
    return sizeof(void*) == 8 ? L"QUORLIN_HOST32" : L"QUORLIN_HOST64";
}

std::wstring OtherHost()
{
    return EnvironmentValue(OtherHostSetting());
}

std::wstring OtherHostBitness()
{
    return sizeof(void*) == 8 ? L"32-bit" : L"64-bit";
}

void Target::RequireOwnBitness() const
{
    if (IsWow(process_) != IsWow(GetCurrentProcess()))
        throw OtherBitnessOf(name_);
}

// Told by the program's file before it starts, so that a run handed to the other host starts it once;
// a file that tells nothing is left to the process's own test once it runs.
void Target::RequireOwnBitness(const std::wstring& program)
{
    if (BitnessOf(program) == OtherHostBitness())
        throw OtherBitnessOf(FileName(program));
}

void Target::Lock()
{
    const std::wstring name = L"Local\\quorlin-driven-" + std::to_wstring(id_);
    lock_ = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (lock_ && error != ERROR_ALREADY_EXISTS)
        return;
    throw HostError(kExitTarget, name_ + L" is driven by another quorlin-host already: one runner at a time");
}

void Target::AwaitGrid(const std::wstring& named)
{
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> grids = GridsOf(id_);
        if (!named.empty())
            grids.erase(std::remove_if(grids.begin(), grids.end(), [&](HWND g) { return TextOf(g) != named; }),
                        grids.end());
        if (grids.size() == 1) {
            grid_ = grids[0];
            return;
        }
        if (grids.size() > 1) {
            std::vector<std::wstring> texts;
            for (HWND grid : grids)
                texts.push_back(TextOf(grid));
            std::sort(texts.begin(), texts.end());
            std::wstring names;
            for (const std::wstring& text : texts)
                names += (names.empty() ? L"\"" : L", \"") + text + L"\"";
            throw HostError(kExitTarget, name_ + L" holds " + std::to_wstring(grids.size()) + L" grids (" + names +
                                             L"): name one with --grid");
        }
        const bool waiting = launched_ && GetTickCount() - start < kLaunchTimeoutMs;
        if (!waiting || WaitForSingleObject(process_, 50) != WAIT_TIMEOUT) {
            if (WaitForSingleObject(process_, 0) != WAIT_TIMEOUT)
                throw HostError(kExitTarget, name_ + L" ended (" + ExitText() + L") before its grid showed");
            throw HostError(kExitTarget, name_ + L" shows no grid" +
                                             (named.empty() ? std::wstring() : L" named \"" + named + L"\"") +
                                             (launched_ ? L" within 15 s" : L""));
        }
    }
}

}  // namespace quorlin_host
