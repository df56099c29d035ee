#include "quorlin-host/OwnGrid.h"

#include "engine/Console.h"
#include "platform/Utf8.h"
#include "sim/SimGrid.h"
#include "sim/StartingTexts.h"

#include <stdexcept>

namespace quorlin_host {
namespace {

// Away from where other programs on the same display put their windows, and above them: real
// input goes to whatever window lies under the pointer.
quorlin_sim::SimGrid::Layout StartingLayout()
{
    quorlin_sim::SimGrid::Layout layout;
    layout.origin = POINT{640, 440};
    return layout;
}

// The host's own grid answers from its model.
class OwnGrid : public GridView {
public:
    explicit OwnGrid(std::unique_ptr<quorlin_sim::SimGrid> grid) : grid_(std::move(grid)) {}

    HWND Window() const override { return grid_->Window(); }
    IDispatch* Automation() const override { return grid_->Automation(); }
    int LastRow() const override { return grid_->LastRow(); }
    int LastCol() const override { return grid_->LastCol(); }
    int Sheets() const override { return StartingLayout().sheets; }
    POINT CellCenter(int row, int col) const override { return grid_->CellCenter(row, col); }
    POINT RowHeadingPoint(int row) const override { return grid_->RowHeadingPoint(row); }
    POINT ColumnHeadingPoint(int col) const override { return grid_->ColumnHeadingPoint(col); }
    POINT SheetTabPoint(int sheet) const override { return grid_->SheetTabPoint(sheet); }

private:
    std::unique_ptr<quorlin_sim::SimGrid> grid_;
};

}  // namespace

std::unique_ptr<GridView> StartingGrid()
{
    std::unique_ptr<quorlin_sim::SimGrid> grid;
    try {
        grid = std::make_unique<quorlin_sim::SimGrid>(StartingLayout());
    } catch (const std::runtime_error& e) {
        std::wstring why;
        FromUtf8(e.what(), &why);
        throw HostError(kExitSystem, L"cannot show the grid: " + why);
    }
    for (const quorlin_sim::StartingText& start : quorlin_sim::kStartingTexts)
        grid->SetText(start.row, start.col, start.text);
    if (!SetWindowPos(grid->Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        Complain(L"host: the grid could not be put above other windows: " + ErrorText(GetLastError()));
    return std::make_unique<OwnGrid>(std::move(grid));
}

}  // namespace quorlin_host
