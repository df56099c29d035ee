#include "support/RunProgram.h"

#include "engine/Process.h"
#include "engine/Program.h"
#include "platform/Handle.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <sstream>

namespace quorlin_test {

// The programs a test starts (the system's regsvr32 and cscript among them) run under the heap
// checks too. Wine prints a program's heap errors on the standard error it inherits, this program's,
// not into the output captured here: they reach the test's verdict without being passed on.

Running::Running(const std::wstring& folder, std::wstring commandLine)
{
    wchar_t temp[MAX_PATH], outputPath[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    GetTempFileNameW(temp, L"qrp", 0, outputPath);
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    outputPath_ = outputPath;
    output_ = CreateFileW(outputPath, GENERIC_READ | GENERIC_WRITE, sharing, &inherited, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (output_ == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no output file";
        return;
    }
    quorlin_host::ProgramStart start;
    start.line = std::move(commandLine);
    start.folder = folder;
    start.output = start.errors = output_;
    PROCESS_INFORMATION process;
    if (!quorlin_host::StartProgram(start, &process)) {
        ADD_FAILURE() << "cannot start: " << GetLastError();
        return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

Running::~Running()
{
    if (process_) {
        TerminateProcess(process_, ~0u);
        CloseHandle(process_);
    }
    if (output_ != INVALID_HANDLE_VALUE)
        CloseHandle(output_);
}

Finished Running::Finish(DWORD timeoutMs)
{
    Finished finished = {~0u, ""};
    if (!process_)
        return finished;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "still running after " << timeoutMs << " ms";
        TerminateProcess(process_, ~0u);
        // TerminateProcess returns before the process has ended; this wait lets it end before its
        // exit code and output are read.
        WaitForSingleObject(process_, 5000);
    }
    GetExitCodeProcess(process_, &finished.exitCode);
    CloseHandle(process_);
    process_ = nullptr;
    char buffer[4096];
    DWORD read = 0;
    // The inherited handle shares one file position with this one, so the child's writes have left
    // it at their end.
    SetFilePointer(output_, 0, nullptr, FILE_BEGIN);
    while (ReadFile(output_, buffer, sizeof(buffer), &read, nullptr) && read)
        finished.output.append(buffer, read);
    return finished;
}

// Read through a handle of its own, which leaves the program's place in the file alone.
std::string FileBytes(const std::wstring& path)
{
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (file.IsValid() && ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
        text.append(buffer, read);
    return text;
}

std::string Running::OutputSoFar() const
{
    return FileBytes(outputPath_);
}

bool Running::AwaitOutput(const std::string& text, DWORD timeoutMs) const
{
    const DWORD start = GetTickCount();
    while (OutputSoFar().find(text) == std::string::npos) {
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps. The wait is
        // both the 100 ms pause between looks and the check for an ended process; the last look
        // catches text written just before the end.
        if (GetTickCount() - start >= timeoutMs || WaitForSingleObject(process_, 100) != WAIT_TIMEOUT)
            return OutputSoFar().find(text) != std::string::npos;
    }
    return true;
}

std::vector<DWORD> StartedBy(DWORD parent, const wchar_t* program)
{
    std::vector<DWORD> found;
    for (const quorlin_host::RunningProcess& process : quorlin_host::Processes())
        if (process.parent == parent && _wcsicmp(process.program.c_str(), program) == 0)
            found.push_back(process.id);
    return found;
}

void Freeze(DWORD process)
{
    CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process)
            continue;
        const CHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (thread.IsValid())
            SuspendThread(thread);
    }
}

// Runs a command line in a folder and waits for it to end.
Finished RunIn(const std::wstring& folder, std::wstring commandLine, DWORD timeoutMs)
{
    return Running(folder, std::move(commandLine)).Finish(timeoutMs);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find_last_not_of("\r ") + 1));
    return lines;
}

std::wstring WriteTempFile(const wchar_t* name, const std::string& text)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + name;
    CHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return path;
}

} // namespace quorlin_test
