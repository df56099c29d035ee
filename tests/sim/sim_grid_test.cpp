// The simulated Formula 1 grid behaves as the real grid does for everything the server relies on:
// the members by name through the automation object, the geometry in twips, the real window with
// its in-cell editor, and real mouse and key messages.
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/Utf8.h"
#include "sim/SimGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <vector>

using quorlin_sim::SimGrid;

namespace {

CComVariant I2(short value)
{
    CComVariant v;
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

// A by-reference argument, as the host's member access passes every argument.
CComVariant Ref(VARIANT* target)
{
    CComVariant v;
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    return v;
}

// A call by name as a late-bound caller makes it; args in the caller's order.
HRESULT Invoke(IDispatch* dispatch, const wchar_t* name, WORD flags, const std::vector<CComVariant>& args,
               VARIANT* result, UINT* argErr = nullptr)
{
    LPOLESTR names = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // shallow: the values stay the caller's
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, argErr);
}

// The answers of "RangeToTwips" for one range.
struct Range {
    HRESULT hr;
    long x, y, cx, cy, shown;
};

Range RangeToTwips(SimGrid& grid, long row1, long col1, long row2, long col2)
{
    CComVariant out[5];
    Range range = {};
    range.hr = Invoke(grid.Automation(), L"RangeToTwips", DISPATCH_METHOD,
                      {row1, col1, row2, col2, Ref(&out[0]), Ref(&out[1]), Ref(&out[2]), Ref(&out[3]), Ref(&out[4])},
                      nullptr);
    long* fields[] = {&range.x, &range.y, &range.cx, &range.cy, &range.shown};
    for (int i = 0; i < 5; ++i)
        *fields[i] = out[i].vt == VT_I4 ? out[i].lVal : -999;
    return range;
}

POINT TwipsToRC(SimGrid& grid, long x, long y)
{
    CComVariant row, col;
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"TwipsToRC", DISPATCH_METHOD, {x, y, Ref(&row), Ref(&col)}, nullptr));
    EXPECT_EQ(VT_I4, row.vt);
    EXPECT_EQ(VT_I4, col.vt);
    return POINT{row.lVal, col.lVal};
}

// What the grid answers for a point in client pixels, converted as the server converts.
POINT HitAt(SimGrid& grid, POINT client)
{
    return TwipsToRC(grid, client.x * grid.TwipsPerPixel(), client.y * grid.TwipsPerPixel());
}

void ExpectRC(long row, long col, POINT got)
{
    EXPECT_EQ(row, got.x);
    EXPECT_EQ(col, got.y);
}

LPARAM At(POINT client)
{
    return MAKELPARAM(client.x, client.y);
}

void Type(HWND editor, const wchar_t* text)
{
    for (; *text; ++text)
        SendMessageW(editor, WM_CHAR, *text, 0);
}

