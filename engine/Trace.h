#pragma once
// The server's trace as the host shows it. The server writes a line for every access to the grid to
// the debug output; the host hears them in its own process and prints each as it comes, so that
// they stand in order among the host's own lines, as UTF-8 whatever the locale. A line keeps what
// the platform handed over: all of it when the wide text is raised, what the ANSI code page could
// hold otherwise.
#include "engine/DebugOutput.h"

#include <memory>

namespace quorlin_host {

// print: each line on standard output; otherwise only noted, for a report that shows it.
std::unique_ptr<quorlin_host::DebugOutputListener> TraceListener(bool print);

}  // namespace quorlin_host
