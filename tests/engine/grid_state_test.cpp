// The state a runner reads of a grid through the grid's members (the sheet shown, the active cell,
// every sheet's texts): the same as the grid holds, read within each sheet's used range, or in a
// bounded part of a grid that names no used range; read a bounded slice at a time; and the line
// the host prints of it, short however big the grid.
#include "engine/Console.h"
#include "engine/GridState.h"
#include "engine/Rig.h"
#include "platform/Utf8.h"
#include "sim/SimGrid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using quorlin_host::HostError;
using quorlin_host::Slice;
using quorlin_host::Snapshot;
using quorlin_sim::SimGrid;

namespace {

// What the simulated grid holds, in the engine's terms.
Snapshot Held(const SimGrid& grid)
{
    const SimGrid::Snapshot model = grid.State();
    Snapshot state;
    state.sheet = model.sheet;
    state.row = model.row;
    state.col = model.col;
    state.texts = model.texts;
    return state;
}

// What the host says while it lives.
std::wstring g_said;
class Said {
public:
    Said()
    {
        g_said.clear();
        quorlin_host::SendLinesTo([](bool, const std::wstring& line) { g_said += line + L"\n"; });
    }
    ~Said() { quorlin_host::SendLinesTo(nullptr); }
};

size_t CellReads(const SimGrid& grid)
{
    return static_cast<size_t>(std::count_if(grid.calls.begin(), grid.calls.end(), [](const std::string& call) {
        return call.rfind("get EntrySRC(", 0) == 0;
    }));
}

// Texts on two sheets of three, one in the last cell, and the second sheet shown with its active cell.
void Fill(SimGrid& grid)
{
    grid.SwitchSheet(3);
    grid.SetText(250, 20, L"corner");
    grid.SetText(7, 2, std::wstring(300, L'w'));
    grid.SwitchSheet(1);
    grid.SetText(1, 1, L"Region");
    grid.SetText(4, 3, L"far");
    grid.SwitchSheet(2);
    grid.SetActive(6, 4);
    grid.calls.clear();
}

// Whatever the grid offers of a used range, the state read is the one it holds; with a used range,
// only the cells within it are read (sheet 1: 4 by 3, sheet 2: none, sheet 3: 250 by 20).
TEST(GridState, ReadsWhatTheGridHoldsWithinItsUsedRange)
{
    struct Case {
        const char* name;
        const char* missing;  // the member the grid lacks, if any
        HRESULT hr;           // what it answers in its place
        size_t reads;
    } cases[] = {
        {"with MaxRow and MaxCol", nullptr, S_OK, 12 + 0 + 5000},
        {"without MaxRow", "MaxRow", DISP_E_UNKNOWNNAME, 3 * 5000},
        {"with a MaxCol that is no member", "MaxCol", DISP_E_MEMBERNOTFOUND, 3 * 5000},
        {"with a MaxRow of no argument", "MaxRow", DISP_E_BADPARAMCOUNT, 3 * 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimGrid grid;
        Fill(grid);
        if (c.missing)
            grid.FailMember(c.missing, c.hr);
        const Said said;
        Snapshot state;
        try {
            state = quorlin_host::ReadState(grid.Automation());
        } catch (const HostError& e) {
            ADD_FAILURE() << ToUtf8(e.message);
        }
        EXPECT_EQ(Held(grid), state);
        EXPECT_EQ(c.reads, CellReads(grid));
        EXPECT_EQ(L"", g_said) << "a grid small enough to be read whole is read without a word";
    }
}

// A grid that does not answer a member it has ends the read, naming the member.
TEST(GridState, AGridThatFailsAMemberEndsTheReadNamingIt)
{
    const struct {
        const char* member;
        const char* named;
    } cases[] = {
        {"MaxRow", "MaxRow(1)"},
        {"MaxCol", "MaxCol(1)"},
        {"EntrySRC", "EntrySRC(1,1,1)"},
        {"NumSheets", "NumSheets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        SimGrid grid;
        Fill(grid);
        grid.FailMember(c.member, E_ACCESSDENIED);
        try {
            quorlin_host::ReadState(grid.Automation());
            ADD_FAILURE() << "the read went on";
        } catch (const HostError& e) {
            EXPECT_EQ(quorlin_host::kExitTarget, e.exitCode);
            EXPECT_THAT(ToUtf8(e.message), HasSubstr(std::string("did not answer ") + c.named + ": 80070005"));
        }
    }
}

// One sheet of 1.2 million cells, more than a grid without a used range is read of; no call logged.
SimGrid::Layout BigSheet()
{
    SimGrid::Layout layout;
    layout.sheets = 1;
    layout.lastRow = 3000;
    layout.lastCol = 400;
    layout.logCalls = false;
    return layout;
}

// A grid too big to be read whole, which names no used range, is read in its first rows, and the
// host says so.
TEST(GridState, ABigGridWithoutAUsedRangeIsReadInItsFirstRowsAndSaysSo)
{
    SimGrid grid(BigSheet());
    grid.SetText(2500, 400, L"last read");
    grid.SetText(2501, 1, L"never read");
    grid.FailMember("MaxRow", DISP_E_UNKNOWNNAME);
    const Said said;
    const Snapshot state = quorlin_host::ReadState(grid.Automation());
    Snapshot want = Held(grid);
    want.texts.erase(std::make_tuple(1, 2501, 1));
    EXPECT_EQ(want, state);
    EXPECT_EQ(L"host: the grid names no used range (MaxRow, MaxCol): of its 3000 rows and 400 columns, texts are "
              L"read in rows 1 to 2500 and columns 1 to 400 only\n",
              g_said);
}

Slice SliceOf(int sheet, int rows, int cols)
{
    Slice slice;
    slice.sheet = sheet;
    slice.extent = quorlin_host::Extent{rows, cols};
    return slice;
}

// A slice ends once it holds a message's worth of characters, and always reads one cell at least.
TEST(GridState, ASliceEndsWhenItHoldsEnoughCharactersAfterOneCellAtLeast)
{
    const size_t most = quorlin_host::kSliceCharacters;
    const struct {
        const char* name;
        std::vector<size_t> lengths;  // of the texts in row 1, from column 1
        int nextCol;                  // where the next slice starts in row 1 (4: row 2)
    } cases[] = {
        {"under the bound", {10, 20, 30}, 4},
        {"at the bound after two", {most / 2, most / 2, 5}, 3},
        {"past the bound with the first", {most + 1, 5, 5}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimGrid grid;
        for (size_t k = 0; k < c.lengths.size(); ++k)
            grid.SetText(1, static_cast<int>(k + 1), std::wstring(c.lengths[k], L'a'));
        Snapshot texts;
        const Slice next = quorlin_host::ReadSlice(grid.Automation(), SliceOf(1, 1, 3), &texts);
        EXPECT_EQ(c.nextCol > 3 ? 2 : 1, next.row);
        EXPECT_EQ(c.nextCol > 3 ? 1 : c.nextCol, next.col);
        EXPECT_EQ(static_cast<size_t>(std::min(c.nextCol, 4) - 1), texts.texts.size());
    }
}

// A slice gives the grid's thread back long before it could read a big sheet's every cell.
TEST(GridState, ASliceOfABigSheetEndsBeforeTheSheetDoes)
{
    SimGrid grid(BigSheet());
    Snapshot texts;
    const Slice next = quorlin_host::ReadSlice(grid.Automation(), SliceOf(1, 3000, 400), &texts);
    EXPECT_FALSE(next.Done());
    EXPECT_GT(next.row * 400 + next.col, 400 + 1) << "the slice read no cell";
}

// An answer that goes no further than the slice asked for ends the read, rather than asking again
// for ever.
TEST(GridState, AReadThatGoesNoFurtherEndsWithAnError)
{
    quorlin_host::Outline outline;
    outline.sheets = {quorlin_host::Extent{5, 5}};
    const struct {
        const char* name;
        int row, col;  // answered for a slice from (2, 3)
    } answers[] = {{"the same cell", 2, 3}, {"a cell before it", 2, 1}, {"a row before it", 1, 5}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        int asked = 0;
        try {
            quorlin_host::GatherTexts(outline, [&](const Slice& slice, Snapshot*) {
                if (asked == 2)
                    throw std::logic_error("asked again for the texts of a slice that went no further");
                Slice next = slice;
                next.row = ++asked == 1 ? 2 : answer.row;
                next.col = asked == 1 ? 3 : answer.col;
                return next;
            });
            ADD_FAILURE() << "the read ended without an error";
        } catch (const HostError& e) {
            EXPECT_EQ(2, asked);
            EXPECT_THAT(ToUtf8(e.message), HasSubstr("no further than row 2, column 3"));
        }
    }
}

Snapshot StateWith(size_t texts, size_t length)
{
    Snapshot state;
    state.sheet = 2;
    state.row = 6;
    state.col = 4;
    for (size_t k = 1; k <= texts; ++k)
        state.texts[std::make_tuple(1, static_cast<int>(k), 1)] = std::wstring(length, L'x');
    return state;
}

// The line keeps the form that lists every text while there are few, and is short however many there are.
TEST(StateLine, ShowsTheFirstTextsAndCountsTheRest)
{
    EXPECT_EQ(L"sheet 2, active (6, 4), texts { }", quorlin_host::StateText(StateWith(0, 1)));
    EXPECT_EQ(L"sheet 2, active (6, 4), texts { (1, 1, 1) \"xx\" (1, 2, 1) \"xx\" }",
              quorlin_host::StateText(StateWith(2, 2)));
    const std::wstring twenty = quorlin_host::StateText(StateWith(20, 3));
    EXPECT_THAT(ToUtf8(twenty), ::testing::EndsWith("(1, 20, 1) \"xxx\" }"));
    const std::wstring many = quorlin_host::StateText(StateWith(5000, 3));
    EXPECT_THAT(ToUtf8(many), ::testing::EndsWith("(1, 20, 1) \"xxx\" and 4980 more }"));
    EXPECT_EQ(twenty.size() + std::wstring(L" and 4980 more").size(), many.size());
    const std::wstring longer = quorlin_host::StateText(StateWith(1, 100));
    EXPECT_EQ(L"sheet 2, active (6, 4), texts { (1, 1, 1) \"" + std::wstring(64, L'x') + L"\"... (100 characters) }",
              longer);
    Snapshot paired = StateWith(0, 0);
    paired.texts[std::make_tuple(1, 1, 1)] = std::wstring(63, L'x') + L"\xD83D\xDE00" + L"y";
    EXPECT_EQ(L"sheet 2, active (6, 4), texts { (1, 1, 1) \"" + std::wstring(63, L'x') + L"\"... (66 characters) }",
              quorlin_host::StateText(paired));
}

}  // namespace
