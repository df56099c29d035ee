#pragma once
// The server's trace as the host shows it. The server writes a line for every access to the grid to
// the debug output; the host hears them and prints each as it comes, so that they stand in order
// among the host's own lines, as UTF-8 whatever the locale. In the host's own process a listener
// hears that process's debug output; a line keeps what the platform handed over: all of it when the
// wide text is raised, what the ANSI code page could hold otherwise. In an application under test
// the agent hears Quorlin.dll's own calls instead (quorlin-agent/TraceTap.h), with their wide text.
#include "engine/DebugOutput.h"

#include <memory>
#include <string>

namespace quorlin_host {

// print: each line on standard output; otherwise only noted, for a report that shows it.
std::unique_ptr<quorlin_host::DebugOutputListener> TraceListener(bool print);

}  // namespace quorlin_host
