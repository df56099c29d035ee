// The Formula 1 grid adapter on a simulated grid served through the host double: member access by
// name with its trace lines, the grid hooks, and replay end to end through ITavCustTableReplay.
#include "interfaces/HitArea.h"
#include "support/GridServer.h"
#include "support/StepText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <functional>

using quorlin_test::GridServer;
using quorlin_test::HostDouble;
using quorlin_sim::SimGrid;
using quorlin_test::StepText;
using quorlin_test::TraceCapture;

namespace {

// What an area holds before the hit test: no area at all, so that the test sees every area it writes.
const GridHitArea kUnwrittenArea = static_cast<GridHitArea>(0);

CComVariant Int(long value)
{
    return CComVariant(value);
}

struct GridFixture : ::testing::Test {
    explicit GridFixture(const SimGrid::Layout& layout = SimGrid::Layout()) : s(layout) {}
    GridServer s;
    CQuorlin& q = *s.server;

    void TearDown() override
    {
        s.Release();
        EXPECT_EQ(0, s.host.OutstandingReferences());
    }
    void Clear()
    {
        s.host.log.clear();
        s.host.reported.clear();
        s.grid.calls.clear();
    }
    std::vector<std::string> Reported() const
    {
        std::vector<std::string> steps;
        for (const auto& step : s.host.reported)
            steps.push_back(StepText(step));
        return steps;
    }
};

using MemberAccessTest = GridFixture;

// What each form sends to the host and the line it writes.
TEST_F(MemberAccessTest, NamesSentAndTraceLines)
{
    s.grid.SetText(3, 5, L"hello");
    int three = 3, five = 5;
    CComBSTR text;
    CComVariant value;
    long rows = 0;
    CComVariant x(150L), y(300L), row, col, result;
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT result;
        const char* hostCall;
        const char* trace;
    } cases[] = {
        {"formatted name", [&] { return q.GetProperty(L"EntryRC(%d,%d)", &text, &three, &five); }, S_OK,
         "GetProperty(EntryRC(3,5))", "Func = GetProperty, Prop = EntryRC(3,5), Val = hello, hr = 0"},
        {"placeholders without indices go unformatted", [&] { return q.GetProperty(L"EntryRC(%d,%d)", &value); },
         DISP_E_UNKNOWNNAME, "GetProperty(EntryRC(%d,%d))",
         "Func = GetProperty, Prop = EntryRC(%d,%d), Val = , hr = 80020006"},
        {"typed read", [&] { return q.GetProperty(L"LastRow", &rows); }, S_OK, "GetProperty(LastRow)",
         "Func = GetProperty, Prop = LastRow, Val = 250, hr = 0"},
        {"write a number", [&] { return q.SetProperty(L"row", 7L); }, S_OK, "SetProperty(row, 7)",
         "Func = SetProperty, Prop = row, Val = 7, hr = 0"},
        {"write a string", [&] { return q.SetProperty(L"Entry", L"abc"); }, S_OK, "SetProperty(Entry, abc)",
         "Func = SetProperty, Prop = Entry, Val = abc, hr = 0"},
        {"method with out arguments",
         [&] { return q.InvokeMethod(CComBSTR(L"TwipsToRC"), &x, &y, &row, &col, &result); }, S_OK,
         "InvokeMethod(TwipsToRC, [150, 300, <empty>, <empty>])",
         "InvokeMethod Func = TwipsToRC, Vars = [150, 300, 1, 0], Val = , hr = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        TraceCapture trace;
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ((std::vector<std::string>{c.hostCall}), s.host.Calls());
        EXPECT_EQ((std::vector<std::string>{c.trace}), trace.lines);
    }
    EXPECT_STREQ(L"hello", text);
    EXPECT_EQ(250, rows);
    EXPECT_EQ(7, s.grid.Row());
}

TEST_F(MemberAccessTest, FailuresAndConversions)
{
    long value = 42;
    CComBSTR text(L"kept");
    {
        TraceCapture trace;
        s.grid.FailMember("LastRow", E_FAIL);
        EXPECT_EQ(E_FAIL, q.GetProperty(L"LastRow", &value));
        EXPECT_EQ(42, value);
        ASSERT_EQ(1u, trace.lines.size());
        EXPECT_EQ("Func = GetProperty, Prop = LastRow, Val = , hr = 80004005", trace.lines[0]);
    }
    {
        TraceCapture trace;
        s.grid.SetText(2, 2, L"abc");
        int two = 2;
        EXPECT_EQ(DISP_E_TYPEMISMATCH, q.GetProperty(L"EntryRC(%d,%d)", &value, &two, &two));
        EXPECT_EQ(42, value);  // the trace, written before the conversion, shows the read's success
        EXPECT_EQ((std::vector<std::string>{"Func = GetProperty, Prop = EntryRC(2,2), Val = abc, hr = 0"}),
                  trace.lines);
    }
    EXPECT_EQ(E_POINTER, q.GetProperty(L"Sheet", static_cast<BSTR*>(nullptr)));
}

TEST_F(MemberAccessTest, WithoutTheServiceNothingIsCalledOrTraced)
{
    long value = 42;
    CComBSTR text(L"kept");
    CComVariant a, b, result;
    TraceCapture trace;
    s.host.ServeWithoutInterface(IID_ITavAcxMemberAccess);
    EXPECT_EQ(S_OK, q.GetProperty(L"LastRow", &value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(S_OK, q.GetProperty(L"Sheet", &text));
    ASSERT_NE(nullptr, text.m_str);
    EXPECT_EQ(0u, text.Length());
    EXPECT_EQ(S_OK, q.SetProperty(L"row", 2L));
    EXPECT_EQ(S_OK, q.InvokeMethod(CComBSTR(L"SetActiveCell"), &a, &b, &result));
    q.SetHost(nullptr);
    EXPECT_EQ(E_POINTER, q.GetProperty(L"LastRow", &value));
    EXPECT_EQ(E_POINTER, q.SetProperty(L"row", 2L));
    EXPECT_EQ(E_POINTER, q.InvokeMethod(CComBSTR(L"SetActiveCell"), &a, &b, &result));
    EXPECT_EQ(E_POINTER, q.InvokeObjectMethod(CComBSTR(L"Sheet"), CComBSTR(L"Select"), &result, &a, nullptr,
                                              nullptr, nullptr, nullptr));
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_TRUE(s.grid.calls.empty());
}

TEST_F(MemberAccessTest, ArgumentOrderAndCopyBack)
{
    // The two-argument form reverses: the column goes first, the control receives the row first.
    CComVariant col(3L), row(2L), result;
    EXPECT_EQ(S_OK, q.InvokeMethod(CComBSTR(L"SetActiveCell"), &col, &row, &result));
    EXPECT_EQ((std::vector<std::string>{"SetActiveCell(2, 3)"}), s.grid.calls);
    EXPECT_EQ(2, s.grid.Row());
    EXPECT_EQ(3, s.grid.Col());

    // The third and fourth arguments come back with the control's answers, their old contents gone.
    POINT cell = s.grid.CellCenter(4, 2);
    CComVariant x(static_cast<long>(cell.x * s.grid.TwipsPerPixel()));
    CComVariant y(static_cast<long>(cell.y * s.grid.TwipsPerPixel()));
    CComVariant hitRow(L"old"), hitCol(L"old");
    EXPECT_EQ(S_OK, q.InvokeMethod(CComBSTR(L"TwipsToRC"), &x, &y, &hitRow, &hitCol, &result));
    ASSERT_EQ(S_OK, hitRow.ChangeType(VT_I4));
    ASSERT_EQ(S_OK, hitCol.ChangeType(VT_I4));
    EXPECT_EQ(4, hitRow.lVal);
    EXPECT_EQ(2, hitCol.lVal);

    Clear();
    EXPECT_NE(S_OK, q.InvokeMethod(CComBSTR(L"Recalc"), &result));
    EXPECT_EQ((std::vector<std::string>{"InvokeMethod(Recalc, [])"}), s.host.Calls());

    // Optional arguments are packed: the first and third given send two elements.
    Clear();
    CComVariant first(1L), third(3L);
    q.InvokeObjectMethod(CComBSTR(L"Sheet"), CComBSTR(L"Select"), &result, &first, nullptr, &third, nullptr,
                         nullptr);
    EXPECT_EQ("InvokeObjectMethod(Sheet, Select, [1, 3])", s.host.Calls().at(0));
    EXPECT_EQ(1, first.lVal);
    EXPECT_EQ(3, third.lVal);
}

// Every single-argument form of InvokeMethod: argument k in element k - 1 (the two-argument form
// reversed), each copied back whether the call succeeded or not, and the line lists them in order.
TEST_F(MemberAccessTest, EveryInvokeMethodFormSendsItsArgumentsInOrder)
{
    const struct {
        int count;
        const char* sent;
    } forms[] = {
        {1, "[1]"}, {2, "[2, 1]"}, {3, "[1, 2, 3]"}, {4, "[1, 2, 3, 4]"}, {5, "[1, 2, 3, 4, 5]"},
        {6, "[1, 2, 3, 4, 5, 6]"}, {8, "[1, 2, 3, 4, 5, 6, 7, 8]"}, {9, "[1, 2, 3, 4, 5, 6, 7, 8, 9]"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.count);
        Clear();
        CComVariant v[9] = {Int(1), Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9)};
        CComVariant result;
        const CComBSTR method(L"Echo");
        TraceCapture trace;
        HRESULT hr = E_UNEXPECTED;
        switch (form.count) {
        case 1: hr = q.InvokeMethod(method, &v[0], &result); break;
        case 2: hr = q.InvokeMethod(method, &v[0], &v[1], &result); break;
        case 3: hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &result); break;
        case 4: hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &v[3], &result); break;
        case 5: hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &v[3], &v[4], &result); break;
        case 6: hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &result); break;
        case 8: hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &result); break;
        default:
            hr = q.InvokeMethod(method, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &result);
            break;
        }
        EXPECT_EQ(DISP_E_UNKNOWNNAME, hr);  // the grid has no such method
        EXPECT_EQ((std::vector<std::string>{std::string("InvokeMethod(Echo, ") + form.sent + ")"}), s.host.Calls());
        const std::string vars = std::string(form.sent).substr(1, std::string(form.sent).size() - 2);
        EXPECT_EQ((std::vector<std::string>{"InvokeMethod Func = Echo, Vars = [" + vars + "], Val = , hr = 80020006"}),
                  trace.lines);
        for (int k = 0; k < form.count; ++k)
            EXPECT_EQ(k + 1, v[k].lVal);
    }
}

