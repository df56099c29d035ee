// The reference host, quorlin-host.exe, run as a test engineer runs it: as a program of its own, on
// the registered DLL, against the live simulated grid with real mouse and keyboard input. What it
// prints, its exit code and the files it leaves are what count. HostProgram runs it (RunIn);
// kBadRuns lists the runs it must refuse, each with its exit code.
#include "platform/ComPtr.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"
#include "sim/SimGrid.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "QuorlinVersion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wincodec.h>

#include <string>
#include <vector>

using ::testing::HasSubstr;
using quorlin_test::Finished;
using quorlin_sim::SimGrid;

namespace {

Finished RunIn(const std::wstring& folder, std::wstring commandLine)
{
    return quorlin_test::RunIn(folder, std::move(commandLine), 120000);
}

// The host is registered for the tests' length (registration_test wipes the class's keys under the
// same ctest lock), and runs in a folder of its own, where its files are looked for.
class HostProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        work_ = std::wstring(temp) + L"quorlin-host-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(work_.c_str(), nullptr);
        registration_ = RunIn(BesideTestProgram(L""), L"regsvr32 /s Quorlin.dll");
    }
    static void TearDownTestSuite()
    {
        RunIn(BesideTestProgram(L""), L"regsvr32 /s /u Quorlin.dll");
        Clean();
        RemoveDirectoryW(work_.c_str());
    }
    void SetUp() override
    {
        ASSERT_EQ(0u, registration_.exitCode) << registration_.output;
        Clean();
    }

    static void Clean()
    {
        for (const std::wstring& name : Files())
            DeleteFileW((work_ + name).c_str());
    }

    static Finished Host(const std::wstring& arguments)
    {
        return RunIn(work_, L"\"" + BesideTestProgram(L"quorlin-host.exe") + L"\" " + arguments);
    }
    static void Write(const wchar_t* name, const std::string& text)
    {
        CHandle file(CreateFileW((work_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    static std::string Read(const wchar_t* name)
    {
        std::string text;
        CHandle file(CreateFileW((work_ + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        char buffer[4096];
        DWORD read = 0;
        while (file.IsValid() && ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
            text.append(buffer, read);
        return text;
    }
    static std::vector<std::wstring> Files()
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((work_ + L"*").c_str(), &found);
        for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        return names;
    }

    static std::wstring work_;
    static Finished registration_;
};

std::wstring HostProgram::work_;
Finished HostProgram::registration_;

// Client points of the grid the host shows (the default layout: only its place on the screen differs).
std::string TabPoint(int sheet)
{
    SimGrid grid;
    const POINT tab = grid.SheetTabPoint(sheet);
    return std::to_string(tab.x) + " " + std::to_string(tab.y);
}

// ActivateCell and Click have no way to the grid but the real mouse; SelectRow and SelectColumn
// click the headings' edge.
TEST_F(HostProgram, ReplayRunsAScriptOnTheLiveGrid)
{
    Write(L"steps.txt", "# a small test\n"
                        "ActivateCell 4 3\n"
                        "Click " + TabPoint(2) + "\n"
                        "\n"
                        "SetCellData 5 1 \"say \"\"hi\"\"\"\n"
                        "GetCellData 5 1 \"say \"\"hi\"\"\"   # the text as written\n"
                        "RowCount 250\n"
                        "SelectRow 7\n"
                        "SelectColumn 2\n");
    Finished run = Host(L"replay steps.txt");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("line 6: GetCellData 5 1 \"say \"\"hi\"\"\" -> ok: \"say \"\"hi\"\"\"\n"));
    EXPECT_THAT(run.output, HasSubstr("\ngrid: sheet 2, active (7, 2), texts {"));
    EXPECT_THAT(run.output, HasSubstr("(1, 4, 2) \"210\" (2, 5, 1) \"say \"hi\"\" }\n"));
}

std::vector<std::string> LinesOf(const std::string& output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    return lines;
}

// Each step's member accesses, as the server traces them, come before the step's own line and
// after the line of the step before it.
TEST_F(HostProgram, ReplayWithTracePrintsTheServersMemberAccessesInOrder)
{
    Write(L"steps.txt", "GetCellData 1 1 \"Region\"\n"
                        "SetCellData 5 1 \"Total\"\n"
                        "RowCount 250\n");
    Finished run = Host(L"replay steps.txt --trace");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    const std::vector<std::string> want = {
        "trace: Func = GetProperty, Prop = EntryRC(1,1), Val = Region, hr = 0",
        "host: report GetCellData 1 1 \"Region\" -> ok",
        "line 1: GetCellData 1 1 \"Region\" -> ok: \"Region\"",
        "trace: Func = GetProperty, Prop = row, Val = 1, hr = 0",
        "trace: Func = GetProperty, Prop = col, Val = 1, hr = 0",
        "trace: InvokeMethod Func = SetActiveCell, Vars = [5, 1], Val = , hr = 0",
        "trace: Func = SetProperty, Prop = Entry, Val = Total, hr = 0",
        "trace: InvokeMethod Func = SetActiveCell, Vars = [1, 1], Val = , hr = 0",
        "host: report SetCellData 5 1 \"Total\" -> ok",
        "line 2: SetCellData 5 1 \"Total\" -> ok",
        "trace: Func = GetProperty, Prop = LastRow, Val = 250, hr = 0",
        "line 3: RowCount 250 -> ok: 250",
    };
    const std::vector<std::string> lines = LinesOf(run.output);
    ASSERT_LE(want.size(), lines.size()) << run.output;
    EXPECT_EQ(want, std::vector<std::string>(lines.begin(), lines.begin() + want.size())) << run.output;

    Finished quiet = Host(L"replay steps.txt");
    EXPECT_EQ(0u, quiet.exitCode) << quiet.output;
    EXPECT_THAT(quiet.output, ::testing::Not(HasSubstr("trace: ")));
}

TEST_F(HostProgram, RecordWritesTheUsersStepsAsAScriptThatReplays)
{
    Write(L"user.txt", "ClickCell 3 2\n"
                       "DoubleClickCell 4 3\n"
                       "ClickSheetTab 2\n"
                       "TypeText \"a\"\"b\"\n"
                       "PressKey Enter\n"
                       "ClickRowHeading 6\n"
                       "PressKey Right\n");
    Finished run = Host(L"record recorded.txt --user user.txt");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ("# Recorded by quorlin-host from user.txt; replay it with quorlin-host replay.\r\n"
              "SelectCell 3 2  # click\r\n"
              "SelectCell 4 3  # click\r\n"
              "ActivateCell 4 3  # double click\r\n"
              "Click " + TabPoint(2) + "  # click\r\n"
              "SetCellData 4 3 \"a\"\"b\"  # keyboard\r\n"
              "SelectRow 6  # click\r\n"
              "SelectCell 6 4  # keyboard\r\n",
              Read(L"recorded.txt"));
    EXPECT_THAT(run.output, HasSubstr("\ngrid: sheet 2, active (6, 4), texts {"));

    Finished replay = Host(L"replay recorded.txt");
    EXPECT_EQ(0u, replay.exitCode) << replay.output;
    EXPECT_THAT(replay.output, HasSubstr("\ngrid: sheet 2, active (6, 4), texts {"));
    EXPECT_THAT(Files(), ::testing::UnorderedElementsAre(L"user.txt", L"recorded.txt"));
}

struct RecordCount {
    const char* user;
    const char* said;
};

// A count of one takes its noun in the singular.
TEST_F(HostProgram, RecordCountsItsStepsAndActionsInWords)
{
    const RecordCount counts[] = {
        {"ClickCell 3 2\n", "\nrecorded 1 step from 1 user action to "},
        {"ClickCell 3 2\nClickCell 4 2\n", "\nrecorded 2 steps from 2 user actions to "},
        {"ClickCell 3 2\nDoubleClickCell 4 3\n", "\nrecorded 3 steps from 2 user actions to "},
    };
    for (const RecordCount& count : counts) {
        SCOPED_TRACE(count.user);
        Clean();
        Write(L"user.txt", count.user);
        Finished run = Host(L"record recorded.txt --user user.txt");
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_THAT(run.output, HasSubstr(count.said));
    }
}

SIZE DecodedSize(const std::wstring& path)
{
    CComPtr<IWICImagingFactory> factory;
    CComPtr<IWICBitmapDecoder> decoder;
    CComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                     reinterpret_cast<void**>(&factory)));
    if (factory &&
        SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)))
        frame->GetSize(&width, &height);
    return SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
}

TEST_F(HostProgram, DemoReplaysItsRecordingToAnEqualGridAndPicturesIt)
{
    Finished run = Host(L"demo picture.png");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr("demo: 16 user actions, 14 steps recorded to "));
    EXPECT_THAT(run.output, HasSubstr("\ndemo: 14 steps replayed\n"));
    EXPECT_THAT(run.output, HasSubstr("\ndemo: the grids are equal: sheet 1, active (6, 2), texts {"));
    EXPECT_THAT(run.output, HasSubstr("picture.png (560 x 216 pixels)\n"));

    SimGrid grid;
    RECT window;
    ASSERT_TRUE(GetWindowRect(grid.Window(), &window));
    const SIZE picture = DecodedSize(work_ + L"picture.png");
    EXPECT_EQ(window.right - window.left, picture.cx);
    EXPECT_EQ(window.bottom - window.top, picture.cy);
}