TEST(SimGridMembers, AnswerByNameAsTheGridDoes)
{
    typedef void (*Change)(SimGrid::Snapshot&);
    const WORD get = DISPATCH_PROPERTYGET, put = DISPATCH_PROPERTYPUT, call = DISPATCH_METHOD;
    struct Case {
        const wchar_t* name;
        WORD flags;
        std::vector<CComVariant> args;
        HRESULT hr;
        CComVariant answer;  // VT_EMPTY: nothing answered
        const char* logged;
        Change change;  // on the state from before the call; none: unchanged
    };
    const Case cases[] = {
        {L"Sheet", get, {}, S_OK, 1, "get Sheet", nullptr},
        {L"Sheet", get | call, {}, S_OK, 1, "get Sheet", nullptr},
        {L"Sheet", get, {1}, DISP_E_BADPARAMCOUNT, {}, "get Sheet", nullptr},
        {L"Sheet", put, {2}, DISP_E_MEMBERNOTFOUND, {}, "put Sheet 2", nullptr},
        {L"row", get, {}, S_OK, 2, "get row", nullptr},
        {L"col", get, {}, S_OK, 3, "get col", nullptr},
        {L"row", put, {7}, S_OK, {}, "put row 7", [](SimGrid::Snapshot& s) { s.row = 7; }},
        {L"col", put, {L"4"}, S_OK, {}, "put col 4", [](SimGrid::Snapshot& s) { s.col = 4; }},
        {L"col", put, {I2(5)}, S_OK, {}, "put col 5", [](SimGrid::Snapshot& s) { s.col = 5; }},
        {L"row", put, {0}, E_INVALIDARG, {}, "put row 0", nullptr},
        {L"row", put, {251}, E_INVALIDARG, {}, "put row 251", nullptr},
        {L"col", put, {21}, E_INVALIDARG, {}, "put col 21", nullptr},
        {L"row", put, {L"x"}, DISP_E_TYPEMISMATCH, {}, "put row x", nullptr},
        {L"SetActiveCell", call, {I2(5), 6.0}, S_OK, {}, "SetActiveCell(5, 6)",
         [](SimGrid::Snapshot& s) { s.row = 5, s.col = 6; }},
        {L"SetActiveCell", call, {5}, DISP_E_BADPARAMCOUNT, {}, "SetActiveCell(5)", nullptr},
        {L"SetActiveCell", call, {5, 0}, E_INVALIDARG, {}, "SetActiveCell(5, 0)", nullptr},
        {L"SetActiveCell", get, {5, 6}, DISP_E_MEMBERNOTFOUND, {}, "get SetActiveCell(5, 6)", nullptr},
        {L"Entry", put, {L"abc"}, S_OK, {}, "put Entry abc",
         [](SimGrid::Snapshot& s) { s.texts[std::make_tuple(1, 2, 3)] = L"abc"; }},
        {L"Entry", put, {12}, S_OK, {}, "put Entry 12",
         [](SimGrid::Snapshot& s) { s.texts[std::make_tuple(1, 2, 3)] = L"12"; }},
        {L"Entry", put, {L""}, S_OK, {}, "put Entry ",
         [](SimGrid::Snapshot& s) { s.texts.erase(std::make_tuple(1, 2, 3)); }},
        {L"Entry", get, {}, DISP_E_MEMBERNOTFOUND, {}, "get Entry", nullptr},
        {L"EntryRC", get, {3, 5}, S_OK, L"E3", "get EntryRC(3, 5)", nullptr},
        {L"EntryRC", get, {L"3", 5.0}, S_OK, L"E3", "get EntryRC(3, 5)", nullptr},
        {L"EntryRC", get, {4, 4}, S_OK, L"", "get EntryRC(4, 4)", nullptr},
        {L"EntryRC", get, {3}, DISP_E_BADPARAMCOUNT, {}, "get EntryRC(3)", nullptr},
        {L"EntryRC", get, {0, 5}, E_INVALIDARG, {}, "get EntryRC(0, 5)", nullptr},
        {L"EntryRC", put, {3, 5, L"x"}, DISP_E_MEMBERNOTFOUND, {}, "put EntryRC x", nullptr},
        {L"LastRow", get, {}, S_OK, 250, "get LastRow", nullptr},
        {L"LastCol", get, {}, S_OK, 20, "get LastCol", nullptr},
        {L"LastRow", put, {5}, DISP_E_MEMBERNOTFOUND, {}, "put LastRow 5", nullptr},
        {L"NumSheets", get, {}, S_OK, 3, "get NumSheets", nullptr},
        {L"NumSheets", put, {4}, DISP_E_MEMBERNOTFOUND, {}, "put NumSheets 4", nullptr},
        {L"EntrySRC", get, {2, 4, 6}, S_OK, L"F4", "get EntrySRC(2, 4, 6)", nullptr},
        {L"EntrySRC", get, {I2(2), L"3", 5.0}, S_OK, L"", "get EntrySRC(2, 3, 5)", nullptr},
        {L"EntrySRC", get, {4, 3, 5}, E_INVALIDARG, {}, "get EntrySRC(4, 3, 5)", nullptr},
        {L"EntrySRC", get, {1, 3, 21}, E_INVALIDARG, {}, "get EntrySRC(1, 3, 21)", nullptr},
        {L"EntrySRC", get, {2, 4}, DISP_E_BADPARAMCOUNT, {}, "get EntrySRC(2, 4)", nullptr},
        {L"MaxRow", get, {1}, S_OK, 3, "get MaxRow(1)", nullptr},
        {L"MaxCol", get, {1}, S_OK, 5, "get MaxCol(1)", nullptr},
        {L"MaxRow", get, {L"2"}, S_OK, 4, "get MaxRow(2)", nullptr},
        {L"MaxCol", get, {2}, S_OK, 6, "get MaxCol(2)", nullptr},
        {L"MaxRow", get, {3}, S_OK, 0, "get MaxRow(3)", nullptr},
        {L"MaxCol", get, {3}, S_OK, 0, "get MaxCol(3)", nullptr},
        {L"MaxRow", get, {4}, E_INVALIDARG, {}, "get MaxRow(4)", nullptr},
        {L"MaxCol", get, {}, DISP_E_BADPARAMCOUNT, {}, "get MaxCol", nullptr},
        {L"MaxRow", put, {1, 9}, DISP_E_MEMBERNOTFOUND, {}, "put MaxRow 9", nullptr},
        {L"TopRow", get, {}, S_OK, 1, "get TopRow", nullptr},
        {L"LeftCol", get, {}, S_OK, 1, "get LeftCol", nullptr},
        {L"TopRow", put, {40}, S_OK, {}, "put TopRow 40", nullptr},
        {L"LeftCol", put, {0}, E_INVALIDARG, {}, "put LeftCol 0", nullptr},
        {L"TwipsToRC", call, {150, 300}, DISP_E_BADPARAMCOUNT, {}, "TwipsToRC(150, 300)", nullptr},
    };
    for (const Case& c : cases) {
        SimGrid grid;
        grid.SwitchSheet(2);
        grid.SetText(4, 6, L"F4");
        grid.SwitchSheet(1);
        grid.SetText(2, 3, L"C2");
        grid.SetText(3, 5, L"E3");
        grid.SetActive(2, 3);
        SimGrid::Snapshot want = grid.State();
        if (c.change)
            c.change(want);
        SCOPED_TRACE(c.logged);

        CComVariant answer;
        EXPECT_EQ(c.hr, Invoke(grid.Automation(), c.name, c.flags, c.args, &answer));
        EXPECT_EQ(c.answer.vt, answer.vt);
        if (c.answer.vt == VT_I4 && answer.vt == VT_I4) {
            EXPECT_EQ(c.answer.lVal, answer.lVal);
        }
        if (c.answer.vt == VT_BSTR && answer.vt == VT_BSTR) {
            EXPECT_STREQ(c.answer.bstrVal, answer.bstrVal);
        }
        EXPECT_EQ(want, grid.State());
        EXPECT_EQ(std::vector<std::string>{c.logged}, grid.calls);
    }
}

