#include "support/SimGrid.h"