struct BadRun {
    const wchar_t* arguments;
    const char* file;  // what bad.txt holds; null for no file
    DWORD exitCode;
    const char* message;
    const char* absent = nullptr;  // what must not be said: a sign that something ran
};

// Bad input stops before the grid shows; a step the server fails stops the replay at its line.
const BadRun kBadRuns[] = {
    {L"replay bad.txt", "SelectCell 3 2\nSelectcell 3 2\n", 2,
     "bad.txt:2: unknown step \"Selectcell\" (names keep their case: SelectCell)"},
    {L"replay bad.txt", "Frobnicate 1\n", 2, "bad.txt:1: unknown step \"Frobnicate\"; the steps are SelectCell,"},
    {L"replay bad.txt", "SetCellData 5 1\n", 2, "bad.txt:1: SetCellData takes 3 arguments (row col text), not 2"},
    {L"replay bad.txt", "GetCellData 5 1 \"a\" \"b\"\n", 2,
     "bad.txt:1: GetCellData takes 2 or 3 arguments (row col [expected]), not 4"},
    {L"replay bad.txt", "SelectRow seven\n", 2, "bad.txt:1: row seven is not a number"},
    {L"replay bad.txt", "SelectCell 99999999999 1\n", 2,
     "bad.txt:1: row 99999999999 is too large: the most is 2147483647"},
    {L"replay bad.txt", "SelectCell 2147483648 1\n", 2, "bad.txt:1: row 2147483648 is too large: the most is 2147483647"},
    {L"replay bad.txt", "SelectCell 1 -2147483649\n", 2,
     "bad.txt:1: col -2147483649 is too small: the least is -2147483648"},
    {L"replay bad.txt", "SelectCell 1x 1\n", 2, "bad.txt:1: row 1x is not a number"},
    {L"replay bad.txt", "SelectCell 251 1\n", 1,
     "line 1: SelectCell 251 1 -> failed: row 251 lies outside the grid, which has 250 rows and 20 columns [80070057"},
    {L"replay bad.txt", "ActivateColumn 21\n", 1,
     "line 1: ActivateColumn 21 -> failed: column 21 lies outside the grid, which has 250 rows and 20 columns [80040205"},
    {L"replay bad.txt", "MakeCellVisible 1000000 1000000\n", 1,
     "-> failed: row 1000000 lies outside the grid, which has 250 rows and 20 columns [80040205"},
    {L"replay bad.txt", "SelectRow 0\n", 1, "-> failed: row 0 lies outside the grid, which has 250 rows and 20 columns"},
    {L"replay bad.txt --bogus", "RowCount\n", 2, "quorlin-host: unknown option --bogus\nusage: quorlin-host replay"},
    {L"replay bad.txt b", "RowCount\n", 2, "quorlin-host: cannot read b: no such file or folder\n"},
    {L"replay", "RowCount\n", 2, "quorlin-host: replay takes SCRIPT or FOLDER, none given\nusage: "},
    {L"replay bad.txt --junit", "RowCount\n", 2, "quorlin-host: --junit needs a value after it\nusage: "},
    {L"replay bad.txt --launch \"\"", "RowCount\n", 2, "quorlin-host: --launch needs a non-empty value\nusage: "},
    {L"record bad.txt --keep-going", "RowCount\n", 2, "quorlin-host: record does not take --keep-going\nusage: "},
    {L"replay bad.txt --user bad.txt", "RowCount\n", 2, "quorlin-host: replay does not take --user\nusage: "},
    {L"replay bad.txt", "", 4, "quorlin-host: bad.txt holds no step: a replay of it would test nothing"},
    {L"replay bad.txt", "# only a comment\n\n   \n", 4, "quorlin-host: bad.txt holds no step"},
    {L"replay bad.txt --pictures bad.txt", "RowCount\n", 2, "bad.txt: it is no folder"},
    {L"replay bad.txt --junit bad.txt\\report.xml", "RowCount\n", 2, "\\bad.txt\\report.xml: "},
    {L"Replay bad.txt", "RowCount\n", 2,
     "quorlin-host: unknown command Replay: the commands are replay, record and demo\nusage: "},
    {L"replay bad.txt", "SetCellData 5 1 abc\n", 2, "bad.txt:1: text abc is not in double quotes"},
    {L"replay bad.txt", "SetCellData 5 1 \"abc\n", 2, "bad.txt:1: the text \"abc has no closing quote"},
    {L"replay bad.txt", nullptr, 2, "quorlin-host: cannot read bad.txt: "},
    {L"replay bad.txt", "RowCount\nGetCellData 1 1 \"Total\"\n", 1,
     "line 2: GetCellData 1 1 \"Total\" -> failed: \"Region\", expected \"Total\"\nquorlin-host: bad.txt:2: the step failed"},
    {L"replay bad.txt", "SelectCell 300 2\n", 1, "quorlin-host: bad.txt:1: the step failed"},
    {L"record out.txt --user bad.txt", "ClickCell 3\n", 2, "bad.txt:1: ClickCell takes 2 arguments (row col), not 1"},
    {L"record out.txt --user bad.txt", "PressKey Home\n", 2,
     "bad.txt:1: key Home is not one of Up, Down, Left, Right, Enter, Escape, F2"},
    {L"record out.txt --user bad.txt", "ClickCell 3 two\n", 2, "bad.txt:1: col two is not a number"},
    {L"record out.txt --user bad.txt", "ClickCell 3 2\nClickCell 300 2\n", 2,
     "bad.txt:2: ClickCell 300 2 lies off the grid"},
    {L"record out.txt --user bad.txt", nullptr, 2, "quorlin-host: cannot read bad.txt: "},
    {L"record out.txt --user bad.txt", "ClickCell 3 2\nClickSheetTab 4\n", 2,
     "bad.txt:2: ClickSheetTab 4 lies off the grid: sheet 4 lies outside the grid, which has 3 sheets", "user: "},
    {L"record out.txt --user bad.txt", "ClickCell 3 2\nClickColumnHeading 21\n", 2,
     "bad.txt:2: ClickColumnHeading 21 lies off the grid: column 21 lies outside the grid, which has 250 rows and 20 "
     "columns", "user: "},
    {L"replay nul.txt", nullptr, 2, "quorlin-host: cannot read nul.txt: its name is a device's, not a file's"},
    {L"replay AUX.txt", nullptr, 2, "quorlin-host: cannot read AUX.txt: its name is a device's, not a file's"},
    {L"replay sub\\com7.steps.txt", nullptr, 2, "cannot read sub\\com7.steps.txt: its name is a device's"},
    {L"replay con", nullptr, 2, "quorlin-host: cannot read con: its name is a device's"},
    {L"record lpt1.txt --user bad.txt", "ClickCell 3 2\n", 2, "quorlin-host: cannot write lpt1.txt: its name is a device's"},
    {L"record out.txt --user prn.txt", nullptr, 2, "quorlin-host: cannot read prn.txt: its name is a device's"},
    {L"replay bad.txt --junit Nul.xml", "RowCount\n", 2, "quorlin-host: cannot write Nul.xml: its name is a device's"},
    {L"replay bad.txt --pictures aux", "RowCount\n", 2, "quorlin-host: cannot write into aux: its name is a device's"},
    {L"demo com9.png", nullptr, 2, "quorlin-host: cannot write com9.txt: its name is a device's, not a file's"},
    {L"replay .", nullptr, 4, "quorlin-host: . holds no *.txt script: a replay of it would test nothing"},
    {L"record . --user bad.txt", "ClickCell 3 2\n", 2, "quorlin-host: cannot write .: it is a folder, not a file", "user: "},
    {L"record sub/ --user bad.txt", "ClickCell 3 2\n", 2, "quorlin-host: cannot write sub/: it is a folder, not a file",
     "user: "},
    {L"record bad.txt --user bad.txt", "ClickCell 3 2\n", 2,
     "quorlin-host: cannot write bad.txt: it is also an input, bad.txt, which it would overwrite", "user: "},
    {L"replay bad.txt --junit BAD.TXT", "RowCount\n", 2, "quorlin-host: cannot write BAD.TXT: it is also an input",
     "line 1"},
    {L"record nowhere\\out.txt --user bad.txt", "ClickCell 3 2\n", 2, "quorlin-host: cannot write "},
};

