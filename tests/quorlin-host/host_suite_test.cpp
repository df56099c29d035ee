// The host replaying a suite of scripts: a folder of them, several at once, or the part of them a
// CI machine's shard takes. Each script's output stands together, in the scripts' order, with its
// own tally line, then one line for all; the JUnit report holds one suite per script; the shards
// of a matrix replay every script exactly once between them; the report's page holds every script,
// its steps and the pictures of its grids.
#include "platform/Handle.h"
#include "platform/Utf8.h"
#include "support/RunProgram.h"
#include "support/SampleApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using quorlin_test::FileBytes;
using quorlin_test::Finished;

namespace {

const char* const kScripts[][2] = {
    {"alpha.txt", "SelectCell 3 2\nGetCellData 1 1 \"Region\"\n"},
    {"beta.txt", "SetCellData 5 1 \"Total\"\nGetCellData 5 1 \"Nope\"\nRowCount\n"},
    {"delta.txt", "RowCount 250\nColumnCount 20\n"},
    {"gamma.txt", "SetCellData 2 2 \"x\"\nGetCellData 2 2 \"x\"\n"},
};

class HostSuite : public quorlin_test::HostOnApplication {
protected:
    void SetUp() override
    {
        HostOnApplication::SetUp();
        folder_ = File(L"suite");
        CreateDirectoryW(folder_.c_str(), nullptr);
        for (const auto& script : kScripts) {
            const std::string name = script[0];
            Script(L"suite\\" + std::wstring(name.begin(), name.end()), script[1]);
        }
    }
    std::wstring folder_;
};

// The lines that end each script's part ("...\\alpha.txt: 2 passed, 0 failed"), by script.
std::map<std::string, std::string> ScriptLines(const Finished& run)
{
    std::map<std::string, std::string> found;
    for (const std::string& line : quorlin_test::Lines(run.output))
        for (const auto& script : kScripts) {
            const std::string key = std::string(script[0]) + ": ";
            const size_t at = line.find(key);
            if (at != std::string::npos && line.find(" passed, ") != std::string::npos)
                found[script[0]] = line.substr(at + key.size());
        }
    return found;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(HostSuite, AFolderRunsEveryScriptInNameOrderEachOutputTogether)
{
    const Finished run = Host(L"replay suite --jobs 3 --junit suite.xml");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    const std::vector<std::string> lines = quorlin_test::Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("4 scripts: 3 passed, 1 failed", lines.back()) << run.output;
    const std::map<std::string, std::string> tallies = ScriptLines(run);
    EXPECT_EQ("2 passed, 0 failed", tallies.at("alpha.txt"));
    EXPECT_EQ("1 passed, 1 failed, 1 not run", tallies.at("beta.txt"));
    // Each script's steps stand between the line that ends the one before it and its own.
    size_t previous = 0;
    for (const auto& script : kScripts) {
        const size_t end = run.output.find(std::string(script[0]) + ": ");
        ASSERT_NE(std::string::npos, end) << script[0];
        EXPECT_GT(end, previous) << script[0] << " is out of order";
        const size_t firstStep = run.output.find("line 1: ", previous);
        EXPECT_LT(firstStep, end) << script[0] << "'s steps are not with it";
        previous = end;
    }
    const Finished report = quorlin_test::RunIn(work_, L"cmd /c type suite.xml", 30000);
    EXPECT_EQ(4u, Count(report.output, "<testsuite ")) << report.output;
    EXPECT_THAT(report.output, HasSubstr("<testsuites name=\"quorlin-host replay\" tests=\"9\" failures=\"1\""));
}

TEST_F(HostSuite, TheShardsOfAMatrixReplayEveryScriptExactlyOnce)
{
    std::map<std::string, int> replayed;
    for (int part = 1; part <= 3; ++part) {
        const Finished run = Host(L"replay suite --shard " + std::to_wstring(part) + L"/3");
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
        for (const auto& script : ScriptLines(run))
            ++replayed[script.first];
        std::printf("shard %d/3: %zu scripts\n", part, ScriptLines(run).size());
    }
    for (const auto& script : kScripts)
        EXPECT_EQ(1, replayed[script[0]]) << script[0];
}

TEST_F(HostSuite, AShardThatTakesNoScriptSaysSoAndPasses)
{
    Script(L"one.txt", "RowCount\n");
    const Finished first = Host(L"replay one.txt --shard 1/2"), second = Host(L"replay one.txt --shard 2/2");
    const Finished& empty = first.output.find("no script") != std::string::npos ? first : second;
    EXPECT_EQ(0u, empty.exitCode) << empty.output;
    EXPECT_THAT(empty.output, HasSubstr("no script falls to this shard"));
    EXPECT_EQ(1u, Count(first.output + second.output, "one.txt: 1 passed, 0 failed"));
}

TEST_F(HostSuite, AMalformedShardOrJobCountIsAUsageError)
{
    const struct {
        const wchar_t* options;
        const char* message;
    } bad[] = {
        {L"--shard 0/3", "--shard takes K/N"}, {L"--shard 4/3", "--shard takes K/N"},
        {L"--shard a/b", "--shard takes K/N"}, {L"--shard 3", "--shard takes K/N"},
        {L"--shard -1/3", "--shard takes K/N, the K-th of N parts with 1 <= K <= N, not -1/3"},
        {L"--jobs 0", "--jobs takes a whole number"}, {L"--jobs many", "--jobs takes a whole number"},
    };
    for (const auto& run : bad) {
        const Finished refused = Host(L"replay suite " + std::wstring(run.options));
        EXPECT_EQ(2u, refused.exitCode) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr(run.message));
    }
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST_F(HostSuite, TheReportPageHoldsEveryScriptItsFailuresAndThePicturesOfItsGrids)
{
    CreateDirectoryW(File(L"reported").c_str(), nullptr);
    for (const auto& script : kScripts) {
        const std::string name = script[0];
        Script(L"reported\\" + std::wstring(name.begin(), name.end()), script[1]);
    }
    Script(L"reported\\zeta.txt", "RowCount\nFrobnicate 1\n");  // a script the host refuses whole
    // What an earlier run left in the folder, as if zeta's host had passed it then.
    CreateDirectoryW(File(L"report").c_str(), nullptr);
    Script(L"report\\s5.part", "13:script-report8:zeta.txt1:118:1 passed, 0 failed8:0.5000000:0:");
    const Finished run = Host(L"replay reported --jobs 3 --report report");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("\\report\\index.html\n"));
    const std::string page = FileBytes(File(L"report\\index.html"));
    const struct {
        const char* name;
        const char* outcome;
        bool ran;
    } scripts[] = {{"alpha.txt", "passed", true}, {"beta.txt", "failed", true}, {"delta.txt", "passed", true},
                   {"gamma.txt", "passed", true}, {"zeta.txt", "failed", false}};
    for (size_t k = 0; k < 5; ++k) {
        const std::string id = "s" + std::to_string(k + 1), name = scripts[k].name;
        EXPECT_THAT(page, HasSubstr("<section class=\"script " + std::string(scripts[k].outcome) + "\" id=\"" + id +
                                    "\">\n<h2>" + name));
        const std::wstring final = File(L"report\\s" + std::to_wstring(k + 1) + L"-final.png");
        EXPECT_EQ(scripts[k].ran, Exists(final)) << name << ": the picture of its last grid";
        EXPECT_EQ(scripts[k].ran, page.find("src=\"" + id + "-final.png\"") != std::string::npos) << name;
        EXPECT_FALSE(Exists(File(L"report\\s" + std::to_wstring(k + 1) + L".part"))) << name << ": its part stayed";
    }
    // beta's second step failed and stopped it: linked from the top, pictured; its third never ran.
    EXPECT_THAT(page, HasSubstr("<ol id=\"failures\">\n<li><a href=\"#s2-line-2\">beta.txt, line 2</a>"));
    EXPECT_THAT(page, HasSubstr("<div class=\"step failed\" id=\"s2-line-2\">"));
    EXPECT_THAT(page, HasSubstr("src=\"s2-line-2.png\""));
    EXPECT_TRUE(Exists(File(L"report\\s2-line-2.png")));
    EXPECT_THAT(page, HasSubstr("<div class=\"step not-run\" id=\"s2-line-3\">"));
    // zeta never ran a step: the top links to it, and it shows what its host said.
    EXPECT_THAT(page, HasSubstr("<li><a href=\"#s5\">zeta.txt</a>: did not run to its end (exit code 2)</li>"));
    EXPECT_THAT(page, HasSubstr("zeta.txt:2: unknown step &quot;Frobnicate&quot;"));
}

TEST_F(HostSuite, AReportOfOneScriptTakesCopiesOfThePicturesAskedForElsewhere)
{
    const std::wstring beta = Script(L"beta.txt", kScripts[1][1]);
    const Finished run = Host(L"replay " + beta + L" --pictures shots --report single");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_TRUE(Exists(File(L"shots\\beta-line-2.png")));
    EXPECT_TRUE(Exists(File(L"single\\s1-line-2.png")));
    EXPECT_TRUE(Exists(File(L"single\\s1-final.png")));
    const std::string page = FileBytes(File(L"single\\index.html"));
    EXPECT_THAT(page, HasSubstr("1 script: 0 passed, 1 failed · 3 steps: 1 passed, 1 failed, 1 not run"));
    EXPECT_THAT(page, HasSubstr("src=\"s1-line-2.png\""));
}

TEST_F(HostSuite, AReplayThatCannotBeginStillLeavesAPageThatSaysWhy)
{
    const std::wstring bad = Script(L"bad.txt", "RowCount\nSelectCell 1\n");
    const Finished run = Host(L"replay " + bad + L" --report refused");
    EXPECT_EQ(2u, run.exitCode) << run.output;
    const std::string page = FileBytes(File(L"refused\\index.html"));
    EXPECT_THAT(page, HasSubstr("<li><a href=\"#s1\">bad.txt</a>: did not run (exit code 2)</li>"));
    EXPECT_THAT(page, HasSubstr("<pre class=\"said\">quorlin-host: "));
    EXPECT_THAT(page, HasSubstr("bad.txt:2: "));
}

// The first file in the folder that holds text, read while its writer still writes; empty for none.
std::string FileHolding(const std::wstring& folder, const std::string& text)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    std::string bytes;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more && bytes.empty(); more = FindNextFileW(search, &found)) {
        bytes = FileBytes(folder + L"\\" + found.cFileName);
        if (bytes.find(text) == std::string::npos)
            bytes.clear();
    }
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    return bytes;
}

