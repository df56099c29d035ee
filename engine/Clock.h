#pragma once
// The clock the host times steps and runs by.

namespace quorlin_host {

// Seconds on a clock that only goes forward, from a start of its own.
double Now();

}  // namespace quorlin_host