// The forms nothing in the product calls: a read into a double, a write of a double, an object's
// method with an argument array of the caller's.
TEST_F(MemberAccessTest, DoubleFormsAndAnObjectMethodWithAnArray)
{
    double rows = 0;
    EXPECT_EQ(S_OK, q.GetProperty(L"LastRow", &rows));
    EXPECT_EQ(250.0, rows);
    Clear();
    EXPECT_EQ(S_OK, q.SetProperty(L"TopRow", 4.0));
    EXPECT_EQ((std::vector<std::string>{"SetProperty(TopRow, 4)"}), s.host.Calls());

    Clear();
    CTavSafeArray args(1, 1, VT_VARIANT);
    CComVariant one = Int(1), result;
    ASSERT_EQ(S_OK, args.PutElement(&one, 0, 0));
    TraceCapture trace;
    q.InvokeObjectMethod(CComBSTR(L"Sheet"), CComBSTR(L"Select"), &args, &result);
    EXPECT_EQ((std::vector<std::string>{"InvokeObjectMethod(Sheet, Select, [1])"}), s.host.Calls());
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(0u, trace.lines[0].find("InvokeMethod Func = Sheet.Select, Vars = [1], Val = ")) << trace.lines[0];

    q.SetHost(nullptr);
    EXPECT_EQ(E_POINTER, q.InvokeObjectMethod(CComBSTR(L"Sheet"), CComBSTR(L"Select"), &args, &result));
    EXPECT_EQ(E_POINTER, q.GetProperty(L"LastRow", &rows));
}

