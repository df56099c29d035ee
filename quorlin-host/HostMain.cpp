// quorlin-host: the reference test-automation host and test runner. On its own simulated Formula 1
// grid, or on the grid of an application under test (launched or attached to, with its agent placed
// there), it has the server created through COM by its ProgID and serves it as host, and then
// replays test scripts, records a scripted user's real input, or does both in a row and compares the
// grids.
// Dispatch reads the command line and runs Replay, Record or Demo, or answers with Usage.
#include "engine/Clock.h"
#include "engine/Console.h"
#include "engine/Files.h"
#include "engine/Picture.h"
#include "engine/Program.h"
#include "engine/Record.h"
#include "engine/Registration.h"
#include "engine/Replay.h"
#include "engine/Rig.h"
#include "engine/Trace.h"
#include "platform/ComError.h"
#include "platform/ComModule.h"
#include "platform/Utf8.h"
#include "quorlin-host/Desktop.h"
#include "quorlin-host/Junit.h"
#include "quorlin-host/Options.h"
#include "quorlin-host/Report.h"
#include "quorlin-host/Stage.h"
#include "quorlin-host/Suite.h"
#include "quorlin-host/Target.h"
#include "QuorlinVersion.h"

#include <objbase.h>

#define QUORLIN_WIDEN2(text) L##text
#define QUORLIN_WIDEN(text) QUORLIN_WIDEN2(text)
#define QUORLIN_HOST_VERSION QUORLIN_WIDEN(QUORLIN_VERSION_TEXT)

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// The host's own COM objects (its host object and services) lock this module while they live.
CComModule _Module;

