#pragma once
// The host's own grid: the simulated Formula 1 grid shown by the host itself, in the starting state
// every run on it shares, for runs that name no application.
#include "engine/GridView.h"

#include <memory>

namespace quorlin_host {

// Throws HostError(kExitSystem) when the grid can't be shown.
std::unique_ptr<GridView> StartingGrid();

}  // namespace quorlin_host
