#include "quorlin-host/Suite.h"

#include "engine/Clock.h"
#include "engine/Console.h"
#include "engine/Files.h"
#include "engine/Program.h"
#include "engine/Replay.h"
#include "quorlin-host/Junit.h"
#include "quorlin-host/Report.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <memory>

namespace quorlin_host {
namespace {

// A folder's *.txt files, in the order of their names.
std::vector<std::wstring> ScriptsIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.txt").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    const wchar_t separator = folder.find(L'/') != std::wstring::npos ? L'/' : L'\\';
    for (std::wstring& name : names)
        name = folder + separator + name;
    return names;
}

// One argument as the command line carries it to the child's CommandLineToArgvW: in quotes, with
// the backslashes before a quote doubled and the quote escaped.
std::wstring Argument(const std::wstring& value)
{
    std::wstring quoted = L"\"";
    size_t slashes = 0;
    for (wchar_t c : value) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        quoted += c;
    }
    quoted.append(slashes * 2, L'\\');
    return quoted + L"\"";
}

// A file of its own in the temporary folder, where a script's host writes what the suite reads back.
std::wstring TempFile(const wchar_t* prefix)
{
    wchar_t folder[MAX_PATH] = {}, path[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length && length < MAX_PATH && GetTempFileNameW(folder, prefix, 0, path))
        return path;
    const DWORD error = GetLastError();
    throw HostError(kExitSystem, L"cannot make a file for a script's output in the temporary folder " +
                                     std::wstring(folder) + L" (TMP or TEMP names it): " + ErrorText(error));
}

// What a script's run left: whether every step passed, its part of the JUnit report and of the page.
struct Told {
    bool passed;
    JunitPart junit;
    ScriptReport report;
};

// How often the suite looks at the script it waits for: its progress line, and whether its host
// still says anything.
const DWORD kProgressMs = 200;

// How long a script's host may say nothing beyond the step time limit, which bounds each step on an
// application (the host's own grid has no limit of its own, and takes the suite's): before its first
// step, for the application's start, its grid (15 s) and the agent's placing (twice 10 s); after it,
// for the agent's leaving and the application's closing (5 s each) and the files it writes.
const double kStartSilenceSeconds = 45;
const double kStepSilenceSeconds = 15;

