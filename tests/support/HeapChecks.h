#pragma once
// The system heap's checks as every test program holds them. The heap fixture arms Wine's per-block
// checks for the program (tail checking, free checking, parameter validation), which look at a block
// only when something validates it; the program itself then has each block validated whenever it is
// freed, resized or measured, and every heap validated whole at the end of each test and of the run.
// Wine prints each damage it finds (err:heap), which fails the test whatever the test itself says.
#include <gtest/gtest.h>

namespace quorlin_test {
namespace heap_checks {

// Has every heap of the process, those made since the last call too, validate the block of each
// free, resize and size query. Returns false, having said why, when the checks are armed but no heap
// of the process carries them where Wine 8 keeps a heap's flags.
bool ValidateEveryBlockCall();

// Every heap of the process validated whole: each block's header, the tail of each block in use,
// the fill of each freed block.
::testing::AssertionResult AllHeapsIntact();

// Validates every heap at the end of each test (and makes the heaps made during a test validate
// their blocks from the next one on); Damaged() tells whether any test left a heap damaged.
class CaseCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;
    bool Damaged() const { return damaged_; }

private:
    bool damaged_ = false;
};

} // namespace heap_checks
} // namespace quorlin_test
