#pragma once
// Ctrl-C, Ctrl-Break and the console's closing while a run on an application lives: in place of the
// process ending at once, with its agent still in the application, the event is set, the agent
// stops the request it runs, and the run ends through its own teardown, which takes the agent out
// of the application and closes one the run started. The console's closing waits for that
// teardown. Once set, the event stays set for the rest of the process: every later stage stops too.
// Without one, such an event ends the host as it always does.
#include <windows.h>

namespace quorlin_host {

class ConsoleStop {
public:
    ConsoleStop();
    ~ConsoleStop();
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    HANDLE Event() const;
};

}  // namespace quorlin_host
