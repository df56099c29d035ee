#pragma once
// The rig a run's steps act through (Rig): a grid, wherever it is, the host serving it, and
// Quorlin's object created through COM by its ProgID and attached to that host, all in the process
// that calls it.
// StateText spells a grid's final state in a line.
#include "Quorlin.h"
#include "engine/GridView.h"
#include "engine/Host.h"
#include "engine/Script.h"

#include <memory>
#include <string>

namespace quorlin_host {

class Rig {
public:
    // Throws HostError when the server can't be created and attached.
    explicit Rig(std::unique_ptr<GridView> grid);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    GridView& Grid() { return *grid_; }
    Host& TheHost() { return *host_; }
    ITavCustTableReplay* Replay() const { return replay_; }
    ITavCustomRecord* Recorder() const { return recorder_; }

private:
    void CreateServer();

    // Torn down in reverse: the server lets go of the host before the host goes, the host before the grid.
    std::unique_ptr<GridView> grid_;
    std::unique_ptr<Host> host_;
    CComPtr<ITavCustomSupportServer> support_;
    CComPtr<ITavCustTableReplay> replay_;
    CComPtr<ITavCustomRecord> recorder_;
};

// An argument of a line outside the rig's grid, named with the grid's size: a "row", a
// "col" or a "sheet" by its parameter's name; empty when every one lies inside.
std::wstring OutsideTheGrid(Rig& rig, const Form& form, const Line& line);

// A cell's row and column, "(6, 2)".
std::wstring Point(int row, int col);

// "sheet 1, active (6, 2), texts { (1, 1, 1) "Region" ... }": a line however big the grid, its
// first texts by sheet, row and column, each cut when long, and how many more there are.
std::wstring StateText(const Snapshot& state);

}  // namespace quorlin_host
