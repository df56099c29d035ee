#pragma once
// What the replay and recorder fuzzers do to one server object around their calls: Mischief makes
// the host and the grid misbehave at random; FailingPoint picks the allocation that fails; Settle
// and CheckTrace hold every iteration to what it must end with.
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

// What every iteration ends with: references back, nothing leaked.
void Settle(Rig& rig, alloc::Session& ledger, Findings& findings, bool checkHeaps);

// Every member access that reached the service wrote one line, and every line has its form.
void CheckTrace(const Rig& rig, TraceCheck& trace, long linesBefore, Findings& findings);

} // namespace fuzz
} // namespace quorlin_test