TEST(SimGridMembers, NamesAreCaseSensitiveAndCarryNoArguments)
{
    SimGrid grid;
    const struct {
        const wchar_t* name;
        HRESULT hr;
    } names[] = {
        {L"Sheet", S_OK}, {L"row", S_OK}, {L"col", S_OK}, {L"SetActiveCell", S_OK}, {L"Entry", S_OK},
        {L"EntryRC", S_OK}, {L"LastRow", S_OK}, {L"LastCol", S_OK}, {L"RangeToTwips", S_OK}, {L"TopRow", S_OK},
        {L"LeftCol", S_OK}, {L"TwipsToRC", S_OK}, {L"NumSheets", S_OK}, {L"EntrySRC", S_OK}, {L"MaxRow", S_OK},
        {L"MaxCol", S_OK},
        {L"Row", DISP_E_UNKNOWNNAME}, {L"lastrow", DISP_E_UNKNOWNNAME},
        {L"EntryRC(3,5)", DISP_E_UNKNOWNNAME}, {L"", DISP_E_UNKNOWNNAME},
    };
    std::vector<DISPID> seen;
    for (const auto& n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(n.hr, grid.Automation()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)) << n.name;
        if (n.hr == S_OK) {
            EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), id)) << n.name;
            seen.push_back(id);
        } else {
            EXPECT_EQ(DISPID_UNKNOWN, id) << n.name;
        }
    }
    LPOLESTR withNamedArgument[] = {const_cast<LPOLESTR>(L"EntryRC"), const_cast<LPOLESTR>(L"row")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, grid.Automation()->GetIDsOfNames(IID_NULL, withNamedArgument, 2, 0, ids));
    EXPECT_EQ(seen[5], ids[0]);
    EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
    EXPECT_TRUE(grid.calls.empty());
}

long Number(SimGrid& grid, const wchar_t* name, long sheet)
{
    CComVariant answer;
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), name, DISPATCH_PROPERTYGET, {CComVariant(sheet)}, &answer));
    return answer.vt == VT_I4 ? answer.lVal : -1;
}

// A sheet's used range follows its texts as they are written, overwritten and cleared, by the
// user or through the members, and no other sheet's.
TEST(SimGridMembers, TheUsedRangeFollowsTheTextsOfItsSheet)
{
    typedef void (*Change)(SimGrid& grid);
    const struct {
        const char* name;
        Change change;
        long rows, cols, rows2, cols2;  // sheet 1's used range after it, and sheet 2's
    } steps[] = {
        {"none", [](SimGrid&) {}, 0, 0, 0, 0},
        {"one text", [](SimGrid& g) { g.SetText(9, 2, L"a"); }, 9, 2, 0, 0},
        {"one below and left", [](SimGrid& g) { g.SetText(12, 1, L"b"); }, 12, 2, 0, 0},
        {"one on another sheet", [](SimGrid& g) { g.SwitchSheet(2), g.SetText(40, 15, L"c"), g.SwitchSheet(1); },
         12, 2, 40, 15},
        {"overwritten", [](SimGrid& g) { g.SetText(9, 2, L"a2"); }, 12, 2, 40, 15},
        {"the last column's text cleared", [](SimGrid& g) { g.SetText(9, 2, L""); }, 12, 1, 40, 15},
        {"through Entry",
         [](SimGrid& g) {
             g.SetActive(3, 7);
             Invoke(g.Automation(), L"Entry", DISPATCH_PROPERTYPUT, {L"d"}, nullptr);
         },
         12, 7, 40, 15},
        {"the last row's text cleared", [](SimGrid& g) { g.SetText(12, 1, L""); }, 3, 7, 40, 15},
        {"an empty cell cleared", [](SimGrid& g) { g.SetText(100, 19, L""); }, 3, 7, 40, 15},
        {"the last text cleared", [](SimGrid& g) { g.SetText(3, 7, L""); }, 0, 0, 40, 15},
    };
    SimGrid grid;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(grid);
        EXPECT_EQ(step.rows, Number(grid, L"MaxRow", 1));
        EXPECT_EQ(step.cols, Number(grid, L"MaxCol", 1));
        EXPECT_EQ(step.rows2, Number(grid, L"MaxRow", 2));
        EXPECT_EQ(step.cols2, Number(grid, L"MaxCol", 2));
    }
}