namespace quorlin_host {
namespace {

typedef std::tuple<int, int, int> Cell;  // sheet, row, column

StageChoice StageOf(const Options& options)
{
    StageChoice choice;
    choice.target = TargetChoice{options.launch, options.attach, options.grid};
    choice.stepTimeoutMs = StepTimeoutMs(options);
    choice.listen = options.trace ? L"print" : options.junit.empty() && options.report.empty() ? L"" : L"note";
    return choice;
}

// The replay's choices; with a report and no --pictures, the pictures of failed steps go to the
// report's folder under the names its page gives them.
ReplayChoices ChoicesOf(const Options& options, const std::wstring& file)
{
    ReplayChoices choices{options.keepGoing, options.pictures, BaseName(file), {}};
    if (choices.pictures.empty() && !options.report.empty()) {
        choices.pictures = options.report;
        choices.scriptName = ReportStem(ReportPlace(options));
    }
    return choices;
}

// The pictures an earlier run left under this script's names, which would stand for this run's
// should it take none.
void ClearReportPictures(const Options& options, const std::vector<Line>& steps)
{
    const size_t place = ReportPlace(options);
    DeleteFileW((options.report + L"\\" + FinalPictureName(place)).c_str());
    for (const Line& step : steps)
        DeleteFileW((options.report + L"\\" + StepPictureName(place, step.number)).c_str());
}

// The pictures a replay wrote to --pictures, copied to the report's names.
void CopyStepPictures(const Options& options, const ReplayChoices& choices, const std::vector<StepResult>& results)
{
    for (const StepResult& result : results) {
        if (result.passed)
            continue;
        const int line = result.step->number;
        const std::wstring copy = options.report + L"\\" + StepPictureName(ReportPlace(options), line);
        CopyFileW(PicturePath(choices, line).c_str(), copy.c_str(), FALSE);
    }
}

void FinalPicture(Stage& stage, const std::wstring& path)
{
    TakePicture([&] { stage.Picture(path); });
}

// The report of one script's replay: its page, or, for a suite's script, its part of the suite's page.
void WriteReport(const Options& options, Stage& stage, const std::wstring& file, const std::vector<Line>& steps,
                 const std::vector<StepResult>& results, const ReplayChoices& choices, double start)
{
    const size_t place = ReportPlace(options);
    if (choices.pictures != options.report)
        CopyStepPictures(options, choices, results);
    if (!stage.Fault().exitCode)
        FinalPicture(stage, options.report + L"\\" + FinalPictureName(place));
    ScriptReport report = ReportOf(file, steps, results, options.report, place);
    report.seconds = Now() - start;
    if (!options.reportPart.empty()) {
        WriteText(options.report + L"\\" + ReportPartName(place), EncodeReport(report));
        return;
    }
    const std::wstring page = options.report + L"\\index.html";
    WriteText(page, ReportPage({report}, report.seconds));
    Say(L"report: " + FullPath(page));
}

// What a replay of one script needs before its first step: the script read, the files it writes
// checked, and the grid it runs on.
struct Prepared {
    std::wstring content;
    std::vector<Line> steps;
    ReplayChoices choices;
    std::unique_ptr<Stage> stage;
};

Prepared Prepare(const Options& options)
{
    const std::wstring& file = options.operands[0];
    const StageChoice stage = StageOf(options);
    Prepared run;
    run.content = ReadText(file);
    run.choices = ChoicesOf(options, file);
    RequireSendable(stage, file, ReplayRequest(file, run.content, run.choices, stage.listen));
    run.steps = ParseScript(file, run.content);
    if (run.steps.empty())
        throw HostError(kExitNoSteps, file + L" holds no step: a replay of it would test nothing");
    if (!options.junit.empty()) {
        RequireApart(options.junit, file);
        RequireWritableInFolder(options.junit);
    }
    if (!options.pictures.empty())
        RequireFolder(options.pictures);
    if (!options.report.empty()) {
        RequireFolder(options.report);
        ClearReportPictures(options, run.steps);
    }
    run.stage = MakeStage(stage);
    return run;
}

// A replay that can't begin still leaves its page, which says why, for whoever opens it where the
// run's CI keeps it; a page that can't be written leaves the refusal as it was. A suite's script
// leaves nothing: the suite's page shows what its host said.
void ReportRefusal(const Options& options, const HostError& refusal, double start)
{
    if (options.report.empty() || !options.reportPart.empty())
        return;
    ScriptReport report;
    report.script = options.operands[0];
    report.outcome = L"did not run (exit code " + std::to_wstring(refusal.exitCode) + L")";
    report.seconds = Now() - start;
    report.said = L"quorlin-host: " + refusal.message;
    const std::wstring page = options.report + L"\\index.html";
    try {
        RequireFolder(options.report);
        WriteText(page, ReportPage({report}, report.seconds));
        Say(L"report: " + FullPath(page));
    } catch (const HostError&) {
    }
}

int Replay(const Options& options)
{
    if (IsSuite(options))
        return ReplaySuite(options);
    const double start = Now();
    const std::wstring& file = options.operands[0];
    Prepared run;
    try {
        run = Prepare(options);
    } catch (const HostError& refusal) {
        ReportRefusal(options, refusal, start);
        throw;
    }
    const std::vector<Line>& steps = run.steps;
    const std::vector<StepResult> results = run.stage->Replay(file, run.content, steps, run.choices);
    const HostError fault = run.stage->Fault();
    if (!fault.exitCode)
        Say(L"grid: " + StateText(run.stage->State()));
    if (!options.junit.empty()) {
        WriteText(options.junit, JunitReport(file, steps, results));
        Say(L"JUnit report: " + FullPath(options.junit));
    }
    if (!options.report.empty())
        WriteReport(options, *run.stage, file, steps, results, run.choices, start);
    Say(Tally(results, steps.size()));
    if (fault.exitCode)
        throw fault;
    return AllPassed(results, steps.size()) ? 0 : kExitStepFailed;
}

struct User {
    std::wstring name, content;
    std::vector<Line> lines;
};

User UserOf(const std::wstring& userFile)
{
    if (userFile.empty())
        return User{kBuiltInUserName, kBuiltInUser, BuiltInUser()};
    User user{userFile, ReadText(userFile), {}};
    user.lines = ParseUser(userFile, user.content);
    return user;
}

int Record(const Options& options)
{
    const std::wstring& file = options.operands[0];
    const User user = UserOf(options.user);
    const StageChoice choice = StageOf(options);
    RequireSendable(choice, user.name, RecordRequest(user.name, user.content, choice.listen));
    RequireApart(file, options.user);
    RequireWritable(file);
    const std::unique_ptr<Stage> stage = MakeStage(choice);
    const Recording recording = stage->Record(user.name, user.content, user.lines);
    WriteText(file, recording.script);
    Say(L"grid: " + StateText(stage->State()));
    Say(L"recorded " + Counted(recording.steps, L"step") + L" from " + Counted(user.lines.size(), L"user action") +
        L" to " + FullPath(file));
    return 0;
}

std::wstring TextAt(const Snapshot& state, const Cell& cell)
{
    const auto found = state.texts.find(cell);
    return found == state.texts.end() ? std::wstring() : found->second;
}

// The first thing that tells the two grids apart, in the order a reader checks them; empty when equal.
std::wstring FirstDifference(const Snapshot& recorded, const Snapshot& replayed)
{
    if (recorded.sheet != replayed.sheet)
        return L"sheet: recorded " + std::to_wstring(recorded.sheet) + L", replayed " +
               std::to_wstring(replayed.sheet);
    if (recorded.row != replayed.row || recorded.col != replayed.col)
        return L"active cell: recorded " + Point(recorded.row, recorded.col) + L", replayed " +
               Point(replayed.row, replayed.col);
    std::set<Cell> cells;
    for (const auto* state : {&recorded, &replayed})
        for (const auto& text : state->texts)
            cells.insert(text.first);
    for (const Cell& cell : cells) {
        const std::wstring before = TextAt(recorded, cell), after = TextAt(replayed, cell);
        if (before != after)
            return L"sheet " + std::to_wstring(std::get<0>(cell)) + L" cell " +
                   Point(std::get<1>(cell), std::get<2>(cell)) + L": recorded " + Quoted(before) + L", replayed " +
                   Quoted(after);
    }
    return std::wstring();
}

std::wstring ScriptBeside(const std::wstring& picture)
{
    const size_t dot = picture.find_last_of(L'.');
    const size_t folder = picture.find_last_of(L"\\/");
    const bool extension = dot != std::wstring::npos && (folder == std::wstring::npos || dot > folder);
    return (extension ? picture.substr(0, dot) : picture) + L".txt";
}

struct DemoRecording {
    Snapshot grid;
    size_t steps;
};

// The built-in user on a grid of its own, which is gone when this returns.
DemoRecording RecordForDemo(const StageChoice& choice, const User& user, const std::wstring& script)
{
    Say(L"demo: recording the built-in user (" + std::to_wstring(user.lines.size()) + L" actions) on " +
        (OnApplication(choice) ? L"the application" : L"a grid"));
    const std::unique_ptr<Stage> stage = MakeStage(choice);
    const Recording recording = stage->Record(user.name, user.content, user.lines);
    WriteText(script, recording.script);
    return DemoRecording{stage->State(), recording.steps};
}

std::wstring SizeText(SIZE size)
{
    return std::to_wstring(size.cx) + L" x " + std::to_wstring(size.cy) + L" pixels";
}

// Records the built-in user on one grid, replays the recording as written on a fresh grid in the
// same starting state, compares the two, and pictures the replayed one.
int Demo(const Options& options)
{
    const std::wstring picture = options.operands.empty() ? L"quorlin-demo.png" : options.operands[0];
    const StageChoice choice = StageOf(options);
    const std::wstring scriptName = ScriptBeside(picture);
    const User user = UserOf(std::wstring());
    RequireWritable(scriptName);
    RequireWritable(picture);
    const std::wstring script = FullPath(scriptName);
    const DemoRecording recorded = RecordForDemo(choice, user, script);
    Say(L"demo: replaying " + script + L" on " + (OnApplication(choice) ? L"a fresh start of the application" : L"a fresh grid"));
    const std::wstring content = ReadText(script);
    const std::vector<Line> steps = ParseScript(script, content);
    const std::unique_ptr<Stage> stage = MakeStage(choice);
    const std::vector<StepResult> results = stage->Replay(script, content, steps, ReplayChoices());
    if (stage->Fault().exitCode)
        throw stage->Fault();
    const bool passed = AllPassed(results, steps.size());
    const Snapshot replayed = stage->State();
    const SIZE size = stage->Picture(picture);
    const std::wstring difference = FirstDifference(recorded.grid, replayed);
    Say(L"demo: " + Counted(user.lines.size(), L"user action") + L", " + Counted(recorded.steps, L"step") +
        L" recorded to " + script);
    Say(L"demo: " + (passed ? Counted(steps.size(), L"step") + L" replayed" : std::wstring(L"the replay stopped")));
    Say(difference.empty() ? L"demo: the grids are equal: " + StateText(replayed)
                           : L"demo: the grids differ: " + difference);
    Say(L"demo: picture of the replayed grid: " + FullPath(picture) + L" (" + SizeText(size) + L")");
    return passed && difference.empty() ? 0 : kExitStepFailed;
}

int Help()
{
    Say(kUsage);
    return 0;
}

int Version()
{
    Say(L"quorlin-host " QUORLIN_HOST_VERSION L" (" + HostBitness() + L")");
    Say(RegisteredDllText());
    return RegistrationProblem().empty() ? 0 : kExitSystem;
}

int Dispatch(const Options& options)
{
    const std::wstring& command = options.command;
    if (command == L"help")
        return Help();
    if (command == L"version")
        return Version();
    if (command == L"replay")
        return Replay(options);
    if (command == L"record")
        return Record(options);
    return Demo(options);
}

// COM for the thread, and the host's module, while one lives.
class ComScope {
public:
    ComScope()
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr))
            throw HostError(kExitSystem, L"CoInitializeEx failed: " + HrText(hr));
        const HRESULT init = _Module.Init(nullptr, GetModuleHandleW(nullptr));
        if (FAILED(init)) {
            CoUninitialize();
            throw HostError(kExitSystem, L"the module did not start: " + HrText(init));
        }
    }
    ~ComScope()
    {
        _Module.Term();
        CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// The command line after the program's own name, as it was given.
std::wstring Arguments()
{
    const wchar_t* line = GetCommandLineW();
    const bool quoted = *line == L'"';
    for (++line; *line && (quoted ? *line != L'"' : *line != L' ' && *line != L'\t'); ++line) {
    }
    if (quoted && *line)
        ++line;
    return line;
}

// Set for the host a run is handed to, which hands it to no other: a setting that names the wrong
// host must not start hosts without end.
const wchar_t kHandedOverBy[] = L"QUORLIN_HANDED_OVER_BY";

// Why the program the setting names can't take the run; empty when it can.
std::wstring UnfitHost(const std::wstring& other)
{
    if (GetFileAttributesW(other.c_str()) == INVALID_FILE_ATTRIBUTES)
        return L"there is no such file";
    if (SameFile(other, OwnProgram()))
        return L"it is this very host";
    const std::wstring bitness = BitnessOf(other);
    if (bitness == HostBitness())
        return L"it is a " + bitness + L" program, as this host is";
    if (bitness.empty())
        return L"it is no " + OtherHostBitness() + L" program";
    return std::wstring();
}

// The host of the other bitness that the setting names, once it is known to be one.
std::wstring OtherHostFor(const OtherBitness& refusal)
{
    const std::wstring other = OtherHost();
    if (other.empty())
        throw refusal;
    const std::wstring giver = EnvironmentValue(kHandedOverBy);
    if (!giver.empty())
        throw HostError(kExitTarget, refusal.message + L"; but this host was handed the run by " + giver +
                                         L", and a host hands a run on once at most");
    const std::wstring unfit = UnfitHost(other);
    if (!unfit.empty())
        throw HostError(kExitTarget, L"cannot hand the run to " + other + L" (" + OtherHostSetting() + L"): " + unfit +
                                         L"; " + OtherHostSetting() + L" must name the " + OtherHostBitness() +
                                         L" quorlin-host.exe");
    return other;
}

// The run again, by the host of the application's bitness, whose output and exit code are this
// run's; the application's file told its bitness before it was started, so that only that host
// starts it. That host takes as long as its run, which bounds its own steps, and it ends with this
// one, which its job makes sure of when this host is ended from outside.
int HandOver(const OtherBitness& refusal)
{
    const std::wstring other = OtherHostFor(refusal);
    Say(L"host: handing the run to " + other);
    SetEnvironmentVariableW(kHandedOverBy, OwnProgram().c_str());
    ChildProgram host;
    if (!host.Start(other, L"\"" + other + L"\"" + Arguments(), GetStdHandle(STD_OUTPUT_HANDLE),
                    GetStdHandle(STD_ERROR_HANDLE)))
        throw HostError(kExitTarget, L"cannot start " + other + L" (" + std::wstring(OtherHostSetting()) + L"): " +
                                         ErrorText(GetLastError()));
    WaitForSingleObject(host.Process(), INFINITE);
    DWORD code = kExitSystem;
    GetExitCodeProcess(host.Process(), &code);
    return static_cast<int>(code);
}

int DispatchHandingOver(const Options& options)
{
    try {
        return Dispatch(options);
    } catch (const OtherBitness& refusal) {
        return HandOver(refusal);
    }
}

bool ShowsAGrid(const Options& options)
{
    return options.command != L"help" && options.command != L"version";
}

int Run(std::vector<std::wstring> args)
{
    try {
        const Options options = ParseOptions(args);
        // Before COM, whose apartment makes a window on the thread's desktop. An application that
        // runs already is on the desktop the host starts on, and one the host starts shows on its own.
        if (ShowsAGrid(options) && options.attach.empty())
            EnterDesktopOfOwn();
        const ComScope com;
        std::unique_ptr<quorlin_host::DebugOutputListener> trace;
        if (options.trace || !options.junit.empty() || !options.report.empty())
            trace = TraceListener(options.trace);
        return DispatchHandingOver(options);
    } catch (const HostError& e) {
        Complain(L"quorlin-host: " + e.message);
        return e.exitCode;
    } catch (const CAtlException& e) {
        Complain(L"quorlin-host: " + HrText(e.m_hr));
        return kExitSystem;
    } catch (const std::exception& e) {
        std::wstring what;
        FromUtf8(e.what(), &what);
        Complain(L"quorlin-host: " + what);
        return kExitSystem;
    }
}

}  // namespace
}  // namespace quorlin_host

int wmain(int argc, wchar_t** argv)
{
    using namespace quorlin_host;
    SetConsoleOutputCP(CP_UTF8);
    return Run(std::vector<std::wstring>(argv + 1, argv + argc));
}