TEST_F(MemberAccessTest, PixelsAndTwipsAt96DotsPerInch)
{
    ASSERT_EQ(15, s.grid.TwipsPerPixel());
    HWND window = s.grid.Window();
    EXPECT_EQ(150, q.PixelsToTwips(window, 10));
    EXPECT_EQ(6, q.TwipsToPixels(window, 100));
    EXPECT_EQ(-6, q.TwipsToPixels(window, -100));
    EXPECT_EQ(0, q.TwipsToPixels(nullptr, 14));  // the factor stays whatever window comes later
}

using HookTest = GridFixture;

TEST_F(HookTest, SelectWithoutClick)
{
    const CComVariant none;
    const struct {
        const char* what;
        CComVariant row, col;
        HRESULT result;
        std::vector<std::string> calls;
    } cases[] = {
        {"column only", none, Int(4), S_OK, {"put col 4"}},
        {"row only", Int(7), none, S_OK, {"put row 7"}},
        {"cell", Int(2), Int(3), S_OK, {"SetActiveCell(2, 3)"}},
        {"neither", none, none, E_INVALIDARG, {}},
        {"zeros", Int(0), Int(0), E_INVALIDARG, {}},
        {"negative row", Int(-1), Int(5), E_INVALIDARG, {}},
        {"negative column", Int(5), Int(-1), E_INVALIDARG, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        EXPECT_EQ(c.result, q.SelectWithoutClick(c.row, c.col));
        EXPECT_EQ(c.calls, s.grid.calls);
    }
}

TEST_F(HookTest, CellTextHooks)
{
    s.grid.SetText(3, 12, L"three twelve");
    const struct {
        long row, col;
        const char* call;
        const wchar_t* text;
    } reads[] = {{3, 12, "get EntryRC(3, 12)", L"three twelve"}, {10, 1, "get EntryRC(10, 1)", L""}};
    for (const auto& r : reads) {
        Clear();
        CComBSTR text;
        EXPECT_EQ(S_OK, q.GetCellText(Int(r.row), Int(r.col), &text));
        EXPECT_EQ((std::vector<std::string>{r.call}), s.grid.calls);
        EXPECT_STREQ(r.text, text.m_str ? text.m_str : L"");
    }
    // Writing goes through the active cell, which is put back.
    s.grid.SetActive(9, 9);
    Clear();
    EXPECT_EQ(S_OK, q.PutCellText(Int(4), Int(2), CComBSTR(L"abc")));
    EXPECT_EQ((std::vector<std::string>{"get row", "get col", "SetActiveCell(4, 2)", "put Entry abc",
                                        "SetActiveCell(9, 9)"}),
              s.grid.calls);
    EXPECT_EQ(L"abc", s.grid.Text(4, 2));
    EXPECT_EQ(9, s.grid.Row());
    EXPECT_EQ(9, s.grid.Col());

    // A null text writes an empty entry.
    EXPECT_EQ(S_OK, q.PutCellText(Int(4), Int(2), nullptr));
    EXPECT_EQ(L"", s.grid.Text(4, 2));
    CComBSTR none;
    EXPECT_EQ(E_INVALIDARG, q.GetCellText(CComVariant(), Int(2), &none));
}

TEST_F(HookTest, PutCellTextWhenTheActiveCellCannotBeRead)
{
    s.grid.FailMember("row", E_ACCESSDENIED);
    long row = 11, col = 12;
    EXPECT_EQ(E_ACCESSDENIED, q.GetActiveGridCell(&row, &col));
    EXPECT_EQ(11, row);
    EXPECT_EQ(12, col);
    Clear();
    HRESULT written = q.PutCellText(Int(4), Int(2), CComBSTR(L"abc"));
    EXPECT_EQ(S_OK, written);
    EXPECT_EQ((std::vector<std::string>{"get row", "SetActiveCell(4, 2)", "put Entry abc", "SetActiveCell(0, 0)"}),
              s.grid.calls);
    // When the target can't be made active nothing is written, so no other cell gets the text.
    s.grid.FailMember("row", S_OK);
    s.grid.SetActive(9, 9);
    s.grid.FailMember("SetActiveCell", E_FAIL);
    EXPECT_EQ(E_FAIL, q.PutCellText(Int(5), Int(5), CComBSTR(L"lost")));
    EXPECT_EQ(L"", s.grid.Text(9, 9));
    EXPECT_EQ(L"", s.grid.Text(5, 5));
}

TEST_F(HookTest, TheGridServerIsCapable)
{
    BOOL capable = FALSE;
    EXPECT_EQ(S_OK, q.QueryCapability(&capable));
    EXPECT_TRUE(capable);
    EXPECT_EQ(E_POINTER, q.QueryCapability(nullptr));
}

TEST_F(HookTest, Counts)
{
    long rows = 0, cols = 0;
    EXPECT_EQ(S_OK, q.CountRows(&rows));
    EXPECT_EQ(S_OK, q.CountColumns(&cols));
    EXPECT_EQ(250, rows);
    EXPECT_EQ(20, cols);
    s.grid.FailMember("LastCol", E_FAIL);
    cols = -1;
    EXPECT_EQ(E_FAIL, q.CountColumns(&cols));
    EXPECT_EQ(-1, cols);
}

// A grid laid out so that cell (3, 2) spans x 1500 + 1200 and y 600 + 255 twips.
SimGrid::Layout WorkedExample()
{
    SimGrid::Layout layout;
    layout.origin = {100, 200};
    layout.rowHeadingWidth = 300;
    layout.columnHeadingHeight = 90;
    return layout;
}

struct ClickPointTest : GridFixture {
    ClickPointTest() : GridFixture(WorkedExample()) {}
};

TEST_F(ClickPointTest, CellsHeadingsAndScrolling)
{
    const CComVariant none;
    const struct {
        const char* what;
        CComVariant row, col;
        HRESULT result;
        POINT point;
        std::vector<std::string> calls;
    } cases[] = {
        // middle x 2100 twips = 140 px, middle y 727.5 -> 727 twips = 48 px
        {"cell in view", Int(3), Int(2), S_OK, {240, 248}, {"RangeToTwips(3, 2, 3, 2)"}},
        {"column heading", none, Int(2), S_OK, {240, 205}, {"RangeToTwips(1, 2, 1, 2)"}},
        {"row heading", Int(3), none, S_OK, {105, 248}, {"RangeToTwips(3, 1, 3, 1)"}},
        {"cell out of view", Int(40), Int(9), S_OK, {100 + (300 + 600) / 15, 200 + (90 + 127) / 15},
         {"RangeToTwips(40, 9, 40, 9)", "put TopRow 40", "put LeftCol 9", "RangeToTwips(40, 9, 40, 9)"}},
        {"row beyond the grid", Int(400), Int(2), static_cast<HRESULT>(0x80040205), {-1, -1},
         {"RangeToTwips(400, 2, 400, 2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.grid.ScrollTo(1, 1);
        Clear();
        POINT pt = {-1, -1};
        EXPECT_EQ(c.result, q.GetClickPoint(c.row, c.col, &pt));
        EXPECT_EQ(c.point.x, pt.x);
        EXPECT_EQ(c.point.y, pt.y);
        EXPECT_EQ(c.calls, s.grid.calls);
    }
    // A scroll that fails leaves the cell out of view.
    s.grid.ScrollTo(1, 1);
    s.grid.FailMember("TopRow", E_FAIL);
    POINT pt = {-1, -1};
    EXPECT_EQ(static_cast<HRESULT>(0x80040205), q.GetClickPoint(Int(40), Int(2), &pt));
    EXPECT_EQ(-1, pt.x);
}

TEST_F(HookTest, HitTest)
{
    const struct {
        const char* what;
        POINT point;
        GridHitArea area;
        long row, col;
    } cases[] = {
        {"cell", s.grid.CellCenter(3, 2), HIT_CELL, 3, 2},
        {"corner", s.grid.CornerPoint(), HIT_COLUMN_HEADING, 0, 0},
        {"column heading", s.grid.ColumnHeadingPoint(4), HIT_COLUMN_HEADING, 0, 4},
        {"row heading", s.grid.RowHeadingPoint(5), HIT_ROW_HEADING, 5, 0},
        {"outside", s.grid.OutsidePoint(), HIT_OUTSIDE, -1, -1},
        {"x 0xFFFF is 65535, not -1", {0xFFFF, 5}, HIT_OUTSIDE, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        GridHitArea area = kUnwrittenArea;
        long row = 99, col = 99;
        EXPECT_EQ(S_OK, q.HitTestPoint(MAKELPARAM(c.point.x, c.point.y), &area, &row, &col));
        EXPECT_EQ(c.area, area);
        EXPECT_EQ(c.row, row);
        EXPECT_EQ(c.col, col);
    }
    EXPECT_EQ("TwipsToRC(983025, 75)", s.grid.calls.at(0));
    s.grid.FailMember("TwipsToRC", E_FAIL);
    GridHitArea area = kUnwrittenArea;
    long row = 99, col = 99;
    EXPECT_EQ(E_FAIL, q.HitTestPoint(MAKELPARAM(10, 10), &area, &row, &col));
    EXPECT_EQ(HIT_OUTSIDE, area);
    EXPECT_EQ(99, row);
}

using EndToEndTest = GridFixture;

TEST_F(EndToEndTest, ReplayOnTheGrid)
{
    CComPtr<ITavCustTableReplay> replay = s.Replay();
    ASSERT_NE(nullptr, replay.p);
    EXPECT_EQ(S_OK, replay->SelectCell(Int(3), Int(2), 0));
    EXPECT_EQ(3, s.grid.Row());
    EXPECT_EQ(2, s.grid.Col());
    EXPECT_EQ(S_OK, replay->SelectCell(Int(40), CComVariant(L"#5"), 0));  // out of view: scrolled, then clicked
    EXPECT_EQ(40, s.grid.Row());
    EXPECT_EQ(5, s.grid.Col());
    EXPECT_EQ(40, s.grid.TopRow());
    SimGrid::Snapshot before = s.grid.State();
    EXPECT_EQ(S_OK, replay->SetCellData(Int(5), Int(1), CComBSTR(L"abc")));
    SimGrid::Snapshot after = s.grid.State();
    before.texts[std::make_tuple(s.grid.Sheet(), 5, 1)] = L"abc";
    EXPECT_EQ(before, after);  // only (5, 1) changed; the active cell stayed
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, replay->GetCellData(Int(5), Int(1), &text));
    EXPECT_STREQ(L"abc", text);
    SysFreeString(text);
    long rows = 0;
    short cols = 0;
    EXPECT_EQ(S_OK, replay->get_RowCount(&rows));
    EXPECT_EQ(S_OK, replay->get_ColumnCount(&cols));
    EXPECT_EQ(250, rows);
    EXPECT_EQ(20, cols);
    s.grid.ScrollTo(1, 1);
    EXPECT_EQ(S_OK, replay->SelectRow(Int(7), 0));
    EXPECT_EQ(7, s.grid.Row());
    EXPECT_EQ(S_OK, replay->SelectColumn(Int(4), 0));
    EXPECT_EQ(4, s.grid.Col());
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 2", "SelectCell [40, 5] 2", "SetCellData [5, 1, 'abc'] 2",
                                        "GetCellData [5, 1, 'abc'] 2", "SelectRow [7] 2", "SelectColumn [4] 2"}),
              Reported());
    EXPECT_TRUE(s.host.errors.empty());
}