TEST(SimGridMembers, AFailedMemberIsLoggedAndDoesNothingUntilHealed)
{
    SimGrid grid;
    grid.SetActive(2, 3);
    const SimGrid::Snapshot before = grid.State();
    CComVariant x(L"untouched");
    const struct {
        const wchar_t* name;
        WORD flags;
        std::vector<CComVariant> args;
        const char* logged;
    } cases[] = {
        {L"Sheet", DISPATCH_PROPERTYGET, {}, "get Sheet"},
        {L"row", DISPATCH_PROPERTYPUT, {7}, "put row 7"},
        {L"Entry", DISPATCH_PROPERTYPUT, {L"abc"}, "put Entry abc"},
        {L"EntryRC", DISPATCH_PROPERTYGET, {2, 3}, "get EntryRC(2, 3)"},
        {L"TwipsToRC", DISPATCH_METHOD, {900, 300, Ref(&x), Ref(&x)}, "TwipsToRC(900, 300)"},
    };
    for (const auto& c : cases) {
        const std::string name = ToUtf8(c.name);
        SCOPED_TRACE(name);
        grid.calls.clear();
        grid.FailMember(name, E_ACCESSDENIED);
        CComVariant answer;
        EXPECT_EQ(E_ACCESSDENIED, Invoke(grid.Automation(), c.name, c.flags, c.args, &answer));
        EXPECT_EQ(VT_EMPTY, answer.vt);
        EXPECT_EQ(before, grid.State());
        EXPECT_STREQ(L"untouched", x.bstrVal);
        grid.FailMember(name, S_OK);
        EXPECT_EQ(S_OK, Invoke(grid.Automation(), c.name, c.flags, c.args, &answer));
        EXPECT_EQ((std::vector<std::string>{c.logged, c.logged}), grid.calls);
        grid.SetActive(2, 3);
        grid.SetText(2, 3, L"");
    }
}

TEST(SimGridMembers, OutArgumentsAreWrittenThroughTheirReferences)
{
    SimGrid grid;
    CComVariant text(L"replaced"), shown;
    LONG x = 0, y = 0, cx = 0;
    auto ref = [](LONG* target) {
        CComVariant v;
        v.vt = VT_BYREF | VT_I4;
        v.plVal = target;
        return v;
    };
    // A long by reference serves as well as a VARIANT by reference; an old value is released.
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"RangeToTwips", DISPATCH_METHOD,
                           {2, 3, 2, 3, ref(&x), ref(&y), ref(&cx), Ref(&text), Ref(&shown)}, nullptr));
    EXPECT_EQ(3000, x);
    EXPECT_EQ(510, y);
    EXPECT_EQ(1200, cx);
    EXPECT_EQ(VT_I4, text.vt);
    EXPECT_EQ(255, text.lVal);
    EXPECT_EQ(1, shown.lVal);

    // The same nine arguments again, now holding the first answers, as a second query passes them.
    CComVariant args[9] = {2, 3, 2, 3, 0, 0, 0, 0, CComVariant()};
    std::vector<CComVariant> byRef;
    for (CComVariant& arg : args)
        byRef.push_back(Ref(&arg));
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"RangeToTwips", DISPATCH_METHOD, byRef, nullptr));
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"RangeToTwips", DISPATCH_METHOD, byRef, nullptr));
    EXPECT_EQ(3000, args[4].lVal);
    EXPECT_EQ(1, args[8].lVal);

    UINT argErr = 99;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Invoke(grid.Automation(), L"TwipsToRC", DISPATCH_METHOD,
                                          {900, 300, Ref(&shown), 0}, nullptr, &argErr));
    EXPECT_EQ(0u, argErr);  // the last argument, first in dispatch order
    EXPECT_EQ(DISP_E_TYPEMISMATCH, Invoke(grid.Automation(), L"TwipsToRC", DISPATCH_METHOD,
                                          {L"far", 300, Ref(&shown), Ref(&shown)}, nullptr, &argErr));
    EXPECT_EQ(3u, argErr);
}

TEST(SimGridMembers, RangesInTwipsFromTheWindowCorner)
{
    SimGrid grid;
    const struct {
        int topRow, leftCol;
        long row1, col1, row2, col2;
        Range want;
    } cases[] = {
        {1, 1, 1, 1, 1, 1, {S_OK, 600, 255, 1200, 255, 1}},
        {1, 1, 2, 3, 2, 3, {S_OK, 3000, 510, 1200, 255, 1}},
        {1, 1, 1, 1, 2, 2, {S_OK, 600, 255, 2400, 510, 1}},
        {1, 1, 2, 2, 1, 1, {S_OK, 600, 255, 2400, 510, 1}},
        {1, 1, 10, 6, 10, 6, {S_OK, 6600, 2550, 1200, 255, 1}},   // the last cell fully in view
        {1, 1, 1, 1, 10, 6, {S_OK, 600, 255, 7200, 2550, 1}},
        {1, 1, 11, 1, 11, 1, {S_OK, 600, 2805, 1200, 255, 0}},   // cut by the tab strip
        {1, 1, 1, 7, 1, 7, {S_OK, 7800, 255, 1200, 255, 0}},     // cut by the right edge
        {1, 1, 1, 1, 12, 1, {S_OK, 600, 255, 1200, 3060, 0}},
        {40, 3, 10, 2, 10, 2, {S_OK, -600, -7395, 1200, 255, 0}}, // above the top row, left of the left column
        {40, 3, 40, 3, 40, 3, {S_OK, 600, 255, 1200, 255, 1}},
        {1, 1, 0, 1, 1, 1, {E_INVALIDARG, -999, -999, -999, -999, -999}},
        {1, 1, 1, 1, 251, 1, {E_INVALIDARG, -999, -999, -999, -999, -999}},
        {1, 1, 1, 21, 1, 1, {E_INVALIDARG, -999, -999, -999, -999, -999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.topRow << " left " << c.leftCol << ": " << c.row1 << ", "
                                        << c.col1 << ", " << c.row2 << ", " << c.col2);
        grid.ScrollTo(c.topRow, c.leftCol);
        const Range got = RangeToTwips(grid, c.row1, c.col1, c.row2, c.col2);
        EXPECT_EQ(c.want.hr, got.hr);
        EXPECT_EQ(c.want.x, got.x);
        EXPECT_EQ(c.want.y, got.y);
        EXPECT_EQ(c.want.cx, got.cx);
        EXPECT_EQ(c.want.cy, got.cy);
        EXPECT_EQ(c.want.shown, got.shown);
    }
}

TEST(SimGridMembers, ScrollingBringsACellIntoView)
{
    SimGrid grid;
    grid.ScrollTo(40, 5);
    EXPECT_EQ(0, RangeToTwips(grid, 10, 2, 10, 2).shown);
    grid.calls.clear();
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"TopRow", DISPATCH_PROPERTYPUT, {10}, nullptr));
    EXPECT_EQ(0, RangeToTwips(grid, 10, 2, 10, 2).shown);
    EXPECT_EQ(S_OK, Invoke(grid.Automation(), L"LeftCol", DISPATCH_PROPERTYPUT, {2}, nullptr));
    const Range range = RangeToTwips(grid, 10, 2, 10, 2);
    EXPECT_EQ(1, range.shown);
    EXPECT_EQ(600, range.x);
    EXPECT_EQ(255, range.y);
    EXPECT_EQ(10, grid.TopRow());
    EXPECT_EQ(2, grid.LeftCol());
    EXPECT_EQ((std::vector<std::string>{"put TopRow 10", "RangeToTwips(10, 2, 10, 2)", "put LeftCol 2",
                                         "RangeToTwips(10, 2, 10, 2)"}),
              grid.calls);
}

