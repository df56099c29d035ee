// The agent: the host's small DLL that the runner places in the application under test, so that
// Quorlin's object lives where the grid lives. Its parts and why:
// - It arrives by a thread the runner starts in the application (LoadLibraryW, then AgentMain); that
//   thread connects to the runner's pipe and serves it, and at the end unloads the agent with
//   FreeLibraryAndExitThread, so that nothing of the host stays behind. It leaves on every way out,
//   a throw included, once nothing of it runs on the application's GUI thread; only a GUI thread that
//   stops inside the agent's code keeps it there, until that thread moves on. An agent loaded after
//   its runner gave up waiting for the load refuses to load (DllMain).
// - Quorlin's object, the host object it talks to and the grid's automation object all live on the
//   application's GUI thread, in its apartment: the agent reaches that thread once through a
//   WH_GETMESSAGE hook of its own, makes a message-only window there and removes the hook. Every
//   request then runs in that window's procedure, posted, never sent, so that no request runs
//   inside an input-synchronous call, and every COM call of a step or of a recorded message is a
//   direct call within that apartment: the grid is read while the recorder decides, with no call
//   crossing processes or apartments inside a message the grid is waiting for.
// - While recording, the grid's messages reach ProcessMessage on that same thread, from hooks of
//   that thread, before the grid's window procedure; the recorded steps and every line the host
//   says go back to the runner as messages on the pipe, from that thread alone.
// - A request's work stops as soon as nobody wants it: the runner's process ended, or the runner
//   set its stop event (a Ctrl-C there), or a message could not reach it. No further step or user
//   action plays then, and input that is waiting stops waiting.
// - The server's trace is heard from Quorlin.dll's own calls, on the GUI thread, during the request
//   that asked for it (quorlin-agent/TraceTap.h).
// - No thread of the application waits on the pipe: what goes to the runner is queued, and the
//   agent's own thread writes it, within the runner's step time limit for each frame.
#include "channel/AgentStart.h"
#include "channel/Channel.h"
#include "engine/Console.h"
#include "engine/GridState.h"
#include "engine/Picture.h"
#include "engine/Record.h"
#include "engine/Replay.h"
#include "engine/Rig.h"
#include "platform/ComError.h"
#include "platform/ComModule.h"
#include "platform/Handle.h"
#include "platform/ScopeExit.h"
#include "platform/Utf8.h"
#include "quorlin-agent/TargetGrid.h"
#include "quorlin-agent/TraceTap.h"

#include <atomic>
#include <deque>
#include <memory>

// The host's COM objects lock this module while they live.
CComModule _Module;

namespace quorlin_host {
namespace {

const UINT kRun = WM_APP + 1;   // lParam: the request, a Message*
const UINT kStop = WM_APP + 2;
const DWORD kWakeTimeoutMs = 10000;

HMODULE g_module = nullptr;
bool g_attached = false;
LONG g_serving = 0;
HWND g_window = nullptr;
HANDLE g_ready = nullptr;
HANDLE g_done = nullptr;
UINT g_wake = 0;
HWND g_grid = nullptr;
// Made on the GUI thread at the runner's first request, and gone before the agent is.
std::unique_ptr<Rig> g_rig;
bool g_comStarted = false;

// What the agent says to its runner, from the GUI thread's requests: that thread only adds to the
// queue, and the channel thread writes it out, so that no thread of the application waits on the pipe. Once a
// write fails, or takes longer than the runner's step time limit, the runner is gone, and the queue
// takes nothing more. A thread that finds the queue full waits a moment at the most for the channel
// thread to take a message: the GUI thread keeps the runner's pace while the runner keeps up, and
// the queue stays small, while a runner that stops reading costs each message that moment alone.
const size_t kQueued = 32;
const DWORD kPaceMs = 10;

class Outbox {
public:
    Outbox()
        : posted_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), taken_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Signalled when something was posted since the channel thread last woke to it.
    HANDLE Posted() const { return posted_; }
    bool Gone() const { return gone_; }
    void Post(Message message)
    {
        AcquireSRWLockExclusive(&lock_);
        if (!gone_)
            queue_.push_back(std::move(message));
        const bool full = queue_.size() > kQueued;
        ReleaseSRWLockExclusive(&lock_);
        SetEvent(posted_);
        if (full)
            WaitForSingleObject(taken_, kPaceMs);
    }
    // On the channel thread: writes every message posted so far; false once the runner is gone.
    bool Flush(Channel& channel)
    {
        for (Message next; Next(&next);)
            if (channel.Send(next) != Sent::Done)
                Abandon();
        return !gone_;
    }

private:
    bool Next(Message* next)
    {
        AcquireSRWLockExclusive(&lock_);
        const bool any = !queue_.empty();
        // Only a thread that found the queue full waits to hear of room.
        if (queue_.size() > kQueued)
            SetEvent(taken_);
        if (any) {
            *next = std::move(queue_.front());
            queue_.pop_front();
        }
        ReleaseSRWLockExclusive(&lock_);
        return any;
    }
    void Abandon()
    {
        AcquireSRWLockExclusive(&lock_);
        gone_ = true;
        queue_.clear();
        ReleaseSRWLockExclusive(&lock_);
    }

