#include "demo/Trace.h"

#include "demo/Console.h"

namespace quorlin_host {

void SayTrace(bool print, const std::wstring& line)
{
    const std::wstring text = L"trace: " + line;
    print ? Say(text) : Note(text);
}

std::unique_ptr<quorlin_sim::DebugOutputListener> TraceListener(bool print)
{
    return std::make_unique<quorlin_sim::DebugOutputListener>(
        [print](const quorlin_sim::DebugLine& line) { SayTrace(print, line.Text()); });
}

}  // namespace quorlin_host