// Every cell in view, its headings, the corner and the points on no cell, in several views.
TEST(SimGridGeometry, PointsMapBackToWhatLiesThere)
{
    const struct {
        const char* what;
        int topRow, leftCol;
        void (*resize)(SimGrid&);
        int bottomRow, rightCol;  // the last ones with any part in view
        int cutRow, cutCol;       // the ones the window's edges cut (0: none)
    } views[] = {
        {"first page", 1, 1, nullptr, 11, 7, 11, 7},
        {"scrolled", 40, 3, nullptr, 50, 9, 50, 9},
        {"a tall row and a wide column", 1, 1,
         [](SimGrid& g) {
             g.SetRowHeight(3, 600);
             g.SetColumnWidth(2, 2000);
         },
         10, 6, 10, 6},
        {"last rows and columns", 245, 18, nullptr, 250, 20, 0, 0},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.what);
        SimGrid grid;
        if (v.resize)
            v.resize(grid);
        grid.ScrollTo(v.topRow, v.leftCol);
        ASSERT_EQ(v.bottomRow, grid.BottomRow());
        ASSERT_EQ(v.rightCol, grid.RightCol());
        for (int row = v.topRow; row <= v.bottomRow; ++row) {
            for (int col = v.leftCol; col <= v.rightCol; ++col) {
                SCOPED_TRACE(testing::Message() << "cell " << row << ", " << col);
                const POINT center = grid.CellCenter(row, col);
                ExpectRC(row, col, HitAt(grid, center));
                const Range range = RangeToTwips(grid, row, col, row, col);
                const long x = center.x * grid.TwipsPerPixel(), y = center.y * grid.TwipsPerPixel();
                EXPECT_TRUE(x >= range.x && x < range.x + range.cx && y >= range.y && y < range.y + range.cy);
                EXPECT_EQ(row == v.cutRow || col == v.cutCol ? 0 : 1, range.shown);
            }
            ExpectRC(row, 0, HitAt(grid, grid.RowHeadingPoint(row)));
        }
        for (int col = v.leftCol; col <= v.rightCol; ++col)
            ExpectRC(0, col, HitAt(grid, grid.ColumnHeadingPoint(col)));
        ExpectRC(0, 0, HitAt(grid, grid.CornerPoint()));
        ExpectRC(-1, -1, HitAt(grid, grid.OutsidePoint()));
        ExpectRC(-1, -1, HitAt(grid, grid.SheetTabPoint(1)));
    }
}

TEST(SimGridGeometry, NoCellPastTheLastRowAndColumnOrOutsideTheWindow)
{
    SimGrid grid;
    grid.ScrollTo(245, 18);
    const Range last = RangeToTwips(grid, 250, 20, 250, 20);
    const long right = last.x + last.cx, bottom = last.y + last.cy;
    const struct {
        const char* what;
        long x, y;
    } points[] = {
        {"right of the last column", right + 100, last.y},
        {"right of the last column heading", right + 100, 100},
        {"below the last row", last.x, bottom + 100},
        {"below the last row heading", 100, bottom + 100},
        {"left of the window", -1, 100},
        {"above the window", 100, -1},
        {"a point from 0xFFFF pixels", 65535 * grid.TwipsPerPixel(), 100},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.what);
        ExpectRC(-1, -1, TwipsToRC(grid, p.x, p.y));
    }
    ExpectRC(250, 20, TwipsToRC(grid, right - 1, bottom - 1));
}

