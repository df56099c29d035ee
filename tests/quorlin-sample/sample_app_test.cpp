// The sample application, quorlin-sample.exe, as a runner meets it: a process of its own whose grid
// windows are found by their class among its windows, and whose grids' objects are reached from
// outside through the standard request for a window's object model, and called through the proxy
// that request gives. SampleApp starts one run of it and ends it as a user would, closing the frame.
#include "engine/MemberCall.h"
#include "engine/Program.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"
#include "sim/SimGrid.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Generous. Measured under Xvfb: the frame is up about 0.6 s after the start, and a run ends about
// 2 s after its frame is closed (Wine waits that long for a window manager to withdraw a captioned
// window, and Xvfb has none).
const DWORD kStartMs = 30000;
const DWORD kEndMs = 10000;

long Left(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    return rect.left;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

class SampleApp : public ::testing::Test {
protected:
    // Started with its standard error into a file of the test's, and nothing on its standard output.
    void Start(const std::wstring& arguments)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        GetTempFileNameW(temp, L"qsa", 0, errorsPath_);
        SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
        errors_.Attach(CreateFileW(errorsPath_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        ASSERT_TRUE(errors_.IsValid());
        quorlin_host::ProgramStart start;
        start.line = L"\"" + BesideTestProgram(L"quorlin-sample.exe") + L"\" " + arguments;
        start.errors = errors_;
        PROCESS_INFORMATION started;
        ASSERT_TRUE(quorlin_host::StartProgram(start, &started)) << GetLastError();
        CloseHandle(started.hThread);
        process_.Attach(started.hProcess);
        processId_ = started.dwProcessId;
    }

    // Its windows are made before it first waits for input.
    void StartShown(const std::wstring& arguments)
    {
        ASSERT_NO_FATAL_FAILURE(Start(arguments));
        ASSERT_EQ(0u, WaitForInputIdle(process_, kStartMs)) << "no frame within " << kStartMs << " ms";
        frame_ = FrameOf(processId_);
        ASSERT_TRUE(frame_) << "no visible top-level window of the process";
    }

    // The grids among the frame's children, from left to right.
    std::vector<HWND> Grids() const
    {
        std::vector<HWND> grids;
        for (HWND grid = nullptr; (grid = FindWindowExW(frame_, grid, quorlin_sim::kGridWindowClass, nullptr));)
            grids.push_back(grid);
        std::sort(grids.begin(), grids.end(), [](HWND a, HWND b) { return Left(a) < Left(b); });
        return grids;
    }

    static CComPtr<IDispatch> ObjectOf(HWND grid)
    {
        CComPtr<IDispatch> object;
        EXPECT_EQ(S_OK, AccessibleObjectFromWindow(grid, OBJID_NATIVEOM, IID_IDispatch,
                                                   reinterpret_cast<void**>(&object)));
        return object;
    }

    // How the run ended, once it has: ~0 when it still ran after kEndMs.
    DWORD ExitCode()
    {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process_, kEndMs)) << "still running after " << kEndMs << " ms";
        DWORD code = ~0u;
        GetExitCodeProcess(process_, &code);
        return code;
    }

    // As a user closes it (Alt-F4 and the close box send the same message).
    DWORD Close()
    {
        PostMessageW(frame_, WM_CLOSE, 0, 0);
        return ExitCode();
    }

    std::string Errors()
    {
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        SetFilePointer(errors_, 0, nullptr, FILE_BEGIN);
        while (ReadFile(errors_, buffer, sizeof(buffer), &read, nullptr) && read)
            text.append(buffer, read);
        return text;
    }

    // A run that a failed check left behind is ended here.
    void EndRun()
    {
        if (process_.IsValid() && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
            TerminateProcess(process_, ~0u);
        process_.Close();
        errors_.Close();
        DeleteFileW(errorsPath_);
    }

    void TearDown() override { EndRun(); }

    HWND frame_ = nullptr;

private:
    struct Search {
        DWORD processId;
        HWND found;
    };
    static BOOL CALLBACK VisibleOfProcess(HWND window, LPARAM lParam)
    {
        auto search = reinterpret_cast<Search*>(lParam);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->processId && IsWindowVisible(window))
            search->found = window;
        return !search->found;
    }
    static HWND FrameOf(DWORD processId)
    {
        Search search = {processId, nullptr};
        EnumWindows(VisibleOfProcess, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    CHandle process_;
    DWORD processId_ = 0;
    CHandle errors_;
    wchar_t errorsPath_[MAX_PATH] = {};
};

std::wstring Text(IDispatch* object, const wchar_t* member)
{
    CComVariant value;
    EXPECT_EQ(S_OK, quorlin_host::GetMember(object, member, &value)) << ToUtf8(member);
    EXPECT_EQ(VT_BSTR, value.vt) << ToUtf8(member);
    return value.vt == VT_BSTR ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
}

long Number(IDispatch* object, const wchar_t* member)
{
    CComVariant value;
    EXPECT_EQ(S_OK, quorlin_host::GetMember(object, member, &value)) << ToUtf8(member);
    EXPECT_EQ(VT_I4, value.vt) << ToUtf8(member);
    return value.vt == VT_I4 ? value.lVal : -1;
}

void Put(IDispatch* object, const wchar_t* member, long value)
{
    EXPECT_EQ(S_OK, quorlin_host::PutMember(object, member, CComVariant(value))) << ToUtf8(member);
}

TEST_F(SampleApp, HandsItsGridsObjectToAnotherProcess)
{
    ASSERT_NO_FATAL_FAILURE(StartShown(L"--title \"Sample under test\" --at 50 60 --rows 40 --cols 12 --sheets 4 "
                                       L"--cell 3 7 5 \"far off\""));
    EXPECT_EQ(L"Sample under test", WindowText(frame_));
    RECT placed;
    GetWindowRect(frame_, &placed);
    EXPECT_EQ(50, placed.left);
    EXPECT_EQ(60, placed.top);
    const std::vector<HWND> grids = Grids();
    ASSERT_EQ(1u, grids.size());
    EXPECT_EQ(L"Grid 1", WindowText(grids[0]));
    {
        CComPtr<IDispatch> grid = ObjectOf(grids[0]);
        ASSERT_TRUE(grid);
        EXPECT_EQ(40, Number(grid, L"LastRow"));
        EXPECT_EQ(12, Number(grid, L"LastCol"));
        EXPECT_EQ(4, Number(grid, L"NumSheets"));
        EXPECT_EQ(L"Region", Text(grid, L"EntryRC(1,1)"));
        EXPECT_EQ(L"far off", Text(grid, L"EntrySRC(3,7,5)"));
        EXPECT_EQ(1, Number(grid, L"Sheet"));
        Put(grid, L"row", 9);
        Put(grid, L"col", 4);
        EXPECT_EQ(9, Number(grid, L"row"));
        EXPECT_EQ(4, Number(grid, L"col"));
    }
    EXPECT_EQ(0u, Close());
}

// Side by side, each grid answers for itself.
TEST_F(SampleApp, ShowsAsManyGridsAsAskedEachWithItsOwnObject)
{
    ASSERT_NO_FATAL_FAILURE(StartShown(L"--grids 2 --no-data"));
    const std::vector<HWND> grids = Grids();
    ASSERT_EQ(2u, grids.size());
    EXPECT_EQ(L"Grid 1", WindowText(grids[0]));
    EXPECT_EQ(L"Grid 2", WindowText(grids[1]));
    RECT first, second;
    GetWindowRect(grids[0], &first);
    GetWindowRect(grids[1], &second);
    EXPECT_LE(first.right, second.left);
    {
        CComPtr<IDispatch> one = ObjectOf(grids[0]), two = ObjectOf(grids[1]);
        ASSERT_TRUE(one && two);
        Put(two, L"row", 5);
        EXPECT_EQ(1, Number(one, L"row"));
        EXPECT_EQ(5, Number(two, L"row"));
        EXPECT_EQ(L"", Text(one, L"EntryRC(1,1)"));
    }
    EXPECT_EQ(0u, Close());
}

// No message box: the runs are headless. One line names what was refused.
TEST_F(SampleApp, RefusesABadArgumentWithOneLineOnStandardError)
{
    const struct {
        const wchar_t* arguments;
        const char* named;
    } cases[] = {
        {L"--rows x", "--rows"},
        {L"--grids 0", "--grids"},
        {L"--cell 4 1 1 x", "--cell 4 1 1"},
        {L"--title", "--title"},
        {L"--colour red", "--colour"},
        {L"--sheets 9", "--sheets 9"},  // refused by the grid's layout, after start-up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.arguments));
        ASSERT_NO_FATAL_FAILURE(Start(c.arguments));
        EXPECT_EQ(2u, ExitCode());
        const std::vector<std::string> lines = quorlin_test::Lines(Errors());
        ASSERT_EQ(1u, lines.size()) << Errors();
        EXPECT_THAT(lines[0], HasSubstr(c.named));
        EndRun();
    }
}

// Asked for its usage it prints it and ends at once, with no frame to close.
TEST_F(SampleApp, PrintsItsUsageOnHelp)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const quorlin_test::Finished run =
        quorlin_test::RunIn(temp, L"\"" + BesideTestProgram(L"quorlin-sample.exe") + L"\" --help", kEndMs);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_THAT(run.output, ::testing::StartsWith("usage: quorlin-sample [--title TEXT]"));
    EXPECT_THAT(run.output, HasSubstr("--cell SHEET ROW COL TEXT"));
}

}  // namespace