// What one selection of a cell out of view does, call by call; printed for the record.
TEST_F(EndToEndTest, SelectionOfACellOutOfView)
{
    CComPtr<ITavCustTableReplay> replay = s.Replay();
    Clear();
    TraceCapture trace;
    EXPECT_EQ(S_OK, replay->SelectCell(Int(40), Int(9), 0));
    for (const auto& line : trace.lines)
        std::printf("trace: %s\n", line.c_str());
    for (const auto& line : s.host.log)
        std::printf("host: %s\n", line.c_str());
    EXPECT_EQ(4u, trace.lines.size());  // two range queries and two scroll writes
    EXPECT_EQ((std::vector<std::string>{"BeforeReplay(-1)", "GetWindow", "InvokeMethod(RangeToTwips, [40, 9, 40, 9, 0, 0, 0, 0, <empty>])",
                                        "SetProperty(TopRow, 40)", "SetProperty(LeftCol, 9)",
                                        "InvokeMethod(RangeToTwips, [40, 9, 40, 9, 10200, 10200, 1200, 255, 0])",
                                        "MouseClick(" + std::to_string(100 + (600 + 600) / 15) + ", " +
                                            std::to_string(200 + (255 + 127) / 15) + ", 0)",
                                        "ReportReplay(SelectCell, 2, [40, 9])"}),
              s.host.Calls());
}

} // namespace