TEST(SimGridWindow, IsARealPopupWithItsEditorInside)
{
    SimGrid::Layout layout;
    layout.origin = {300, 50};
    for (const POINT origin : {SimGrid::Layout().origin, layout.origin}) {
        layout.origin = origin;
        SimGrid grid(layout);
        HWND window = grid.Window();
        ASSERT_TRUE(IsWindow(window));
        const LONG style = GetWindowLongW(window, GWL_STYLE);
        EXPECT_EQ(static_cast<LONG>(WS_POPUP | WS_VISIBLE), style & (WS_POPUP | WS_VISIBLE | WS_BORDER | WS_CAPTION));
        RECT rect, client;
        GetWindowRect(window, &rect);
        GetClientRect(window, &client);
        EXPECT_EQ(origin.x, rect.left);
        EXPECT_EQ(origin.y, rect.top);
        EXPECT_EQ(rect.right - rect.left, client.right);
        EXPECT_EQ(rect.bottom - rect.top, client.bottom);
        HDC dc = GetDC(window);
        EXPECT_EQ(1440 / GetDeviceCaps(dc, LOGPIXELSX), grid.TwipsPerPixel());
        ReleaseDC(window, dc);

        wchar_t name[256] = {};
        GetClassNameW(grid.Editor(), name, 256);
        EXPECT_NE(nullptr, wcsstr(name, L"EDITCTL")) << name;
        EXPECT_TRUE(IsChild(window, grid.Editor()));
        EXPECT_FALSE(IsWindowVisible(grid.Editor()));
    }
}

// As an application embeds it: a child at its origin in the parent's client area, found by its class.
TEST(SimGridWindow, WithAParentIsAVisibleChildInItsClientArea)
{
    // Hidden: Wine waits seconds at the destruction of a window it activated as it appeared.
    HWND parent = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPEDWINDOW, 40, 60, 900, 600, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_TRUE(IsWindow(parent));
    SimGrid::Layout layout;
    layout.parent = parent;
    layout.origin = {20, 30};
    {
        SimGrid grid(layout);
        HWND window = grid.Window();
        EXPECT_EQ(parent, GetParent(window));
        const LONG style = GetWindowLongW(window, GWL_STYLE);
        EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN),
                  style & (WS_CHILD | WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION));
        RECT rect;
        GetWindowRect(window, &rect);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(20, rect.left);
        EXPECT_EQ(30, rect.top);
        EXPECT_EQ(FindWindowExW(parent, nullptr, quorlin_sim::kGridWindowClass, nullptr), window);
        EXPECT_TRUE(IsChild(window, grid.Editor()));
    }
    EXPECT_EQ(nullptr, GetWindow(parent, GW_CHILD));
    DestroyWindow(parent);
}

TEST(SimGridWindow, PaintsHeadingsCellsTheActiveCellAndTabs)
{
    SimGrid grid;
    grid.SetText(4, 2, L"Hello");
    grid.SetActive(2, 3);
    RECT client;
    GetClientRect(grid.Window(), &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(grid.Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);

    // Text may be drawn smoothed: any dark pixel counts as ink.
    auto inkIn = [&](POINT center, int halfWidth) {
        for (int x = center.x - halfWidth; x <= center.x + halfWidth; ++x)
            for (int y = center.y - 4; y <= center.y + 4; ++y) {
                const COLORREF pixel = GetPixel(dc, x, y);
                if (GetRValue(pixel) < 100 && GetGValue(pixel) < 100 && GetBValue(pixel) < 100)
                    return true;
            }
        return false;
    };
    const Range active = RangeToTwips(grid, 2, 3, 2, 3);
    const int tpp = grid.TwipsPerPixel();
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, active.x / tpp, grid.CellCenter(2, 3).y));  // the active cell's frame
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, grid.CellCenter(5, 5).x, grid.CellCenter(5, 5).y));
    EXPECT_TRUE(inkIn(grid.CellCenter(4, 2), 30));       // "Hello"
    EXPECT_FALSE(inkIn(grid.CellCenter(4, 3), 30));
    EXPECT_TRUE(inkIn(grid.RowHeadingPoint(7), 5));      // "7"
    EXPECT_TRUE(inkIn(grid.ColumnHeadingPoint(4), 5));   // "D"
    EXPECT_TRUE(inkIn(grid.SheetTabPoint(2), 20));       // "Sheet2"
    const POINT shownTab = grid.SheetTabPoint(1), otherTab = grid.SheetTabPoint(2);
    EXPECT_NE(GetPixel(dc, shownTab.x - 25, shownTab.y), GetPixel(dc, otherTab.x - 25, otherTab.y));

    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// Real messages sent to the window move the active cell, scroll and switch sheets as the grid does.
