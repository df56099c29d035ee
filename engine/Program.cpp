#include "engine/Program.h"

#include <vector>

namespace quorlin_host {
namespace {

std::wstring Folder(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring SystemFolder(UINT (WINAPI* folder)(LPWSTR, UINT))
{
    wchar_t path[MAX_PATH] = {};
    const UINT length = folder(path, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// CreateProcess's own order for a program named without its folder.
std::wstring ProgramSearchPath()
{
    return Folder(OwnProgram()) + L";.;" + SystemFolder(GetSystemDirectoryW) + L";" +
           SystemFolder(GetWindowsDirectoryW) + L";" + EnvironmentValue(L"PATH");
}

std::wstring Found(const std::wstring& name)
{
    wchar_t found[MAX_PATH];
    const DWORD length = SearchPathW(ProgramSearchPath().c_str(), name.c_str(), L".exe", MAX_PATH, found, nullptr);
    return length && length < MAX_PATH ? std::wstring(found, length) : std::wstring();
}

// A job that ends its processes when its last handle closes.
HANDLE EndingJob()
{
    CHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job.IsValid() || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return nullptr;
    return job.Detach();
}

}  // namespace

std::wstring OwnProgram()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring EnvironmentValue(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    std::wstring value(size, L'\0');
    const DWORD length = size ? GetEnvironmentVariableW(name, &value[0], size) : 0;
    value.resize(length < size ? length : 0);
    return value;
}

std::wstring BitnessOf(const std::wstring& path)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid())
        return std::wstring();
    std::vector<char> head(4096);
    DWORD read = 0;
    const bool ok = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    if (!ok || read < sizeof(IMAGE_DOS_HEADER) || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<DWORD>(dos->e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) > read ||
        *reinterpret_cast<const DWORD*>(head.data() + dos->e_lfanew) != IMAGE_NT_SIGNATURE)
        return std::wstring();
    const auto* header = reinterpret_cast<const IMAGE_FILE_HEADER*>(head.data() + dos->e_lfanew + sizeof(DWORD));
    if (header->Machine == IMAGE_FILE_MACHINE_I386)
        return L"32-bit";
    if (header->Machine == IMAGE_FILE_MACHINE_AMD64)
        return L"64-bit";
    return std::wstring();
}

// Quoted, the program is what the quotes hold; bare, it is the first run of words that names a file,
// as CreateProcess tries them.
std::wstring ProgramOf(const std::wstring& line)
{
    if (!line.empty() && line[0] == L'"')
        return Found(line.substr(1, line.find(L'"', 1) - 1));
    for (size_t end = line.find_first_of(L" \t");; end = line.find_first_of(L" \t", end + 1)) {
        const std::wstring found = Found(line.substr(0, end));
        if (!found.empty() || end == std::wstring::npos)
            return found;
    }
}

bool StartProgram(const ProgramStart& start, PROCESS_INFORMATION* started)
{
    std::wstring line = start.line, desktop = start.desktop;
    const bool inherits = start.output || start.errors;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.empty() ? nullptr : &desktop[0];
    if (inherits) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = start.output;
        startup.hStdError = start.errors;
    }
    *started = PROCESS_INFORMATION();
    return CreateProcessW(start.program.empty() ? nullptr : start.program.c_str(), &line[0], nullptr, nullptr,
                          inherits, start.suspended ? CREATE_SUSPENDED : 0, nullptr,
                          start.folder.empty() ? nullptr : start.folder.c_str(), &startup, started) != FALSE;
}

// Started suspended, so that it is in the job before it can start a process of its own.
bool ChildProgram::Start(const std::wstring& program, std::wstring line, HANDLE output, HANDLE errors)
{
    job_.Attach(EndingJob());
    if (!job_.IsValid())
        return false;
    ProgramStart start;
    start.program = program;
    start.line = std::move(line);
    start.output = output;
    start.errors = errors;
    start.suspended = true;
    PROCESS_INFORMATION started;
    if (!StartProgram(start, &started))
        return false;
    process_.Attach(started.hProcess);
    const CHandle thread(started.hThread);
    // Windows 7 puts no process in a second job: a host that runs in a job of its own (as CI
    // systems start it) then starts its children unheld rather than not at all.
    if (!AssignProcessToJobObject(job_, process_))
        job_.Close();
    ResumeThread(thread);
    return true;
}

void ChildProgram::End(UINT code)
{
    if (!job_.IsValid() || !TerminateJobObject(job_, code))
        TerminateProcess(process_, code);
    WaitForSingleObject(process_, INFINITE);
}

}  // namespace quorlin_host
