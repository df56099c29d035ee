#pragma once
// Where a run happens (Stage): on the host's own grid, with Quorlin's object in the host's process,
// or on an application's grid, with Quorlin's object in the application, reached through the
// agent there. Replay, record, state and picture read the same either way; a run on an application
// may also be cut short by the application (Fault).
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
// Throws HostError when the grid can't be shown, the application can't be tested or the server
// can't be created.
std::unique_ptr<Stage> MakeStage(const StageChoice& choice);

}  // namespace quorlin_host
