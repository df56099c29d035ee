#include "demo/Stage.h"

#include "demo/AgentLink.h"
#include "demo/Console.h"
#include "demo/ConsoleStop.h"
#include "demo/Files.h"
#include "demo/Picture.h"
#include "demo/Session.h"

namespace quorlin_host {
namespace {

class OwnStage : public Stage {
public:
    std::vector<StepResult> Replay(const std::wstring& file, const std::wstring&, const std::vector<Line>& steps,
                                   const ReplayChoices& choices) override
    {
        return RunSteps(session_, file, steps, choices);
    }
    Recording Record(const std::wstring& userName, const std::wstring&, const std::vector<Line>& user) override
    {
        return RecordUser(session_, userName, user);
    }
    Snapshot State() override { return session_.Grid().State(); }
    SIZE Picture(const std::wstring& path) override { return WritePicture(session_.Grid().Window(), path); }

private:
    // Building the session shows the grid and creates the server, so MakeStage can throw a
    // HostError for this stage.
    Session session_;
};

std::wstring Flag(bool set)
{
    return set ? L"1" : L"0";
}

class ApplicationStage : public Stage {
public:
    explicit ApplicationStage(const StageChoice& choice)
        : target_(choice.target), agent_(target_, choice.stepTimeoutMs, stop_.Event()), listen_(choice.listen)
    {
    }

    std::vector<StepResult> Replay(const std::wstring& file, const std::wstring& content,
                                   const std::vector<Line>& steps, const ReplayChoices& choices) override
    {
        std::vector<StepResult> results;
        // Cleared before the request, so that if it breaks off, State asks again rather than
        // returning the grid as it was earlier.
        stateKnown_ = false;
        // A relative path would depend on the current folder of whoever receives it. An empty one
        // stays empty.
        const std::wstring pictures = choices.pictures.empty() ? std::wstring() : FullPath(choices.pictures);
        const Message request({L"replay", file, content, Flag(choices.keepGoing), pictures, choices.scriptName, listen_});
        try {
            agent_.Request(request, [&](const Message& m) { Take(m, steps, results); });
        } catch (const HostError& e) {
            // Other errors go on to the caller, and the results gathered so far are lost with
            // them.
            if (e.exitCode != kExitTargetEnded && e.exitCode != kExitTargetHung)
                throw;
            fault_ = e;
            // With a result for each finished step, in order, their number is the index of the
            // step under way: with 5 steps and 2 results, steps[2] is marked failed and the last
            // two get no entry.
            if (results.size() < steps.size())
                results.push_back(FailedStep(file, steps[results.size()], e.message));
        }
        return results;
    }

    Recording Record(const std::wstring& userName, const std::wstring& content, const std::vector<Line>&) override
    {
        Recording recording{std::wstring(), 0};
        stateKnown_ = false;
        agent_.Request(Message({L"record", userName, content, listen_}), [&](const Message& m) {
            if (m.Kind() == L"recording")
                recording = Recording{m.At(0), static_cast<size_t>(_wtoi(m.At(1).c_str()))};
            else
                TakeState(m);
        });
        return recording;
    }

    Snapshot State() override
    {
        if (!stateKnown_)
            agent_.Request(Message({L"state"}), [&](const Message& m) { TakeState(m); });
        return state_;
    }

    SIZE Picture(const std::wstring& path) override
    {
        SIZE size = {0, 0};
        agent_.Request(Message({L"picture", FullPath(path)}), [&](const Message& m) {
            size = SIZE{_wtoi(m.At(0).c_str()), _wtoi(m.At(1).c_str())};
        });
        return size;
    }

    HostError Fault() const override { return fault_; }

private:
    void Take(const Message& m, const std::vector<Line>& steps, std::vector<StepResult>& results)
    {
        const size_t index = static_cast<size_t>(_wtoi(m.At(0).c_str()));
        // The result points into steps, so the caller must keep that vector alive and unchanged
        // while it uses the results. A negative index becomes huge as a size_t and fails the
        // bound.
        if (m.Kind() == L"result" && index < steps.size())
            results.push_back(StepResult{&steps[index], m.At(1) == L"1", _wtof(m.At(2).c_str()), m.At(3), m.At(4)});
        else
            TakeState(m);
    }
    // The state a request ends with stands until the next request changes the grid.
    void TakeState(const Message& m)
    {
        stateKnown_ = SnapshotFrom(m, &state_);
    }

    // First made, last gone: a Ctrl-C at any time in the stage's life ends it through its teardown.
    ConsoleStop stop_;
    // agent_ is built from target_, so target_ has to stay declared above it.
    Target target_;
    AgentLink agent_;
    std::wstring listen_;
    Snapshot state_;
    bool stateKnown_ = false;
    HostError fault_{0, std::wstring()};
};

}  // namespace

bool OnApplication(const StageChoice& choice)
{
    return !choice.target.launch.empty() || !choice.target.attach.empty();
}

std::unique_ptr<Stage> MakeStage(const StageChoice& choice)
{
    if (OnApplication(choice))
        return std::make_unique<ApplicationStage>(choice);
    return std::make_unique<OwnStage>();
}

}  // namespace quorlin_host
