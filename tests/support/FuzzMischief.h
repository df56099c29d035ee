#pragma once
// What the replay and recorder fuzzers do to one server object around their calls: Mischief makes
// the host and the grid misbehave at random; FailingPoint picks the allocation that fails;
// EndIteration holds every iteration to what it must end with; RunOnServer runs the iterations.
#include "support/FuzzValues.h"
#include "support/ReliabilityRig.h"
#include "support/TraceLines.h"

#include <string>
#include <vector>

namespace quorlin_test {
namespace fuzz {

// The host and the grid misbehave at random: one host call fails, a service comes without its
// interface, or an answer of the grid is replaced by a random value.
struct Mischief {
    Dice& dice;
    Arena& arena;
    int seenProperties = 0, seenInvokes = 0;

    void Arrange(Rig& rig);
    // The service may put an array of its own making in place of the server's: of any kind,
    // shape and length, or none at all.
    void ReplaceArrays(Rig& rig);
    static void Calm(Rig& rig);
};

// In one iteration in ten one of the server's allocations fails, the way memory running out makes
// it fail: the answers may then differ from the model's, but nothing may leak, crash or be kept.
long FailingPoint(Dice& dice);

// What every iteration ends with: every member access that reached the service wrote one trace
// line of its form (lines counted from linesBefore), the ledger closed, references back, nothing
// leaked, and in one iteration in 25 the heaps whole.
void EndIteration(Rig& rig, TraceCheck& trace, long linesBefore, alloc::Session& ledger, Findings& findings,
                  long iteration);

// A server fuzzer's run: once(dice, findings, gadgets, trace, report, iteration) for each
// iteration, and every object handed over in a VARIANT back after each.
template <class Once>
Report RunOnServer(const char* fuzzer, unsigned seed, long first, long iterations, Once&& once)
{
    Gadgets gadgets;
    TraceCheck trace;
    Report report;
    Report done = Run(report, fuzzer, seed, first, iterations, [&](Dice& dice, Findings& findings, long i) {
        once(dice, findings, gadgets, trace, report, i);
        findings.Check(gadgets.Back(), "an object in a VARIANT was not released");
    });
    done.traceLines = trace.lines;
    return done;
}

} // namespace fuzz
} // namespace quorlin_test