TEST_F(HostProgram, BadInputIsNamedAndLeavesNoOutput)
{
    for (const BadRun& bad : kBadRuns) {
        SCOPED_TRACE(ToUtf8(bad.arguments) + " with " + (bad.file ? bad.file : "no file"));
        Clean();
        if (bad.file)
            Write(L"bad.txt", bad.file);
        Finished run = Host(bad.arguments);
        EXPECT_EQ(bad.exitCode, run.exitCode);
        EXPECT_THAT(run.output, HasSubstr(bad.message));
        if (bad.absent) {
            EXPECT_THAT(run.output, ::testing::Not(HasSubstr(bad.absent)));
        }
        std::vector<std::wstring> left;
        if (bad.file)
            left.push_back(L"bad.txt");
        EXPECT_EQ(left, Files());
    }
}

struct ScriptBytes {
    std::string content;
    DWORD exitCode;
    const char* said;
};

// CR, LF and CR LF each end a line; a control character inside a text is refused with its line.
TEST_F(HostProgram, ScriptLinesEndAtAnyLineEndAndTextsHoldNoControlCharacter)
{
    using namespace std::string_literals;
    const ScriptBytes scripts[] = {
        {"RowCount 250\nGetCellData 1 1 \"Region\"\n\nColumnCount 20", 0, "line 4: ColumnCount 20 -> ok: 20\n"},
        {"RowCount 250\r\nGetCellData 1 1 \"Region\"\r\n\r\nColumnCount 20\r\n", 0, "line 4: ColumnCount 20 -> ok: 20\n"},
        {"RowCount 250\rGetCellData 1 1 \"Region\"\r\rColumnCount 20\r", 0, "line 4: ColumnCount 20 -> ok: 20\n"},
        {"RowCount 250\rGetCellData 1 1 \"Region\"\n\r\nColumnCount 20\n", 0, "line 4: ColumnCount 20 -> ok: 20\n"},
        {"RowCount\nSetCellData 1 1 \"ab\0cd\"\n"s, 2,
         "steps.txt:2: the control character U+0000 stands inside a text, after \"ab\": no cell's text may hold one"},
        {"SetCellData 1 1 \"\x01\"\n", 2, "steps.txt:1: the control character U+0001 stands inside a text, after \"\""},
        {"RowCount\rGetCellData 1 1 \"a\x7f\"\n", 2, "steps.txt:2: the control character U+007F stands inside a text"},
        {"SetCellData 1 1 \"a\tb\"\nGetCellData 1 1 \"a\tb\"\n", 0, "line 2: GetCellData 1 1 \"a\tb\" -> ok"},
    };
    for (const ScriptBytes& script : scripts) {
        SCOPED_TRACE(script.content);
        Write(L"steps.txt", script.content);
        Finished run = Host(L"replay steps.txt");
        EXPECT_EQ(script.exitCode, run.exitCode);
        EXPECT_THAT(run.output, HasSubstr(script.said));
    }
}

