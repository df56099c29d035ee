// Random registration counts through the DLL's registration exports: every stored "RefCount",
// of any type and length, is counted and updated as the count table says. It writes under HKCR,
// so it runs alone (the registry lock) and removes every registration it made.
#include "support/Fuzz.h"

#include <gtest/gtest.h>
#include <cstdio>

namespace quorlin_test {
namespace {

const unsigned kSeed = 20261218;

TEST(Fuzz, RandomRegistrationCounts)
{
    const fuzz::Report report = fuzz::RegistrationCounts(kSeed, 0, 60);
    std::printf("[ figures  ] fuzz registration counts: seed %u, %ld iterations, %zu findings\n", kSeed,
                report.iterations, report.findings.size());
    for (const std::string& finding : report.findings)
        ADD_FAILURE() << finding;
}

} // namespace
} // namespace quorlin_test
