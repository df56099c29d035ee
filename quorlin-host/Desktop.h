#pragma once
// The host's windows live on a desktop of the host's own. Real input (SendInput) goes to the window
// under the pointer of the sending thread's desktop, so hosts that run at once in one Wine session,
// or beside other programs there, never click each other's grids.
#include <string>

namespace quorlin_host {

// Makes a desktop named after this process and moves the calling thread onto it, before the thread
// has made any window; a HostError names what the system refused.
void EnterDesktopOfOwn();

}  // namespace quorlin_host
