#include "engine/Trace.h"

#include "engine/Console.h"

namespace quorlin_host {

std::unique_ptr<quorlin_host::DebugOutputListener> TraceListener(bool print)
{
    return std::make_unique<quorlin_host::DebugOutputListener>(
        [print](const quorlin_host::DebugLine& line) { SayTrace(print, line.Text()); });
}

}  // namespace quorlin_host