// One script's replay, by a host process of its own; its output kept until its turn to be said.
class ScriptRun {
public:
    ScriptRun(const std::wstring& script, size_t place, const Options& options)
        : script_(script), place_(place), report_(options.report), output_(TempFile(L"qso")),
          junit_(options.junit.empty() ? L"" : TempFile(L"qsj")), stepSeconds_(StepTimeoutMs(options) / 1000)
    {
        line_ = L"\"" + OwnProgram() + L"\" replay " + Argument(script);
        if (options.keepGoing)
            line_ += L" --keep-going";
        if (options.trace)
            line_ += L" --trace";
        const std::wstring part = report_.empty() ? L"" : std::to_wstring(place);
        const struct {
            const wchar_t* name;
            std::wstring value;
        } values[] = {{L"--pictures", options.pictures}, {L"--launch", options.launch}, {L"--attach", options.attach},
                      {L"--grid", options.grid}, {L"--step-timeout", options.stepTimeout}, {L"--junit", junit_},
                      {L"--report", report_}, {L"--report-part", part}};
        for (const auto& value : values)
            if (!value.value.empty())
                line_ += L" " + std::wstring(value.name) + L" " + Argument(value.value);
    }
    ~ScriptRun()
    {
        if (reader_ != INVALID_HANDLE_VALUE)
            CloseHandle(reader_);
        DeleteFileW(output_.c_str());
        if (!junit_.empty())
            DeleteFileW(junit_.c_str());
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    void Start()
    {
        // A part an earlier run left would stand for this run's, should this one leave none.
        if (!report_.empty())
            DeleteFileW(PartPath().c_str());
        SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
        HANDLE output = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                    CREATE_ALWAYS, 0, nullptr);
        const bool started = output != INVALID_HANDLE_VALUE && host_.Start(L"", line_, output, output);
        const DWORD error = GetLastError();
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        if (!started)
            throw HostError(kExitSystem, L"cannot start a host for " + script_ + L": " + ErrorText(error));
        started_ = heard_ = Now();
        reader_ = CreateFileW(output_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    }

    // Waits for the run to end, showing on a terminal which of the total it is and the line it is at;
    // a host that says nothing for longer than it may is ended, with whatever it started.
    void Await(size_t number, size_t total)
    {
        const bool progress = total > 1 && OnTerminal();
        while (WaitForSingleObject(host_.Process(), kProgressMs) == WAIT_TIMEOUT) {
            const int line = LastLine();
            if (Now() - heard_ > SilenceSeconds()) {
                silent_ = true;
                host_.End(kExitTargetHung);
                return;
            }
            if (progress)
                ShowStatus(L"[" + std::to_wstring(number) + L"/" + std::to_wstring(total) + L"] " +
                           FileName(script_) + (line ? L", line " + std::to_wstring(line) : L""));
        }
    }

    // Says what the script's run said, and its tally line.
    Told Tell()
    {
        DWORD code = kExitSystem;
        GetExitCodeProcess(host_.Process(), &code);
        const double seconds = Now() - started_;
        std::wstring said = ReadOutput(output_);
        while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r'))
            said.pop_back();
        const size_t last = said.find_last_of(L'\n');
        const std::wstring tally = said.substr(last == std::wstring::npos ? 0 : last + 1);
        const bool counted = tally.find(L" passed, ") != std::wstring::npos;
        // The tally becomes the script's own line, and the reports of this run go into the suite's.
        const size_t shown = counted ? (last == std::wstring::npos ? 0 : last) : said.size();
        for (size_t start = 0; start < shown;) {
            const size_t end = std::min(said.find(L'\n', start), shown);
            std::wstring line = said.substr(start, end - start);
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            if (junit_.empty() || line != L"JUnit report: " + FullPath(junit_))
                Say(line);
            start = end + 1;
        }
        const std::wstring outcome = Outcome(counted ? tally : L"", code);
        Say(script_ + L": " + outcome);
        return Told{code == 0, JunitPart{script_, junit_.empty() ? L"" : ReadOutput(junit_), said},
                    PageReport(outcome, said, seconds)};
    }

private:
    // The line of the last step the run has said it ended, from what it wrote since it was last
    // asked; 0 before the first.
    int LastLine()
    {
        const size_t before = unread_.size();
        if (reader_ != INVALID_HANDLE_VALUE)
            ReadToEnd(reader_, &unread_);
        if (unread_.size() != before)
            heard_ = Now();
        for (size_t end = unread_.find('\n'); end != std::string::npos; end = unread_.find('\n')) {
            if (unread_.compare(0, 5, "line ") == 0)
                lastLine_ = std::atoi(unread_.c_str() + 5);
            unread_.erase(0, end + 1);
        }
        return lastLine_;
    }

    std::wstring PartPath() const { return report_ + L"\\" + ReportPartName(place_); }

    // The script's line: its tally, or why it has none.
    std::wstring Outcome(const std::wstring& tally, DWORD code) const
    {
        const std::wstring exit = L" (exit code " + std::to_wstring(code) + L")";
        if (silent_)
            return L"stopped answering: nothing came from its host in " +
                   std::to_wstring(static_cast<int>(SilenceSeconds())) + L" s" + exit;
        return tally.empty() ? L"did not run to its end" + exit : tally;
    }

    double SilenceSeconds() const { return stepSeconds_ + (lastLine_ ? kStepSilenceSeconds : kStartSilenceSeconds); }

    // The script's part of the page, as its host left it; one that left none did not run.
    ScriptReport PageReport(const std::wstring& outcome, const std::wstring& said, double seconds)
    {
        ScriptReport report;
        if (report_.empty())
            return report;
        const bool left = DecodeReport(ReadOutput(PartPath()), &report);
        DeleteFileW(PartPath().c_str());
        if (left)
            return report;
        report.script = script_;
        report.outcome = outcome;
        report.seconds = seconds;
        report.said = said;
        return report;
    }

    std::wstring script_;
    size_t place_;
    std::wstring report_, output_, junit_, line_;
    ChildProgram host_;
    HANDLE reader_ = INVALID_HANDLE_VALUE;
    double started_ = 0;
    double stepSeconds_;
    double heard_ = 0;  // when the run last wrote anything
    bool silent_ = false;
    std::string unread_;
    int lastLine_ = 0;
};

}  // namespace

