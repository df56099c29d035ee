#include "support/TraceCapture.h"

#include "platform/Utf8.h"

using quorlin_host::DebugLine;

namespace quorlin_test {

TraceCapture::TraceCapture() : listener_([this](const DebugLine& heard) { lines.push_back(ToUtf8(heard.Text())); })
{
}

} // namespace quorlin_test
