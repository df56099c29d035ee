#pragma once
// Seeded fuzzing of the server's inputs: replay members with random VARIANTs of every type and
// shape, random message sequences into ProcessMessage against a grid and a host that answer at
// random, random registry scripts into the platform registrar (under HKCU\Software\QuorlinFuzz
// only), and random registration counts through the DLL's registration exports (HKCR).
//
// Each iteration draws from its own generator, seeded from the run's seed and its number, so any
// iteration can be run again alone. A finding names the fuzzer, seed and iteration, and what went
// wrong; a crash ends the process, and the long-run program reports the iteration it was in.
#include <string>
#include <vector>

namespace quorlin_test {
namespace fuzz {

struct Report {
    long iterations = 0;
    long calls = 0;  // calls on the server (replay members and hooks, messages); 0 where not counted
    unsigned long milliseconds = 0;
    long traceLines = 0;  // debug lines caught and checked
    std::vector<std::string> findings;
};

// The fuzzer and iteration running now, for a crash report.
const char* Current(unsigned* seed, long* iteration);

Report Replay(unsigned seed, long first, long iterations);
Report Recorder(unsigned seed, long first, long iterations);
Report RegistryScripts(unsigned seed, long first, long iterations);
// Needs Quorlin.dll beside the program and leaves no registration behind.
Report RegistrationCounts(unsigned seed, long first, long iterations);

} // namespace fuzz
} // namespace quorlin_test
