#include "quorlin-host/ConsoleStop.h"

#include "platform/Handle.h"

namespace quorlin_host {
namespace {

// For the process's life: a console event handled on a thread of its own may come late.
struct Events {
    CHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    CHandle tornDown{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Events& TheEvents()
{
    static Events events;
    return events;
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    Events& events = TheEvents();
    SetEvent(events.stop);
    // The process is ended as soon as the handler of a closing returns.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(events.tornDown, INFINITE);
    return TRUE;
}

}  // namespace

ConsoleStop::ConsoleStop()
{
    ResetEvent(TheEvents().tornDown);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleStop::~ConsoleStop()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetEvent(TheEvents().tornDown);
}

HANDLE ConsoleStop::Event() const
{
    return TheEvents().stop;
}

}  // namespace quorlin_host
