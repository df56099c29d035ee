#include "demo/Trace.h"

#include "demo/Console.h"

namespace quorlin_host {

std::unique_ptr<quorlin_test::DebugOutputListener> TraceListener(bool print)
{
    return std::make_unique<quorlin_test::DebugOutputListener>([print](const quorlin_test::DebugLine& line) {
        const std::wstring text = L"trace: " + line.Text();
        print ? Say(text) : Note(text);
    });
}

}  // namespace quorlin_host
