// A replay step on an application in another process: a one-step replay request through the
// runner's channel to its agent in the sample application, which the benchmark launches as the
// host's --launch does. Its floor is what the step can't do without there: the channel's own round
// trip (a ping, answered at once) and the same step replayed in this process on the host's own
// grid; beside it, that in-process step alone. The step puts a text in a cell: no real input, whose
// waits would be most of the figure.
#include "bench/Bench.h"
#include "engine/Console.h"
#include "engine/Replay.h"
#include "engine/Rig.h"
#include "platform/Utf8.h"
#include "quorlin-host/AgentLink.h"
#include "quorlin-host/OwnGrid.h"
#include "quorlin-host/Target.h"

#include <cstdio>

namespace bench {

namespace {

const char kName[] = "replay step, application in another process";
const wchar_t kScript[] = L"bench.txt";
const wchar_t kStep[] = L"SetCellData 2 2 \"x\"\n";
const wchar_t kSample[] = L"quorlin-sample.exe";
const DWORD kStepTimeoutMs = 30000;

// Both forms say each step's line; here nobody reads them.
void Unheard(bool, const std::wstring&) {}

bool Beside(const wchar_t* file)
{
    wchar_t path[MAX_PATH];
    BesideBenchmark(file, path);
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool Registered()
{
    wchar_t clsid[40];
    StringFromGUID2(CLSID_Quorlin, clsid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    HKEY server = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
        return false;
    RegCloseKey(server);
    return true;
}

// Why the row can't run in this prefix, or nothing: the host and its agent create the server
// through the registry, and the agent's application lies beside the benchmark.
std::string Missing()
{
    if (!Registered())
        return "Quorlin.dll is not registered in this prefix (tools/run.sh registers it in BUILD/wineprefix)";
    if (!Beside(kSample) || !Beside(L"quorlin-agent.dll"))
        return "quorlin-sample.exe or quorlin-agent.dll is not beside the benchmark";
    return std::string();
}

class ApplicationStep {
public:
    ApplicationStep()
        : target_(quorlin_host::TargetChoice{kSample, L"", L""}),
          link_(target_, kStepTimeoutMs),
          request_({L"replay", kScript, kStep, L"0", L"", L"bench", L""})
    {
    }

    // The step passed there, as the agent reported it.
    bool Passes()
    {
        bool passed = false;
        link_.Request(request_,
                      [&](const quorlin_host::Message& m) { passed = m.Kind() == L"result" && m.At(1) == L"1"; });
        return passed;
    }
    void Replay()
    {
        link_.Request(request_, [](const quorlin_host::Message&) {});
    }
    void Ping()
    {
        link_.Request(ping_, [](const quorlin_host::Message&) {});
    }

private:
    quorlin_host::Target target_;
    quorlin_host::AgentLink link_;
    quorlin_host::Message request_;
    quorlin_host::Message ping_{{L"ping"}};
};

// What this thread's windows were sent meanwhile: the grid's repaint after its text changed.
void DispatchPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The same one-step script replayed here as the agent replays it: parsed, then run; and then the
// grid repaints, as the application's does once the request is over, before it takes the next
// (measured: the repaint is most of a step that puts a text in a cell).
class OwnStep {
public:
    bool Passes()
    {
        const std::vector<quorlin_host::Line> steps = quorlin_host::ParseScript(kScript, kStep);
        const bool passed = quorlin_host::AllPassed(quorlin_host::RunSteps(rig_, kScript, steps), steps.size());
        DispatchPending();
        return passed;
    }
    void Replay()
    {
        const std::vector<quorlin_host::Line> steps = quorlin_host::ParseScript(kScript, kStep);
        quorlin_host::RunSteps(rig_, kScript, steps);
        DispatchPending();
    }

private:
    quorlin_host::Rig rig_{quorlin_host::StartingGrid()};
};

void MeasureStep(Bench& bench)
{
    ApplicationStep there;
    OwnStep here;
    if (!there.Passes() || !here.Passes()) {
        bench.applicationNote = std::string(kName) + ": the step failed; not measured";
        return;
    }
    auto onApplication = [&] { there.Replay(); };
    auto floor = [&] {
        there.Ping();
        here.Replay();
    };
    auto inProcess = [&] { here.Replay(); };
    Row row = Measure(kName, ApplicationIterations(bench.options), bench.options.rounds, onApplication, floor,
                      &inProcess);
    row.ownCounted = false;
    bench.applicationRows.push_back(row);
}

} // namespace

void AddApplicationRows(Bench& bench)
{
    if (!bench.options.Wanted(kName))
        return;
    const std::string missing = Missing();
    if (!missing.empty()) {
        bench.applicationNote = std::string(kName) + ": skipped: " + missing;
        return;
    }
    quorlin_host::SendLinesTo(Unheard);
    try {
        MeasureStep(bench);
    } catch (const quorlin_host::HostError& e) {
        bench.applicationNote = std::string(kName) + ": not measured: " + ToUtf8(e.message);
    }
    quorlin_host::SendLinesTo(nullptr);
}

} // namespace bench