TEST(SimGridWindow, MouseAndKeyMessagesActAsOnTheGrid)
{
    typedef POINT (*Where)(const SimGrid&);
    const Where nowhere = nullptr;
    const struct {
        const char* what;
        int startRow, startCol;
        UINT message;
        WPARAM wParam;
        Where at;
        int sheet, row, col, topRow, leftCol;
    } cases[] = {
        {"press on a cell", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON, [](const SimGrid& g) { return g.CellCenter(4, 5); },
         1, 4, 5, 1, 1},
        {"press on a cut cell", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON,
         [](const SimGrid& g) { return g.CellCenter(11, 7); }, 1, 11, 7, 1, 1},
        {"press on a row heading", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON,
         [](const SimGrid& g) { return g.RowHeadingPoint(6); }, 1, 6, 3, 1, 1},
        {"press on a column heading", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON,
         [](const SimGrid& g) { return g.ColumnHeadingPoint(5); }, 1, 2, 5, 1, 1},
        {"press on the corner", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON, [](const SimGrid& g) { return g.CornerPoint(); },
         1, 2, 3, 1, 1},
        {"press outside", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON, [](const SimGrid& g) { return g.OutsidePoint(); }, 1, 2,
         3, 1, 1},
        {"press on a sheet tab", 2, 3, WM_LBUTTONDOWN, MK_LBUTTON,
         [](const SimGrid& g) { return g.SheetTabPoint(3); }, 3, 2, 3, 1, 1},
        {"right press on a cell", 2, 3, WM_RBUTTONDOWN, MK_RBUTTON,
         [](const SimGrid& g) { return g.CellCenter(5, 2); }, 1, 5, 2, 1, 1},
        {"right press on a heading", 2, 3, WM_RBUTTONDOWN, MK_RBUTTON,
         [](const SimGrid& g) { return g.RowHeadingPoint(6); }, 1, 2, 3, 1, 1},
        {"right press on a sheet tab", 2, 3, WM_RBUTTONDOWN, MK_RBUTTON,
         [](const SimGrid& g) { return g.SheetTabPoint(2); }, 1, 2, 3, 1, 1},
        {"down", 2, 3, WM_KEYDOWN, VK_DOWN, nowhere, 1, 3, 3, 1, 1},
        {"up", 2, 3, WM_KEYDOWN, VK_UP, nowhere, 1, 1, 3, 1, 1},
        {"left", 2, 3, WM_KEYDOWN, VK_LEFT, nowhere, 1, 2, 2, 1, 1},
        {"right", 2, 3, WM_KEYDOWN, VK_RIGHT, nowhere, 1, 2, 4, 1, 1},
        {"up in the first row", 1, 3, WM_KEYDOWN, VK_UP, nowhere, 1, 1, 3, 1, 1},
        {"left in the first column", 2, 1, WM_KEYDOWN, VK_LEFT, nowhere, 1, 2, 1, 1, 1},
        {"down from the last row in view scrolls", 10, 3, WM_KEYDOWN, VK_DOWN, nowhere, 1, 11, 3, 2, 1},
        {"right from the last column in view scrolls", 2, 6, WM_KEYDOWN, VK_RIGHT, nowhere, 1, 2, 7, 1, 2},
        {"down in the last row brings it into view", 250, 20, WM_KEYDOWN, VK_DOWN, nowhere, 1, 250, 20, 241, 15},
        {"a key that moves nothing", 2, 3, WM_KEYDOWN, 'A', nowhere, 1, 2, 3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimGrid grid;
        grid.SetActive(c.startRow, c.startCol);
        SendMessageW(grid.Window(), c.message, c.wParam, c.at ? At(c.at(grid)) : 0);
        EXPECT_EQ(c.sheet, grid.Sheet());
        EXPECT_EQ(c.row, grid.Row());
        EXPECT_EQ(c.col, grid.Col());
        EXPECT_EQ(c.topRow, grid.TopRow());
        EXPECT_EQ(c.leftCol, grid.LeftCol());
        EXPECT_FALSE(grid.Editing());
        EXPECT_TRUE(grid.calls.empty());
    }
}

TEST(SimGridWindow, TheEditorOpensOverTheActiveCellAndCommitsItsText)
{
    typedef void (*Act)(SimGrid&);
    const struct {
        const char* what;
        Act open;
        const wchar_t* typed;
        Act close;
        int row, col;          // active afterwards
        const wchar_t* text;   // of cell (2, 3) afterwards
    } cases[] = {
        {"BeginEdit and CommitEdit", [](SimGrid& g) { g.BeginEdit(L"abc"); }, L"d", [](SimGrid& g) { g.CommitEdit(); },
         2, 3, L"abcd"},
        {"a typed character opens it; Enter commits",
         [](SimGrid& g) { SendMessageW(g.Window(), WM_CHAR, L'x', 0); }, L"yz",
         [](SimGrid& g) { SendMessageW(g.Editor(), WM_KEYDOWN, VK_RETURN, 0); }, 2, 3, L"xyz"},
        {"a double click opens it with the text; Escape cancels",
         [](SimGrid& g) { SendMessageW(g.Window(), WM_LBUTTONDBLCLK, MK_LBUTTON, At(g.CellCenter(2, 3))); }, L"!",
         [](SimGrid& g) { SendMessageW(g.Editor(), WM_KEYDOWN, VK_ESCAPE, 0); }, 2, 3, L"old"},
        {"F2 opens it with the text; losing the focus commits",
         [](SimGrid& g) { SendMessageW(g.Window(), WM_KEYDOWN, VK_F2, 0); }, L"!",
         [](SimGrid& g) { SetFocus(g.Window()); }, 2, 3, L"old!"},
        {"a press on another cell commits to the cell edited", [](SimGrid& g) { g.BeginEdit(L"new"); }, L"",
         [](SimGrid& g) { SendMessageW(g.Window(), WM_LBUTTONDOWN, MK_LBUTTON, At(g.CellCenter(5, 5))); }, 5, 5,
         L"new"},
        {"committing nothing empties the cell", [](SimGrid& g) { g.BeginEdit(L""); }, L"",
         [](SimGrid& g) { SendMessageW(g.Editor(), WM_KEYDOWN, VK_RETURN, 0); }, 2, 3, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimGrid grid;
        grid.SetText(2, 3, L"old");
        grid.SetActive(2, 3);
        c.open(grid);
        ASSERT_TRUE(grid.Editing());
        EXPECT_TRUE(IsWindowVisible(grid.Editor()));
        EXPECT_EQ(grid.Editor(), GetFocus());
        RECT editor;
        GetWindowRect(grid.Editor(), &editor);
        MapWindowPoints(nullptr, grid.Window(), reinterpret_cast<POINT*>(&editor), 2);
        EXPECT_TRUE(PtInRect(&editor, grid.CellCenter(2, 3)));
        Type(grid.Editor(), c.typed);
        c.close(grid);
        EXPECT_FALSE(grid.Editing());
        EXPECT_FALSE(IsWindowVisible(grid.Editor()));
        EXPECT_EQ(c.row, grid.Row());
        EXPECT_EQ(c.col, grid.Col());
        EXPECT_EQ(c.text, grid.Text(2, 3));
    }
}

TEST(SimGridWindow, AnEditOfACellOutOfViewScrollsItIn)
{
    SimGrid grid;
    grid.SetActive(30, 12);
    grid.BeginEdit(L"far");
    EXPECT_EQ(1, RangeToTwips(grid, 30, 12, 30, 12).shown);
    grid.CommitEdit();
    grid.SwitchSheet(2);
    EXPECT_EQ(L"", grid.Text(30, 12));
    grid.SwitchSheet(1);
    EXPECT_EQ(L"far", grid.Text(30, 12));
}

// A mouse click at a screen point, as the host's input service makes it for the server.
TEST(SimGridWindow, ScreenClicksReachTheWindowUnderThePoint)
{
    typedef POINT (*Where)(const SimGrid&);
    const struct {
        const char* what;
        bool editing;
        Where at;
        long button;
        bool doubleClick;
        int row, col;
        bool editingAfter;
    } cases[] = {
        {"click on a cell", false, [](const SimGrid& g) { return g.CellCenter(4, 2); }, 0, false, 4, 2, false},
        {"right click on a cell", false, [](const SimGrid& g) { return g.CellCenter(6, 3); }, 2, false, 6, 3, false},
        {"double click on a cell opens the editor", false, [](const SimGrid& g) { return g.CellCenter(3, 4); }, 0,
         true, 3, 4, true},
        {"double click on a heading", false, [](const SimGrid& g) { return g.RowHeadingPoint(5); }, 0, true, 5, 3,
         false},
        {"click on the open editor stays in it", true, [](const SimGrid& g) { return g.CellCenter(2, 3); }, 0, false,
         2, 3, true},
        {"click elsewhere ends the edit", true, [](const SimGrid& g) { return g.CellCenter(7, 1); }, 0, false, 7, 1,
         false},
        {"click beside the window", false, [](const SimGrid&) { return POINT{-5, 10}; }, 0, false, 2, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimGrid grid;
        grid.SetText(3, 4, L"D3");
        grid.SetActive(2, 3);
        if (c.editing)
            grid.BeginEdit(L"typed");
        POINT screen = c.at(grid);
        ClientToScreen(grid.Window(), &screen);
        grid.OnScreenMouse(screen.x, screen.y, c.button, c.doubleClick);
        EXPECT_EQ(c.row, grid.Row());
        EXPECT_EQ(c.col, grid.Col());
        EXPECT_EQ(c.editingAfter, grid.Editing());
        EXPECT_EQ(c.editingAfter, IsWindowVisible(grid.Editor()) != FALSE);
        if (c.editing && !c.editingAfter) {
            EXPECT_EQ(L"typed", grid.Text(2, 3));
        }
    }
}

TEST(SimGridAutomationObject, CountsItsReferencesAndOutlivesTheGridSafely)
{
    IDispatch* dispatch = nullptr;
    {
        SimGrid grid;
        dispatch = grid.Automation();
        EXPECT_EQ(2u, dispatch->AddRef());
        CComPtr<IUnknown> identity;
        ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        EXPECT_EQ(static_cast<IUnknown*>(dispatch), identity.p);
        CComPtr<IDispatch> again;
        ASSERT_EQ(S_OK, identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&again)));
        EXPECT_EQ(dispatch, again.p);
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, dispatch->QueryInterface(IID_ITypeInfo, &none));
        EXPECT_EQ(nullptr, none);
        UINT count = 1;
        EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
        EXPECT_EQ(0u, count);
    }
    CComVariant answer;
    EXPECT_EQ(RPC_E_DISCONNECTED, Invoke(dispatch, L"Sheet", DISPATCH_PROPERTYGET, {}, &answer));
    EXPECT_EQ(0u, dispatch->Release());
}

TEST(SimGridModel, OutOfRangeNumbersFromATestThrow)
{
    SimGrid grid;
    EXPECT_THROW(grid.SetActive(0, 1), std::out_of_range);
    EXPECT_THROW(grid.SetActive(1, 21), std::out_of_range);
    EXPECT_THROW(grid.SwitchSheet(4), std::out_of_range);
    EXPECT_THROW(grid.ScrollTo(251, 1), std::out_of_range);
    EXPECT_THROW(grid.Text(1, 0), std::out_of_range);
    SimGrid::Layout tooManyTabs;
    tooManyTabs.sheets = 9;
    EXPECT_THROW(SimGrid{tooManyTabs}, std::invalid_argument);
}

} // namespace
