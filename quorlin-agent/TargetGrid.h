#pragma once
// An application's grid, seen from the agent on the application's own thread: its automation
// object is the one the window hands out for its object model (WM_GETOBJECT, OBJID_NATIVEOM), and
// what the host needs to know of it comes from that object's members and the window itself, but for
// the sheet tabs' size, which the members do not give (interfaces/SheetTabs.h).
#include "engine/GridView.h"

#include <memory>

namespace quorlin_host {

// Throws HostError(kExitTarget) when the window hands out no automation object.
std::unique_ptr<GridView> ApplicationGrid(HWND window);

}  // namespace quorlin_host
