#pragma once
// The simulated grid lives in sim/ now, shared with the reference host.
#include "sim/SimGrid.h"
