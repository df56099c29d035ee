#include "engine/Trace.h"

#include "engine/Console.h"

namespace quorlin_host {

void SayTrace(bool print, const std::wstring& line)
{
    const std::wstring text = L"trace: " + line;
    print ? Say(text) : Note(text);
}

std::unique_ptr<quorlin_host::DebugOutputListener> TraceListener(bool print)
{
    return std::make_unique<quorlin_host::DebugOutputListener>(
        [print](const quorlin_host::DebugLine& line) { SayTrace(print, line.Text()); });
}

}  // namespace quorlin_host