    CHandle posted_;
    CHandle taken_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::deque<Message> queue_;
    std::atomic<bool> gone_{false};
};

Outbox* g_outbox = nullptr;
// An answer too large for the channel ends its request: an error goes in its place, and nothing
// more of the request is sent.
std::atomic<bool> g_answerRefused{false};

// Once nothing more of a request can reach the runner, no more of its work is done: a replay ends
// at its next step.
struct Unheard {};
bool Heard()
{
    return g_outbox && !g_outbox->Gone() && !g_answerRefused;
}

// The runner's process and, when it gave one, its stop event: set before the GUI thread first
// runs a request, and only read there.
HANDLE g_runner = nullptr;
HANDLE g_stop = nullptr;

void Send(std::vector<std::wstring> fields)
{
    Message message(std::move(fields));
    if (!Heard())
        return;
    if (!Fits(message)) {
        g_answerRefused = true;
        message = Message({L"error", std::to_wstring(kExitSystem),
                           L"the agent's answer (" + message.Kind() + L") " + OverLimit(EncodedBytes(message))});
    }
    g_outbox->Post(std::move(message));
}

void SendLine(bool complaint, const std::wstring& line)
{
    Send({complaint ? L"complain" : L"say", line});
}

// Throws when nobody wants the rest of the request: Unheard when nobody would hear its answer,
// the error of a run stopped from outside when the runner asked for it to stop.
void RequireRunner()
{
    if (!Heard() || WaitForSingleObject(g_runner, 0) == WAIT_OBJECT_0)
        throw Unheard();
    if (g_stop && WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0)
        throw StoppedFromOutside();
}

// --- the requests, each on the GUI thread ------------------------------------------------------

void Hello(const Message&)
{
    if (g_rig)
        return;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        throw HostError(kExitTarget, L"the application's thread refuses COM's single-threaded apartment: " +
                                         HrText(hr));
    g_comStarted = true;
    g_rig = std::make_unique<Rig>(ApplicationGrid(g_grid));
    std::vector<HANDLE> stops = {g_runner};
    if (g_stop)
        stops.push_back(g_stop);
    g_rig->TheHost().Input().StopWhen(std::move(stops));
}

Rig& TheRig()
{
    if (!g_rig)
        throw HostError(kExitSystem, L"the agent was asked for work before it was started");
    return *g_rig;
}

// Quorlin's trace while the request runs, when the runner asked for it: "print" or "note".
std::unique_ptr<TraceTap> Listener(Rig& rig, const std::wstring& listen)
{
    if (listen != L"print" && listen != L"note")
        return nullptr;
    const bool print = listen == L"print";
    // The server's object lives in Quorlin.dll, and so does the table of its methods.
    const void* server = *reinterpret_cast<void* const*>(rig.Replay());
    return std::make_unique<TraceTap>(server, [print](const std::wstring& line) { SayTrace(print, line); });
}

// replay FILE CONTENT KEEP-GOING PICTURES SCRIPT-NAME LISTEN
void Replay(const Message& request)
{
    Rig& rig = TheRig();
    const std::vector<Line> steps = ParseScript(request.At(0), request.At(1));
    ReplayChoices choices{request.At(2) == L"1", request.At(3), request.At(4), {}};
    choices.done = [&steps](const StepResult& result) {
        Send({L"result", std::to_wstring(result.step - steps.data()), result.passed ? L"1" : L"0",
              std::to_wstring(result.seconds), result.failure, result.output});
        RequireRunner();
    };
    const auto listener = Listener(rig, request.At(5));
    RunSteps(rig, request.At(0), steps, choices);
}

// record USER-NAME CONTENT LISTEN
void Record(const Message& request)
{
    Rig& rig = TheRig();
    const std::vector<Line> user = ParseUser(request.At(0), request.At(1));
    const auto listener = Listener(rig, request.At(2));
    const Recording recording = RecordUser(rig, request.At(0), user);
    Send({L"recording", recording.script, std::to_wstring(recording.steps)});
}

// The outline of the grid's state, from which the runner asks for its texts a slice at a time.
void State(const Message&)
{
    Send(OutlineMessage(ReadOutline(TheRig().Grid().Automation())).fields);
}

// texts SHEET ROWS COLUMNS ROW COLUMN: one slice, a few milliseconds of the GUI thread's time,
// answered with where the next begins.
void Texts(const Message& request)
{
    Slice slice;
    if (!SliceFrom(request, &slice, nullptr))
        throw HostError(kExitBadInput, L"the agent refused a request for texts that names no slice");
    Snapshot texts;
    const Slice next = ReadSlice(TheRig().Grid().Automation(), slice, &texts);
    Send(SliceMessage(next, texts).fields);
}

// Answered at once: the channel's own round trip, for the benchmark's floor.
void Ping(const Message&) {}

// picture PATH
void Picture(const Message& request)
{
    const SIZE size = WritePicture(TheRig().Grid().Window(), request.At(0));
    Send({L"picture", std::to_wstring(size.cx), std::to_wstring(size.cy)});
}

struct Handler {
    const wchar_t* kind;
    void (*handle)(const Message& request);
};
const Handler kHandlers[] = {
    {L"hello", Hello}, {L"replay", Replay}, {L"record", Record}, {L"state", State}, {L"texts", Texts},
    {L"picture", Picture}, {L"ping", Ping},
};

void Dispatch(const Message& request)
{
    RequireRunner();
    for (const Handler& handler : kHandlers)
        if (request.Kind() == handler.kind) {
            handler.handle(request);
            return;
        }
    throw HostError(kExitBadInput, L"the agent refused a request it does not know");
}

// Every request ends with "end", or with "error" and its exit code; nothing is thrown into the
// application's frames.
void Run(const Message& request) noexcept
{
    g_answerRefused = false;
    SendLinesTo(SendLine);
    try {
        Dispatch(request);
        Send({L"end"});
    } catch (const Unheard&) {
    } catch (const HostError& e) {
        // A grid that went away under a request is the application closing, whatever failed first.
        if (!IsWindow(g_grid))
            Send({L"error", std::to_wstring(kExitTargetEnded), L"the application closed its grid"});
        else
            Send({L"error", std::to_wstring(e.exitCode), e.message});
    } catch (const CAtlException& e) {
        Send({L"error", std::to_wstring(kExitSystem), HrText(e.m_hr)});
    } catch (const std::exception& e) {
        std::wstring what;
        FromUtf8(e.what(), &what);
        Send({L"error", std::to_wstring(kExitSystem), what});
    } catch (...) {
        Send({L"error", std::to_wstring(kExitSystem), L"the agent failed"});
    }
    SendLinesTo(nullptr);
}

// Quorlin's object lets go of the host and goes, and the DLL COM loaded for it with it.
void Stop() noexcept
{
    g_rig.reset();
    CoFreeUnusedLibrariesEx(0, 0);
    if (g_comStarted)
        CoUninitialize();
    g_comStarted = false;
}

LRESULT CALLBACK AgentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kRun:
        Run(*reinterpret_cast<const Message*>(lParam));
        SetEvent(g_done);
        return 0;
    case kStop:
        Stop();
        DestroyWindow(window);
        g_window = nullptr;
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Runs on the GUI thread, for the wake-up message only, which the grid never sees.
LRESULT CALLBACK WakeHook(int code, WPARAM removal, LPARAM lParam)
{
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && msg->message == g_wake && msg->hwnd == g_grid) {
        msg->message = WM_NULL;
        if (!g_window) {
            g_window = CreateWindowExW(0, kAgentWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module,
                                       nullptr);
            SetEvent(g_ready);
        }
    }
    return CallNextHookEx(nullptr, code, removal, lParam);
}