// A script's host that hangs in the middle of its run (frozen here, as a host hung in its own grid
// is) says nothing more: once that has lasted the step time limit and the suite's margin, it is
// ended with the application it started, its script stopped answering, and the next script runs.
// The suite keeps its hosts' output in its temporary folder, where the test sees how far one got.
TEST_F(HostSuite, AScriptWhoseHostHangsIsEndedAndTheNextRuns)
{
    CreateDirectoryW(File(L"hangs").c_str(), nullptr);
    std::string steps;
    for (int k = 0; k < 300; ++k)
        steps += k % 2 ? "SelectCell 2 2\n" : "SelectCell 9 5\n";
    Script(L"hangs\\a-hangs.txt", steps);
    Script(L"hangs\\b-passes.txt", "SetCellData 3 2 \"x\"\n");
    const std::wstring temp = File(L"hangs-temp");
    CreateDirectoryW(temp.c_str(), nullptr);
    quorlin_test::Running suite(work_, L"cmd /c \"set \"TMP=" + temp + L"\"&& set \"TEMP=" + temp + L"\"&& " +
                                           HostLine(L"replay hangs --launch quorlin-sample.exe --step-timeout 2") + L"\"");
    for (int k = 0; k < 600 && FileHolding(temp, "line 3: ").empty(); ++k)
        Sleep(100);
    ASSERT_THAT(FileHolding(temp, "line 3: "), HasSubstr("line 3: ")) << "the first script never got under way";
    std::vector<DWORD> hosts;
    for (DWORD suiteHost : quorlin_test::StartedBy(suite.Id(), L"quorlin-host.exe"))
        hosts = quorlin_test::StartedBy(suiteHost, L"quorlin-host.exe");
    ASSERT_EQ(1u, hosts.size());
    const std::vector<DWORD> apps = quorlin_test::StartedBy(hosts[0], L"quorlin-sample.exe");
    ASSERT_EQ(1u, apps.size());
    const CHandle host(OpenProcess(SYNCHRONIZE, FALSE, hosts[0])), app(OpenProcess(SYNCHRONIZE, FALSE, apps[0]));
    quorlin_test::Freeze(hosts[0]);
    const Finished run = suite.Finish(120000);
    EXPECT_EQ(1u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("\nline 3: SelectCell 9 5 -> ok\n")) << run.output;
    EXPECT_THAT(run.output, HasSubstr("a-hangs.txt: stopped answering: nothing came from its host in 17 s (exit code 8)\n"))
        << run.output;
    EXPECT_THAT(run.output, HasSubstr("b-passes.txt: 1 passed, 0 failed\n")) << run.output;
    EXPECT_THAT(run.output, ::testing::EndsWith("2 scripts: 1 passed, 1 failed\n")) << run.output;
    // Hang guards only: both were ended before the suite went on.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(host, 10000)) << "the hung host goes on";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app, 10000)) << "its application goes on";
}

// Without a temporary folder the suite has nowhere to keep its scripts' output: it says so, and no
// script's host is started.
TEST_F(HostSuite, ATemporaryFolderThatIsNotThereIsNamed)
{
    const std::wstring missing = File(L"no-such-folder");
    const Finished run = quorlin_test::RunIn(work_, L"cmd /c \"set \"TMP=" + missing + L"\"&& set \"TEMP=" + missing +
                                                        L"\"&& " + HostLine(L"replay suite") + L"\"", 120000);
    EXPECT_EQ(3u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("quorlin-host: cannot make a file for a script's output in the temporary "
                                      "folder " + ToUtf8(missing) + "\\ (TMP or TEMP names it): "));
    EXPECT_THAT(run.output, Not(HasSubstr(" passed, "))) << run.output;
}

}  // namespace
