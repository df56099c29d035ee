#include "quorlin-host/AgentLink.h"

#include "channel/AgentStart.h"
#include "engine/Console.h"
#include "engine/Process.h"
#include "engine/Program.h"


#include <cwchar>
#include <vector>

namespace quorlin_host {
namespace {

const DWORD kPlaceTimeoutMs = 10000;
const DWORD kLeaveTimeoutMs = 5000;
const DWORD kPipeBuffer = 64 * 1024;

// Access for the runner's own user alone.
class OwnerOnly {
public:
    OwnerOnly()
    {
        HANDLE token = nullptr;
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            throw HostError(kExitSystem, L"cannot read the runner's own user: " + ErrorText(GetLastError()));
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const BOOL read = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        if (!read || !InitializeAcl(reinterpret_cast<ACL*>(acl_.data()), static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_.data()), ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_.data()), FALSE))
            throw HostError(kExitSystem, L"cannot limit the channel to the runner's user: " + ErrorText(GetLastError()));
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
    }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    std::vector<BYTE> user_, acl_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
};

std::wstring AgentPath()
{
    std::wstring folder = OwnProgram();
    folder.erase(folder.find_last_of(L'\\') + 1);
    const std::wstring agent = folder + kAgentFile;
    if (GetFileAttributesW(agent.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw HostError(kExitSystem, L"the agent " + agent + L" is missing: it ships beside quorlin-host.exe");
    return agent;
}

// Where a module of the runner's bitness is loaded in another process.
BYTE* ModuleBase(DWORD process, const std::wstring& path)
{
    for (const LoadedModule& module : ModulesOf(process))
        if (_wcsicmp(module.path.c_str(), path.c_str()) == 0)
            return module.base;
    return nullptr;
}

// Memory of the runner's in the application, freed on every way out unless handed on.
class RemoteBlock {
public:
    RemoteBlock(HANDLE process, SIZE_T size)
        : process_(process), address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
    {
    }
    ~RemoteBlock()
    {
        if (address_)
            VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    void* Address() const { return address_; }
    void Release() { address_ = nullptr; }

private:
    HANDLE process_;
    void* address_;
};

// The entry point's offset in the agent, read from the runner's own load of it.
ULONG_PTR EntryOffset(const std::wstring& path)
{
    HMODULE agent = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    FARPROC entry = agent ? GetProcAddress(agent, kAgentEntry) : nullptr;
    const ULONG_PTR offset = entry ? reinterpret_cast<ULONG_PTR>(entry) - reinterpret_cast<ULONG_PTR>(agent) : 0;
    if (agent)
        FreeLibrary(agent);
    if (!offset)
        throw HostError(kExitSystem, L"the agent " + path + L" has no entry point");
    return offset;
}

}  // namespace

HANDLE MakePipe(const std::wstring& name)
{
    OwnerOnly access;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kPipeBuffer, kPipeBuffer, 0, access.Attributes());
    if (pipe == INVALID_HANDLE_VALUE)
        throw HostError(kExitSystem, L"cannot make the channel to the agent: " + ErrorText(GetLastError()));
    return pipe;
}

bool AdmitOnly(HANDLE pipe, DWORD client, HANDLE givesUp)
{
    OVERLAPPED io = {};
    const CHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    io.hEvent = connected;
    DWORD error = ConnectNamedPipe(pipe, &io) ? ERROR_PIPE_CONNECTED : GetLastError();
    if (error == ERROR_IO_PENDING) {
        const HANDLE handles[] = {io.hEvent, givesUp};
        const DWORD woke = WaitForMultipleObjects(givesUp ? 2 : 1, handles, FALSE, kPlaceTimeoutMs);
        DWORD unused = 0;
        if (woke != WAIT_OBJECT_0)
            CancelIo(pipe);
        error = GetOverlappedResult(pipe, &io, &unused, woke != WAIT_OBJECT_0) ? ERROR_PIPE_CONNECTED : GetLastError();
    }
    ULONG connects = 0;
    if (error == ERROR_PIPE_CONNECTED && GetNamedPipeClientProcessId(pipe, &connects) && connects == client)
        return true;
    DisconnectNamedPipe(pipe);
    return false;
}

AgentLink::AgentLink(Target& target, DWORD stepTimeoutMs, HANDLE stop)
    : target_(target), stepTimeoutMs_(stepTimeoutMs), stop_(stop)
{
    pipeName_ = RandomPipeName();
    if (pipeName_.empty())
        throw HostError(kExitSystem, L"cannot draw a name for the channel to the agent");
    channel_ = std::make_unique<Channel>(MakePipe(pipeName_), stepTimeoutMs);
    try {
        Place();
        Admit();
        Request(Message({L"hello"}), [](const Message&) {});
    } catch (...) {
        Leave();
        throw;
    }
}

AgentLink::~AgentLink()
{
    Leave();
}

// Tells the agent to leave, and waits for it to be gone: on every way out of the link.
void AgentLink::Leave() noexcept
{
    if (channel_) {
        channel_->Send(Message({L"bye"}));
        channel_->Close();
    }
    if (!agentThread_.IsValid())
        return;
    const HANDLE handles[] = {agentThread_, target_.Process()};
    if (!hung_ && WaitForMultipleObjects(2, handles, FALSE, kLeaveTimeoutMs) == WAIT_TIMEOUT) {
        try {
            Complain(L"host: the agent did not leave " + target_.Name() + L" within 5 s");
        } catch (...) {
        }
    }
    agentThread_.Close();
}

// A thread of the runner's making loads the agent in the application, and a second runs its entry
// point there, which connects back. The start block is the agent's to free from then on.
void AgentLink::Place()
{
    AgentStart start = {};
    const std::wstring path = AgentPath();
    wcsncpy(start.agentPath, path.c_str(), MAX_PATH - 1);
    wcsncpy(start.pipeName, pipeName_.c_str(), 63);
    start.runnerProcess = GetCurrentProcessId();
    start.stepTimeoutMs = stepTimeoutMs_;
    start.gridThread = target_.GridThread();
    start.gridWindow = reinterpret_cast<ULONG_PTR>(target_.Grid());
    start.runnerStop = reinterpret_cast<ULONG_PTR>(stop_);
    const ULONG_PTR entryOffset = EntryOffset(path);
    const HANDLE process = target_.Process();
    RemoteBlock block(process, sizeof(start));
    if (!block.Address() || !WriteProcessMemory(process, block.Address(), &start, sizeof(start), nullptr))
        throw HostError(kExitTarget, L"cannot write into " + target_.Name() + L": " + ErrorText(GetLastError()));
    auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    DWORD loaderId = 0;
    const CHandle loader(CreateRemoteThread(process, nullptr, 0, load, block.Address(), CREATE_SUSPENDED, &loaderId));
    if (!loader.IsValid())
        throw HostError(kExitTarget, L"cannot start a thread in " + target_.Name() + L": " + ErrorText(GetLastError()));
    // Without its claim the agent refuses to load; the loader still runs, and ends.
    const CHandle claim(CreateSemaphoreW(nullptr, 1, 1, AgentClaimName(target_.Id(), loaderId).c_str()));
    ResumeThread(loader);
    if (!AwaitLoader(loader, claim)) {
        // The loader may still read the block: it stays in the application.
        block.Release();
        throw HostError(kExitTarget, L"the agent did not load in " + target_.Name());
    }
    BYTE* base = ModuleBase(target_.Id(), path);
    if (!base)
        throw HostError(kExitTarget, L"the agent did not load in " + target_.Name());
    auto entry = reinterpret_cast<LPTHREAD_START_ROUTINE>(base + entryOffset);
    agentThread_.Attach(CreateRemoteThread(process, nullptr, 0, entry, block.Address(), 0, nullptr));
    if (!agentThread_.IsValid())
        throw HostError(kExitTarget, L"cannot start the agent in " + target_.Name() + L": " +
                                         ErrorText(GetLastError()));
    block.Release();
}

// True once the loader thread has ended. False when the application ended, or when the runner
// gives up on the loader, having first taken the agent's claim so that an agent it loads later
// refuses to stay. An agent that took its claim is loading: it is given the time again.
bool AgentLink::AwaitLoader(HANDLE loader, HANDLE claim) const
{
    const HANDLE handles[] = {loader, target_.Process()};
    DWORD waited = WaitForMultipleObjects(2, handles, FALSE, kPlaceTimeoutMs);
    if (waited == WAIT_TIMEOUT && claim && WaitForSingleObject(claim, 0) == WAIT_TIMEOUT)
        waited = WaitForMultipleObjects(2, handles, FALSE, kPlaceTimeoutMs);
    return waited == WAIT_OBJECT_0;
}

// The application's agent, and nothing else, as the pipe's one client.
void AgentLink::Admit()
{
    if (!AdmitOnly(channel_->Pipe(), target_.Id(), agentThread_)) {
        channel_->Close();
        throw HostError(kExitTarget, L"the agent in " + target_.Name() + L" did not connect");
    }
}

// The agent's error; an application that is closing is given the moment it takes to end, so that
// the run names its end.
HostError AgentLink::AgentError(const Message& message) const
{
    const int code = _wtoi(message.At(0).c_str());
    if (code == kExitTargetEnded && WaitForSingleObject(target_.Process(), kLeaveTimeoutMs) == WAIT_OBJECT_0)
        return Ended();
    return HostError(code, message.At(1));
}

Received AgentLink::Take(Message* message)
{
    const Received got = channel_->Receive(message, stepTimeoutMs_, target_.Process());
    if (got != Received::Signalled)
        return got;
    // What the agent said before the end is still in the pipe.
    return channel_->Receive(message, 0);
}

// The channel is gone: the application ended, or, while it runs on, its agent left the run.
HostError AgentLink::Ended() const
{
    if (WaitForSingleObject(target_.Process(), 0) == WAIT_TIMEOUT)
        return HostError(kExitTargetEnded, L"the agent in " + target_.Name() + L" left the run (the application runs on)");
    return HostError(kExitTargetEnded, target_.EndedText());
}

HostError AgentLink::Stopped(const std::wstring& what)
{
    hung_ = true;
    return HostError(kExitTargetHung, L"the application stopped answering: " + what + L" in " +
                                          std::to_wstring(stepTimeoutMs_ / 1000) + L" s");
}

void AgentLink::Send(const Message& request)
{
    switch (channel_->Send(request)) {
    case Sent::Done:
        return;
    case Sent::TooLarge:
        throw HostError(kExitBadInput, L"the request " + request.Kind() + L" " + OverLimit(EncodedBytes(request)));
    case Sent::TimedOut:
        throw Stopped(L"it took nothing more of the request");
    case Sent::Gone:
        throw Ended();
    }
}

void AgentLink::Request(const Message& request, const std::function<void(const Message&)>& take)
{
    Send(request);
    Await(take);
}

void AgentLink::Await(const std::function<void(const Message&)>& take)
{
    for (;;) {
        Message message;
        const Received got = Take(&message);
        if (got == Received::TimedOut)
            throw Stopped(L"nothing came from it");
        if (got == Received::TooLarge || got == Received::Malformed)
            throw HostError(kExitSystem, got == Received::TooLarge ? L"the agent sent a message over the channel's limit"
                                                                   : L"the agent sent a malformed message");
        if (got != Received::Message) {
            WaitForSingleObject(target_.Process(), kLeaveTimeoutMs);
            throw Ended();
        }
        const std::wstring& kind = message.Kind();
        if (kind == L"say")
            Say(message.At(0));
        else if (kind == L"complain")
            Complain(message.At(0));
        else if (kind == L"end")
            return;
        else if (kind == L"error")
            throw AgentError(message);
        else
            take(message);
    }
}

bool AgentLink::SendRaw(const void* bytes, DWORD size)
{
    return channel_->SendBytes(bytes, size) == Sent::Done;
}

}  // namespace quorlin_host
