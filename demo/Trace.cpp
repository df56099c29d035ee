/*
 * Builds a listener whose callback prefixes each debug line with "trace: " and, by the flag it
 * captured, says or notes it.
 */
#include "demo/Trace.h"

#include "demo/Console.h"

namespace quorlin_host {

std::unique_ptr<quorlin_sim::DebugOutputListener> TraceListener(bool print)
{
    return std::make_unique<quorlin_sim::DebugOutputListener>([print](const quorlin_sim::DebugLine& line) {
        const std::wstring text = L"trace: " + line.Text();
        print ? Say(text) : Note(text);
    });
}

}  // namespace quorlin_host