// --- the channel thread -------------------------------------------------------------------------

// The pipe, when its server is the runner that started the agent.
HANDLE Connect(const AgentStart& start)
{
    HANDLE pipe = CreateFileW(start.pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return pipe;
    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG server = 0;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) || !GetNamedPipeServerProcessId(pipe, &server) ||
        server != start.runnerProcess) {
        CloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

// What the agent holds while it serves one runner.
struct Holdings {
    CHandle gui, runner, stop, ready, done;
};

// False when one of them can't be had.
bool Hold(const AgentStart& start, Holdings* held)
{
    held->gui.Attach(OpenThread(SYNCHRONIZE, FALSE, start.gridThread));
    held->runner.Attach(OpenProcess(SYNCHRONIZE | PROCESS_DUP_HANDLE, FALSE, start.runnerProcess));
    held->ready.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    held->done.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!held->gui.IsValid() || !held->runner.IsValid() || !held->ready.IsValid() || !held->done.IsValid())
        return false;
    if (!start.runnerStop)
        return true;
    HANDLE stop = nullptr;
    const HANDLE runnerStop = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(start.runnerStop));
    if (!DuplicateHandle(held->runner, runnerStop, GetCurrentProcess(), &stop, SYNCHRONIZE, FALSE, 0))
        return false;
    held->stop.Attach(stop);
    return true;
}

