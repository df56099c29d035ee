#pragma once
// What the runner and its agent in the application under test agree on. The start block is what
// the runner writes into the application's memory to start its agent there: the agent's own path
// first, so that the block's address is also the argument LoadLibraryW takes, then the channel's
// name, the runner's process (the only server the agent talks to, and whose end ends the agent's
// work), the runner's step time limit (which bounds the agent's every write to it too), the
// runner's stop event in that process (set when the run is called off; 0 for none), and the thread
// and window of the grid it serves. Both sides are built for the same bitness; the agent frees the
// block once it has its copy.
#include <windows.h>

#include <string>

namespace quorlin_host {

struct AgentStart {
    wchar_t agentPath[MAX_PATH];
    wchar_t pipeName[64];
    DWORD runnerProcess;
    DWORD stepTimeoutMs;
    DWORD gridThread;
    unsigned long long gridWindow;
    unsigned long long runnerStop;
};

// The agent's entry point, run as a thread of the application: "AgentMain".
const char kAgentEntry[] = "AgentMain";
const wchar_t kAgentFile[] = L"quorlin-agent.dll";
// The agent's window on the application's GUI thread, and the message that makes it there.
const wchar_t kAgentWindowClass[] = L"QuorlinAgent";
const wchar_t kAgentWakeMessage[] = L"QuorlinAgentWake";

// A semaphore of one count, made by the runner for the thread that loads the agent: the agent
// takes it as it loads, or the runner takes it when it gives up waiting for that thread, so that
// an agent loaded after the runner gave up refuses to load.
inline std::wstring AgentClaimName(DWORD process, DWORD loaderThread)
{
    return L"Local\\quorlin-agent-claim-" + std::to_wstring(process) + L"-" + std::to_wstring(loaderThread);
}

}  // namespace quorlin_host
