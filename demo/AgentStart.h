#pragma once
// What the runner writes into the application's memory to start its agent there: the agent's own
// path first, so that the block's address is also the argument LoadLibraryW takes, then the
// channel's name, the runner's process (the only server the agent talks to), the runner's step time
// limit (which bounds the agent's every write to it too), and the thread and window of the grid it
// serves. Both sides are built for the same bitness.
#include <windows.h>

namespace quorlin_host {

struct AgentStart {
    wchar_t agentPath[MAX_PATH];
    wchar_t pipeName[64];
    DWORD runnerProcess;
    DWORD stepTimeoutMs;
    DWORD gridThread;
    unsigned long long gridWindow;
};

// The agent's entry point, run as a thread of the application: "AgentMain".
const char kAgentEntry[] = "AgentMain";
const wchar_t kAgentFile[] = L"quorlin-agent.dll";

}  // namespace quorlin_host