class WindowClass {
public:
    WindowClass()
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = AgentProc;
        wc.hInstance = g_module;
        wc.lpszClassName = kAgentWindowClass;
        registered_ = RegisterClassExW(&wc) != 0;
    }
    // Its window is gone by then.
    ~WindowClass()
    {
        if (registered_)
            UnregisterClassW(kAgentWindowClass, g_module);
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    bool Registered() const { return registered_; }

private:
    bool registered_ = false;
};

BOOL CALLBACK TakeFirst(HWND window, LPARAM found)
{
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// A window of the thread's to send a message to, the grid first; null when it has none left.
HWND WindowOfThread(DWORD thread)
{
    if (IsWindow(g_grid))
        return g_grid;
    HWND found = nullptr;
    EnumThreadWindows(thread, TakeFirst, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Returns once the GUI thread has answered a message of the agent's, or has ended: no call into
// the agent is under way there then. That may take long: a thread that is stuck keeps the agent
// until it moves on.
void AwaitGuiThread(HANDLE gui, DWORD thread)
{
    for (;;) {
        const HWND window = WindowOfThread(thread);
        DWORD_PTR answer = 0;
        if (!window)
            WaitForSingleObject(gui, INFINITE);
        if (!window || SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, kWakeTimeoutMs, &answer) ||
            WaitForSingleObject(gui, 0) != WAIT_TIMEOUT)
            return;
    }
}

// The agent's window on the GUI thread; false when that thread did not take the wake-up in time.
// The hook is gone when this returns, though a call of it may still be under way on that thread.
bool Wake(DWORD thread, HANDLE gui)
{
    g_wake = RegisterWindowMessageW(kAgentWakeMessage);
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, WakeHook, g_module, thread);
    if (!hook)
        return false;
    PostMessageW(g_grid, g_wake, 0, 0);
    const HANDLE handles[] = {g_ready, gui};
    const bool woke = WaitForMultipleObjects(2, handles, FALSE, kWakeTimeoutMs) == WAIT_OBJECT_0;
    UnhookWindowsHookEx(hook);
    return woke;
}

// Writes what the request running on the GUI thread posts until it is done; false when the runner
// is gone or the GUI thread ended. Either way nothing of the request runs on return.
bool Deliver(Channel& channel, Outbox& outbox, HANDLE gui)
{
    const HANDLE handles[] = {g_done, outbox.Posted(), gui};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        const bool heard = outbox.Flush(channel);
        if (woke == WAIT_OBJECT_0)
            return heard;
        if (woke != WAIT_OBJECT_0 + 1)
            return false;
    }
}

