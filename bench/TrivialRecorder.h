#pragma once
// The floor of a recorder call that records nothing: a COM call into an object of the benchmark's
// own, compiled as the server is, that answers at once.
#include "Quorlin.h"

namespace bench {

// The caller owns the one reference.
ITavCustomRecord* NewTrivialRecorder();

} // namespace bench
