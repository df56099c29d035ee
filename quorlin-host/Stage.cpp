#include "quorlin-host/Stage.h"

#include "engine/Console.h"
#include "engine/Files.h"
#include "engine/GridState.h"
#include "engine/Picture.h"
#include "engine/Rig.h"
#include "quorlin-host/AgentLink.h"
#include "quorlin-host/ConsoleStop.h"
#include "quorlin-host/OwnGrid.h"

namespace quorlin_host {
namespace {

class OwnStage : public Stage {
public:
    std::vector<StepResult> Replay(const std::wstring& file, const std::wstring&, const std::vector<Line>& steps,
                                   const ReplayChoices& choices) override
    {
        return RunSteps(rig_, file, steps, choices);
    }
    Recording Record(const std::wstring& userName, const std::wstring&, const std::vector<Line>& user) override
    {
        return RecordUser(rig_, userName, user);
    }
    Snapshot State() override { return ReadState(rig_.Grid().Automation()); }
    SIZE Picture(const std::wstring& path) override { return WritePicture(rig_.Grid().Window(), path); }

private:
    Rig rig_{StartingGrid()};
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
        stateKnown_ = false;
        try {
            agent_.Request(ReplayRequest(file, content, choices, listen_),
                           [&](const Message& m) { Take(m, steps, results); });
        } catch (const HostError& e) {
            if (e.exitCode != kExitTargetEnded && e.exitCode != kExitTargetHung)
                throw;
            fault_ = e;
            if (results.size() < steps.size())
                results.push_back(FailedStep(file, steps[results.size()], e.message));
        }
        return results;
    }

    Recording Record(const std::wstring& userName, const std::wstring& content, const std::vector<Line>&) override
    {
        Recording recording{std::wstring(), 0};
        stateKnown_ = false;
        agent_.Request(RecordRequest(userName, content, listen_), [&](const Message& m) {
            if (m.Kind() == L"recording")
                recording = Recording{m.At(0), static_cast<size_t>(_wtoi(m.At(1).c_str()))};
        });
        return recording;
    }

    // The grid read stands until the next request changes it.
    Snapshot State() override
    {
        if (!stateKnown_)
            state_ = ReadState();
        stateKnown_ = true;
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
        if (m.Kind() == L"result" && index < steps.size())
            results.push_back(StepResult{&steps[index], m.At(1) == L"1", _wtof(m.At(2).c_str()), m.At(3), m.At(4)});
    }
    // The outline, then each slice of texts a request of its own: the application's own messages
    // run between two, and each answer restarts the step time limit.
    Snapshot ReadState()
    {
        Outline outline;
        agent_.Request(Message({L"state"}), [&](const Message& m) { Expect(OutlineFrom(m, &outline)); });
        return GatherTexts(outline, [this](const Slice& slice, Snapshot* state) {
            Slice next;
            agent_.Request(SliceMessage(slice), [&](const Message& m) { Expect(SliceFrom(m, &next, state)); });
            return next;
        });
    }
    static void Expect(bool understood)
    {
        if (!understood)
            throw HostError(kExitSystem,
                            L"the agent answered a read of the grid with a message the runner does not know");
    }

    // First made, last gone: a Ctrl-C at any time in the stage's life ends it through its teardown.
    ConsoleStop stop_;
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

Message ReplayRequest(const std::wstring& file, const std::wstring& content, const ReplayChoices& choices,
                      const std::wstring& listen)
{
    const std::wstring pictures = choices.pictures.empty() ? std::wstring() : FullPath(choices.pictures);
    return Message({L"replay", file, content, Flag(choices.keepGoing), pictures, choices.scriptName, listen});
}

Message RecordRequest(const std::wstring& userName, const std::wstring& content, const std::wstring& listen)
{
    return Message({L"record", userName, content, listen});
}

void RequireSendable(const StageChoice& choice, const std::wstring& file, const Message& request)
{
    if (OnApplication(choice) && !Fits(request))
        throw HostError(kExitBadInput, file + L" is too large to send to the application: it " +
                                           OverLimit(EncodedBytes(request)));
}

std::unique_ptr<Stage> MakeStage(const StageChoice& choice)
{
    if (OnApplication(choice))
        return std::make_unique<ApplicationStage>(choice);
    return std::make_unique<OwnStage>();
}

}  // namespace quorlin_host
