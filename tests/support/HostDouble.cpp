#include "support/HostDouble.h"
