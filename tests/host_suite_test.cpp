// The host replaying a suite of scripts: a folder of them, several at once, or the part of them a
// CI machine's shard takes. Each script's output stands together, in the scripts' order, with its
// own tally line, then one line for all; the JUnit report holds one suite per script; the shards
// of a matrix replay every script exactly once between them.
#include "support/RunProgram.h"
#include "support/SampleApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using quorlin_test::Finished;

namespace {

// Each row is a script's file name and its text. The rows stand in name order because the tests
// expect output and report numbers in that order, and one test takes beta by its index, 1. Beta
// writes "Total" and then expects "Nope", so its second step fails and its RowCount is not run.
// The other three pass. Together they hold 2 + 3 + 2 + 2 = 9 steps, and changing a row changes the
// totals expected below.
const char* const kScripts[][2] = {
    {"alpha.txt", "SelectCell 3 2\nGetCellData 1 1 \"Region\"\n"},
    {"beta.txt", "SetCellData 5 1 \"Total\"\nGetCellData 5 1 \"Nope\"\nRowCount\n"},
    {"delta.txt", "RowCount 250\nColumnCount 20\n"},
    {"gamma.txt", "SetCellData 2 2 \"x\"\nGetCellData 2 2 \"x\"\n"},
};

// Gives each test a fresh copy of the four scripts in a folder named suite, on top of the set-up
// it inherits.
class HostSuite : public quorlin_test::HostOnApplication {
protected:
    void SetUp() override
    {
        HostOnApplication::SetUp();
        folder_ = File(L"suite");
        // The folder has to exist before the loop writes scripts into it.
        CreateDirectoryW(folder_.c_str(), nullptr);
        for (const auto& script : kScripts) {
            const std::string name = script[0];
            // Widening the name char by char is right only for ASCII names, which all of these
            // are.
            Script(L"suite\\" + std::wstring(name.begin(), name.end()), script[1]);
        }
    }
    std::wstring folder_;
};

// The lines that end each script's part ("...\\alpha.txt: 2 passed, 0 failed"), by script.
std::map<std::string, std::string> ScriptLines(const Finished& run)
{
    // A script without a tally line gets no entry. That is how the shard test sees which scripts a
    // run took.
    std::map<std::string, std::string> found;
    for (const std::string& line : quorlin_test::Lines(run.output))
        for (const auto& script : kScripts) {
            const std::string key = std::string(script[0]) + ": ";
            const size_t at = line.find(key);
            // Both marks are needed: the name ties the line to a script, and " passed, " tells a
            // tally from another line naming the same file. The closing "4 scripts: 3 passed, 1
            // failed" has no script name and is left out. From "alpha.txt: 2 passed, 0 failed" the
            // value kept is "2 passed, 0 failed".
            if (at != std::string::npos && line.find(" passed, ") != std::string::npos)
                found[script[0]] = line.substr(at + key.size());
        }
    return found;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(HostSuite, AFolderRunsEveryScriptInNameOrderEachOutputTogether)
{
    // With three jobs for four scripts, scripts can finish in another order than their names,
    // which gives the order checks below something to catch.
    const Finished run = Host(L"replay suite --jobs 3 --junit suite.xml");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    const std::vector<std::string> lines = quorlin_test::Lines(run.output);
    // Stops the test here on empty output, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("4 scripts: 3 passed, 1 failed", lines.back()) << run.output;
    const std::map<std::string, std::string> tallies = ScriptLines(run);
    // at() throws when a script has no tally, so a missing script fails the test instead of
    // comparing as an empty string.
    EXPECT_EQ("2 passed, 0 failed", tallies.at("alpha.txt"));
    EXPECT_EQ("1 passed, 1 failed, 1 not run", tallies.at("beta.txt"));
    // Each script's steps stand between the line that ends the one before it and its own.
    size_t previous = 0;
    for (const auto& script : kScripts) {
        const size_t end = run.output.find(std::string(script[0]) + ": ");
        ASSERT_NE(std::string::npos, end) << script[0];
        EXPECT_GT(end, previous) << script[0] << " is out of order";
        // Searching from the previous tally finds the first step printed after it. If this
        // script's steps were printed elsewhere, the match would lie past its own tally, or be
        // npos, which is larger than any position; either way the check fails.
        const size_t firstStep = run.output.find("line 1: ", previous);
        EXPECT_LT(firstStep, end) << script[0] << "'s steps are not with it";
        previous = end;
    }
    const Finished report = quorlin_test::RunIn(work_, L"cmd /c type suite.xml", 30000);
    // The space after the tag name keeps the enclosing testsuites element from being counted as a
    // fifth suite.
    EXPECT_EQ(4u, Count(report.output, "<testsuite ")) << report.output;
    // Beta's step that was not run is among the 9 tests but not among the failures.
    EXPECT_THAT(report.output, HasSubstr("<testsuites name=\"quorlin-host replay\" tests=\"9\" failures=\"1\""));
}

TEST_F(HostSuite, TheShardsOfAMatrixReplayEveryScriptExactlyOnce)
{
    std::map<std::string, int> replayed;
    for (int part = 1; part <= 3; ++part) {
        const Finished run = Host(L"replay suite --shard " + std::to_wstring(part) + L"/3");
        // The shard that takes beta exits with 1 and the others with 0. Anything else means the
        // host did not replay its share.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
        for (const auto& script : ScriptLines(run))
            ++replayed[script.first];
        std::printf("shard %d/3: %zu scripts\n", part, ScriptLines(run).size());
    }
    // Indexing gives 0 for a script that no shard took, so a skipped script shows as 0 and one
    // taken by two shards as 2.
    for (const auto& script : kScripts)
        EXPECT_EQ(1, replayed[script[0]]) << script[0];
}

TEST_F(HostSuite, AShardThatTakesNoScriptSaysSoAndPasses)
{
    Script(L"one.txt", "RowCount\n");
    const Finished first = Host(L"replay one.txt --shard 1/2"), second = Host(L"replay one.txt --shard 2/2");
    // The test does not fix which shard gets the single script, so it picks the run that reports
    // none. If neither does, the second is taken and the message check fails.
    const Finished& empty = first.output.find("no script") != std::string::npos ? first : second;
    EXPECT_EQ(0u, empty.exitCode) << empty.output;
    EXPECT_THAT(empty.output, HasSubstr("no script falls to this shard"));
    EXPECT_EQ(1u, Count(first.output + second.output, "one.txt: 1 passed, 0 failed"));
}

TEST_F(HostSuite, AMalformedShardOrJobCountIsAUsageError)
{
    // The shard cases are a part below 1, a part above the count, parts that are not numbers, and
    // a missing count.
    const struct {
        const wchar_t* options;
        const char* message;
    } bad[] = {
        {L"--shard 0/3", "--shard takes K/N"}, {L"--shard 4/3", "--shard takes K/N"},
        {L"--shard a/b", "--shard takes K/N"}, {L"--shard 3", "--shard takes K/N"},
        {L"--jobs 0", "--jobs takes a whole number"}, {L"--jobs many", "--jobs takes a whole number"},
    };
    for (const auto& run : bad) {
        const Finished refused = Host(L"replay suite " + std::wstring(run.options));
        // Exit code 2 keeps a refused command line apart from 1, a replay with a failed step.
        EXPECT_EQ(2u, refused.exitCode) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr(run.message));
    }
}

}  // namespace