const char kTwoFailures[] = "RowCount 250\n"
                           "SelectCell 251 1\n"
                           "GetCellData 1 1 \"Region\"\n"
                           "GetCellData 1 2 \"<Units> & more\"\n"
                           "SelectCell 3 2\n";

struct CiRun {
    const wchar_t* arguments;
    DWORD exitCode;
    const char* lastLine;
};

// Every replay ends with its tally; --keep-going runs the steps after a failure too.
TEST_F(HostProgram, ReplayEndsWithTheTallyOfItsSteps)
{
    const CiRun runs[] = {
        {L"replay steps.txt", 1, "1 passed, 1 failed, 3 not run"},
        {L"replay steps.txt --keep-going", 1, "3 passed, 2 failed"},
        {L"replay --keep-going steps.txt --trace", 1, "3 passed, 2 failed"},
    };
    Write(L"steps.txt", kTwoFailures);
    for (const CiRun& ci : runs) {
        SCOPED_TRACE(ToUtf8(ci.arguments));
        Finished run = Host(ci.arguments);
        EXPECT_EQ(ci.exitCode, run.exitCode);
        const std::vector<std::string> lines = LinesOf(run.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(ci.lastLine, lines.back()) << run.output;
    }
    Write(L"steps.txt", "RowCount 250\n");
    Finished one = Host(L"replay steps.txt");
    EXPECT_EQ(0u, one.exitCode);
    EXPECT_THAT(one.output, ::testing::EndsWith("\n1 passed, 0 failed\n"));
}

// What lies between a test case's opening tag and its end: empty when the report has no such case.
std::string TestCaseOf(const std::string& report, const std::string& name)
{
    const std::string open = "<testcase classname=\"steps.txt\" name=\"" + name + "\"";
    const size_t start = report.find(open);
    if (start == std::string::npos)
        return std::string();
    return report.substr(start, report.find("</testcase>", start) - start);
}

void RemoveFolder(const std::wstring& folder, const std::vector<std::wstring>& names)
{
    for (const std::wstring& name : names)
        DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

struct ReportedStep {
    const char* name;     // as the report escapes it
    const char* failure;  // the failure's message as escaped; null for a step that passed
    const char* output;   // a line of what the host said for it
};

// A CI server reads the replay's report: each step a case with its line and time, each failure with
// the host's words, its report and its trace, and a picture of the grid as the failure left it.
TEST_F(HostProgram, KeepGoingWritesAJunitReportAndPicturesOfFailedSteps)
{
    const ReportedStep reported[] = {
        {"line 1: RowCount 250", nullptr, "line 1: RowCount 250 -&gt; ok: 250"},
        {"line 2: SelectCell 251 1",
         "row 251 lies outside the grid, which has 250 rows and 20 columns [80070057",
         "trace: InvokeMethod Func = SetActiveCell, Vars = [251, 1], Val = , hr = 80070057"},
        {"line 3: GetCellData 1 1 &quot;Region&quot;", nullptr, "host: report GetCellData 1 1 &quot;Region&quot; -&gt; ok"},
        {"line 4: GetCellData 1 2 &quot;&lt;Units&gt; &amp; more&quot;",
         "&quot;Units&quot;, expected &quot;&lt;Units&gt; &amp; more&quot;",
         "trace: Func = GetProperty, Prop = EntryRC(1,2), Val = Units, hr = 0"},
        {"line 5: SelectCell 3 2", nullptr, "host: report SelectCell 3 2 -&gt; ok"},
    };
    Write(L"steps.txt", kTwoFailures);
    // The report's and the pictures' folders are made with the missing folders above them.
    Finished run = Host(L"replay steps.txt --keep-going --junit reports\\of\\junit\\report.xml --pictures pictures\\of\\failures");
    const std::wstring folder = work_ + L"pictures\\of\\failures";
    const std::vector<std::wstring> pictures = {L"steps-line-2.png", L"steps-line-4.png"};
    std::vector<SIZE> sizes;
    for (const std::wstring& picture : pictures)
        sizes.push_back(DecodedSize(folder + L"\\" + picture));
    RemoveFolder(folder, pictures);
    RemoveDirectoryW((work_ + L"pictures\\of").c_str());
    RemoveDirectoryW((work_ + L"pictures").c_str());
    EXPECT_EQ(1u, run.exitCode) << run.output;
    SimGrid grid;
    RECT window;
    ASSERT_TRUE(GetWindowRect(grid.Window(), &window));
    for (const SIZE& size : sizes) {
        EXPECT_EQ(window.right - window.left, size.cx);
        EXPECT_EQ(window.bottom - window.top, size.cy);
    }

    const std::string report = Read(L"reports\\of\\junit\\report.xml");
    RemoveFolder(work_ + L"reports\\of\\junit", {L"report.xml"});
    RemoveDirectoryW((work_ + L"reports\\of").c_str());
    RemoveDirectoryW((work_ + L"reports").c_str());
    EXPECT_THAT(report, ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites "));
    EXPECT_THAT(report, HasSubstr("<testsuite name=\"steps.txt\" tests=\"5\" failures=\"2\" errors=\"0\" skipped=\"0\" time=\""));
    for (const ReportedStep& step : reported) {
        SCOPED_TRACE(step.name);
        const std::string testCase = TestCaseOf(report, step.name);
        ASSERT_FALSE(testCase.empty()) << report;
        EXPECT_THAT(testCase, ::testing::ContainsRegex(" time=\"\\d+\\.\\d\\d\\d\">"));
        EXPECT_THAT(testCase, HasSubstr(step.output));
        if (step.failure)
            EXPECT_THAT(testCase, HasSubstr("<failure message=\"" + std::string(step.failure)));
        else
            EXPECT_THAT(testCase, ::testing::Not(HasSubstr("<failure")));
    }
}

// Without --keep-going the steps after the failure are reported as skipped.
TEST_F(HostProgram, AStoppedReplayReportsTheStepsItNeverRanAsSkipped)
{
    Write(L"steps.txt", kTwoFailures);
    Finished run = Host(L"replay steps.txt --junit report.xml");
    EXPECT_EQ(1u, run.exitCode) << run.output;
    const std::string report = Read(L"report.xml");
    EXPECT_THAT(report, HasSubstr("tests=\"5\" failures=\"1\" errors=\"0\" skipped=\"3\""));
    EXPECT_THAT(TestCaseOf(report, "line 5: SelectCell 3 2"), HasSubstr("<skipped message=\"not run: "));
    EXPECT_THAT(TestCaseOf(report, "line 2: SelectCell 251 1"), HasSubstr("<failure message=\"row 251 lies outside"));
}

struct InfoRun {
    const wchar_t* arguments;
    std::string output;  // what standard output begins with
};

std::string Bitness()
{
    return sizeof(void*) == 8 ? "64-bit" : "32-bit";
}

// Asked for, the usage and the versions are the program's output, not a complaint.
TEST_F(HostProgram, HelpAndVersionPrintToStandardOutput)
{
    const InfoRun runs[] = {
        {L"--help", "usage: quorlin-host replay SCRIPT [--keep-going] [--junit FILE] [--pictures DIR] [TARGET] [--trace]\n"},
        {L"replay steps.txt -h", "usage: quorlin-host replay SCRIPT"},
        {L"--version", "quorlin-host " QUORLIN_VERSION_TEXT " (" + Bitness() + ")\nQuorlin.dll " QUORLIN_VERSION_TEXT ".0 ("},
    };
    for (const InfoRun& info : runs) {
        SCOPED_TRACE(ToUtf8(info.arguments));
        Finished run = RunIn(work_, L"cmd /c \"\"" + BesideTestProgram(L"quorlin-host.exe") + L"\" " + info.arguments +
                                        L" 2>nul\"");
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(info.output, run.output.substr(0, info.output.size())) << run.output;
    }
}

// Without the DLL registered for its bitness the host says which regsvr32 registers it.
TEST_F(HostProgram, AnUnregisteredDllIsNamedWithTheRegsvr32ToRun)
{
    ASSERT_EQ(0u, RunIn(BesideTestProgram(L""), L"regsvr32 /s /u Quorlin.dll").exitCode);
    Write(L"steps.txt", "RowCount\n");
    const Finished replay = Host(L"replay steps.txt");
    const Finished version = Host(L"--version");
    ASSERT_EQ(0u, RunIn(BesideTestProgram(L""), L"regsvr32 /s Quorlin.dll").exitCode);
    const std::string want = "Quorlin.dll is not registered: register the " + Bitness() + " Quorlin.dll by running ";
    EXPECT_EQ(3u, replay.exitCode);
    EXPECT_THAT(replay.output, HasSubstr("quorlin-host: " + want));
    EXPECT_THAT(replay.output, HasSubstr("regsvr32.exe Quorlin.dll in the folder that holds it (8004"));
    EXPECT_EQ(3u, version.exitCode);
    EXPECT_THAT(version.output, HasSubstr("\nQuorlin.dll: " + want));
}

#ifdef _WIN64
// The loader finds a bare name beside the host first: a 32-bit Quorlin.dll there, with the 64-bit one
// registered, is named for what it is before COM's own failure.
TEST_F(HostProgram, ADllOfTheOtherBitnessBesideTheHostIsNamed)
{
    wchar_t win32[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"QUORLIN_WIN32_BIN", win32, MAX_PATH)) << "no 32-bit build named";
    const std::wstring mixed = work_ + L"mixed\\";
    CreateDirectoryW(mixed.c_str(), nullptr);
    const bool copied =
        CopyFileW(BesideTestProgram(L"quorlin-host.exe").c_str(), (mixed + L"quorlin-host.exe").c_str(), FALSE) &&
        CopyFileW((std::wstring(win32) + L"\\Quorlin.dll").c_str(), (mixed + L"Quorlin.dll").c_str(), FALSE);
    Write(L"steps.txt", "RowCount\n");
    const Finished replay = RunIn(work_, L"\"" + mixed + L"quorlin-host.exe\" replay steps.txt");
    for (const wchar_t* name : {L"quorlin-host.exe", L"Quorlin.dll"})
        DeleteFileW((mixed + name).c_str());
    RemoveDirectoryW(mixed.c_str());
    ASSERT_TRUE(copied);
    EXPECT_EQ(3u, replay.exitCode);
    EXPECT_THAT(replay.output, HasSubstr("mixed\\Quorlin.dll, is a 32-bit DLL: put the 64-bit Quorlin.dll in its place"))
        << replay.output;
}
#endif

} // namespace