// Each request runs on the GUI thread while this thread writes what it says: one at a time, in order.
void Serve(Channel& channel, Outbox& outbox, HANDLE gui)
{
    for (;;) {
        Message request;
        const Received got = channel.Receive(&request, INFINITE, gui);
        if (got == Received::Malformed || got == Received::TooLarge) {
            outbox.Post(Message({L"error", std::to_wstring(kExitBadInput),
                                 got == Received::TooLarge ? L"the agent refused a message too large"
                                                           : L"the agent refused a malformed message"}));
            if (!outbox.Flush(channel))
                return;
            continue;
        }
        if (got != Received::Message || request.Kind() == L"bye")
            return;
        ResetEvent(g_done);
        if (!PostMessageW(g_window, kRun, 0, reinterpret_cast<LPARAM>(&request)))
            return;
        if (!Deliver(channel, outbox, gui))
            return;
    }
}

// Serves the runner that started the agent. On every way out, a throw included, nothing of the
// agent runs on the GUI thread when this returns: the window is taken down there, after the last
// request, which this thread waited for.
void ServeRunner(const AgentStart& start)
{
    HANDLE pipe = Connect(start);
    if (pipe == INVALID_HANDLE_VALUE)
        return;
    Channel channel(pipe, start.stepTimeoutMs);
    Outbox outbox;
    g_grid = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(start.gridWindow));
    Holdings held;
    const WindowClass windowClass;
    if (!Hold(start, &held) || !windowClass.Registered()) {
        channel.Send(Message({L"error", std::to_wstring(kExitSystem),
                              L"the agent could not start in the application: " + ErrorText(GetLastError())}));
        return;
    }
    g_ready = held.ready;
    g_done = held.done;
    g_runner = held.runner;
    g_stop = held.stop;
    const CScopeExit forget([&held] {
        // Sent, so that it returns once the window procedure has left the agent's code. A GUI
        // thread that ended took its windows with it.
        if (g_window && WaitForSingleObject(held.gui, 0) == WAIT_TIMEOUT)
            SendMessageW(g_window, kStop, 0, 0);
        g_window = nullptr;
        g_outbox = nullptr;
        g_ready = g_done = g_runner = g_stop = nullptr;
    });
    if (!Wake(start.gridThread, held.gui)) {
        channel.Send(Message({L"error", std::to_wstring(kExitTargetHung),
                              L"the application's thread did not take the agent's message in time"}));
        // The hook may have made the window since: it is taken down once the thread is out of the hook.
        AwaitGuiThread(held.gui, start.gridThread);
        return;
    }
    g_outbox = &outbox;
    Serve(channel, outbox, held.gui);
    channel.Close();
}

// Nothing thrown may leave the agent's thread, which would take the application with it.
void ServeRunnerSafely(const AgentStart& start) noexcept
{
    try {
        ServeRunner(start);
    } catch (...) {
    }
}

// Taken as the agent loads; an agent loaded after its runner gave up on the load finds no claim
// to take.
bool Claim()
{
    const CHandle claim(OpenSemaphoreW(SYNCHRONIZE, FALSE,
                                       AgentClaimName(GetCurrentProcessId(), GetCurrentThreadId()).c_str()));
    return claim.IsValid() && WaitForSingleObject(claim, 0) == WAIT_OBJECT_0;
}

}  // namespace
}  // namespace quorlin_host

extern "C" DWORD WINAPI AgentMain(void* parameter)
{
    using namespace quorlin_host;
    const AgentStart start = *static_cast<const AgentStart*>(parameter);
    VirtualFree(parameter, 0, MEM_RELEASE);
    // One runner at a time: a second start only gives back the reference its load took.
    if (InterlockedExchange(&g_serving, 1))
        FreeLibraryAndExitThread(g_module, 0);
    ServeRunnerSafely(start);
    TraceTap::AwaitCallers();
    InterlockedExchange(&g_serving, 0);
    FreeLibraryAndExitThread(g_module, 0);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Loaded by a runner's thread, which the runner may have given up waiting for.
        if (!quorlin_host::Claim())
            return FALSE;
        quorlin_host::g_attached = true;
        quorlin_host::g_module = instance;
        DisableThreadLibraryCalls(instance);
        _Module.Init(nullptr, instance);
    } else if (reason == DLL_PROCESS_DETACH && quorlin_host::g_attached) {
        // The application ends while the agent serves: its thread and Quorlin.dll may be gone
        // already, so Quorlin's object is left to the process's end rather than released into them.
        if (reserved)
            (void)quorlin_host::g_rig.release();
        _Module.Term();
    }
    return TRUE;
}
