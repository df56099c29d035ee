#pragma once
// Where a run happens (Stage): on the host's own grid, with Quorlin's object in the host's process,
// or on an application's grid, with Quorlin's object in the application, reached through the
// agent there. Replay, record, state and picture read the same either way; a run on an application
// may also be cut short by the application (Fault).
#include "channel/Channel.h"
#include "engine/Console.h"
#include "engine/Record.h"
#include "engine/Replay.h"
#include "quorlin-host/Target.h"

#include <memory>
#include <string>
#include <vector>

namespace quorlin_host {

struct StageChoice {
    TargetChoice target;    // none launched or attached: the host's own grid
    DWORD stepTimeoutMs = 30000;
    std::wstring listen;    // the server's trace: "print", "note" (for a report only) or none
};

class Stage {
public:
    virtual ~Stage() = default;
    virtual std::vector<StepResult> Replay(const std::wstring& file, const std::wstring& content,
                                           const std::vector<Line>& steps, const ReplayChoices& choices) = 0;
    virtual Recording Record(const std::wstring& userName, const std::wstring& content,
                             const std::vector<Line>& user) = 0;
    virtual Snapshot State() = 0;
    virtual SIZE Picture(const std::wstring& path) = 0;
    // What cut the last replay short, as the error the run ends with; exit code 0 when nothing did.
    virtual HostError Fault() const { return HostError(0, std::wstring()); }
};

bool OnApplication(const StageChoice& choice);
// What the agent in an application is asked to do: replay a script, or record a user.
Message ReplayRequest(const std::wstring& file, const std::wstring& content, const ReplayChoices& choices,
                      const std::wstring& listen);
Message RecordRequest(const std::wstring& userName, const std::wstring& content, const std::wstring& listen);
// Throws HostError(kExitBadInput), naming the file, when the request is more than the channel to an
// application takes in one message: called before anything starts. The host's own grid takes a
// script of any size.
void RequireSendable(const StageChoice& choice, const std::wstring& file, const Message& request);
// Throws HostError when the grid can't be shown, the application can't be tested or the server
// can't be created.
std::unique_ptr<Stage> MakeStage(const StageChoice& choice);

}  // namespace quorlin_host