bool IsSuite(const Options& options)
{
    return options.operands.size() > 1 || !options.jobs.empty() || !options.shard.empty() ||
           (options.operands.size() == 1 && IsFolder(options.operands[0]));
}

std::vector<std::wstring> SuiteScripts(const std::vector<std::wstring>& operands)
{
    std::vector<std::wstring> scripts;
    for (const std::wstring& operand : operands) {
        if (IsFolder(operand)) {
            const std::vector<std::wstring> inside = ScriptsIn(operand);
            if (inside.empty())
                throw HostError(kExitNoSteps, operand + L" holds no *.txt script: a replay of it would test nothing");
            scripts.insert(scripts.end(), inside.begin(), inside.end());
        } else if (GetFileAttributesW(operand.c_str()) == INVALID_FILE_ATTRIBUTES) {
            throw HostError(kExitBadInput, L"cannot read " + operand + L": no such file or folder");
        } else {
            scripts.push_back(operand);
        }
    }
    return scripts;
}

// FNV-1a of the script's file name, lower case: the same part on every machine for the same name.
unsigned ShardOf(const std::wstring& script, unsigned parts)
{
    unsigned hash = 2166136261u;
    for (wchar_t c : Lower(FileName(script))) {
        hash ^= static_cast<unsigned>(c);
        hash *= 16777619u;
    }
    return hash % parts + 1;
}

int ReplaySuite(const Options& options)
{
    std::vector<std::wstring> scripts = SuiteScripts(options.operands);
    unsigned part = 0, parts = 0;
    if (ShardOf(options, &part, &parts)) {
        scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                                     [&](const std::wstring& s) { return ShardOf(s, parts) != part; }),
                      scripts.end());
        if (scripts.empty()) {
            Say(L"shard " + options.shard + L": no script falls to this shard");
            return 0;
        }
    }
    if (!options.junit.empty())
        RequireWritableInFolder(options.junit);
    if (!options.pictures.empty())
        RequireFolder(options.pictures);
    if (!options.report.empty())
        RequireFolder(options.report);
    const double start = Now();
    std::vector<std::unique_ptr<ScriptRun>> runs;
    for (size_t k = 0; k < scripts.size(); ++k)
        runs.push_back(std::make_unique<ScriptRun>(scripts[k], k + 1, options));
    const size_t jobs = Jobs(options);
    std::vector<JunitPart> junit;
    std::vector<ScriptReport> page;
    size_t started = 0, passed = 0;
    // Up to jobs runs at once; each is told in its turn, while those after it go on.
    for (size_t told = 0; told < runs.size(); ++told) {
        for (; started < runs.size() && started < told + jobs; ++started)
            runs[started]->Start();
        runs[told]->Await(told + 1, runs.size());
        const Told run = runs[told]->Tell();
        passed += run.passed ? 1 : 0;
        junit.push_back(run.junit);
        page.push_back(run.report);
    }
    if (!options.junit.empty()) {
        WriteText(options.junit, JunitSuites(junit));
        Say(L"JUnit report: " + FullPath(options.junit));
    }
    if (!options.report.empty()) {
        const std::wstring index = options.report + L"\\index.html";
        WriteText(index, ReportPage(page, Now() - start));
        Say(L"report: " + FullPath(index));
    }
    Say(Counted(runs.size(), L"script") + L": " + std::to_wstring(passed) + L" passed, " +
        std::to_wstring(runs.size() - passed) + L" failed");
    return passed == runs.size() ? 0 : kExitStepFailed;
}

}  // namespace quorlin_host
