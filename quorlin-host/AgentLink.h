#pragma once
// The runner's end of the channel to its agent in the application under test: it makes the pipe,
// places the agent in the application (a thread of the runner's making there loads it and runs
// its entry point), admits that process alone as the pipe's client, and then sends requests and
// takes what comes back: the lines the host says there, which it says here in the same order, the
// results, and the end of each request. Nothing coming back within the step time limit, a frame
// of a request not taken within it, or the application ending, ends the request with its own exit
// code; the agent bounds its writes to the runner by the same limit. At the end, and after a start
// that failed, the agent is told to leave and the runner waits for it to be gone; a start that
// failed leaves nothing of the runner's in the application.
#include "channel/Channel.h"
#include "platform/Handle.h"
#include "quorlin-host/Target.h"

#include <functional>
#include <memory>

namespace quorlin_host {

// The runner's end of a channel: local only, one instance, open to the runner's own user alone.
// Throws HostError when it can't be made.
HANDLE MakePipe(const std::wstring& name);
// Waits for the pipe's first client, until givesUp (when given) is signalled or at most 10 s, and
// answers whether it is the process client; any other is disconnected.
bool AdmitOnly(HANDLE pipe, DWORD client, HANDLE givesUp);

class AgentLink {
public:
    // Throws HostError when the agent can't be placed or does not answer. stop, when given, is an
    // event of the runner's that calls the run off: the agent stops the request it runs once it is set.
    AgentLink(Target& target, DWORD stepTimeoutMs, HANDLE stop = nullptr);
    ~AgentLink();
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    // Sends the request, says what the agent says, hands every other message to take, and returns
    // at its end. Throws HostError: the agent's own, or kExitTargetEnded / kExitTargetHung.
    void Request(const Message& request, const std::function<void(const Message&)>& take);
    // The request alone, each of its frames taken within the step time limit; throws as Request.
    void Send(const Message& request);
    // The same for what comes back without a request sent: the answer to a message sent raw.
    void Await(const std::function<void(const Message&)>& take);
    // For a test of the channel: sends what it is given, as it is given.
    bool SendRaw(const void* bytes, DWORD size);
    const std::wstring& PipeName() const { return pipeName_; }

private:
    void Place();
    bool AwaitLoader(HANDLE loader, HANDLE claim) const;
    void Admit();
    void Leave() noexcept;
    Received Take(Message* message);
    HostError AgentError(const Message& message) const;
    HostError Ended() const;
    HostError Stopped(const std::wstring& what);

    Target& target_;
    DWORD stepTimeoutMs_;
    HANDLE stop_;
    std::wstring pipeName_;
    std::unique_ptr<Channel> channel_;
    CHandle agentThread_;
    bool hung_ = false;
};

}  // namespace quorlin_host
