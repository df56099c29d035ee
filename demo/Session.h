#pragma once
// One run's stage (Session): a grid (the host's own simulated one on the screen, in the starting
// state every run shares, or an application's), the host serving it, and the server created
// through COM by its ProgID and attached to the host.
// StateText spells a grid's final state in a line.
#include "Quorlin.h"
#include "demo/GridView.h"
#include "demo/Host.h"
#include "demo/Script.h"
#include "sim/SimGrid.h"

#include <memory>
#include <string>

namespace quorlin_host {

class Session {
public:
    // Throws HostError when the grid can't be shown or the server can't be created and attached.
    Session();
    explicit Session(std::unique_ptr<GridView> grid);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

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

// An argument of a line outside the grid the session shows, named with the grid's size: a "row", a
// "col" or a "sheet" by its parameter's name; empty when every one lies inside.
std::wstring OutsideTheGrid(Session& session, const Form& form, const Line& line);

// A cell's row and column, "(6, 2)".
std::wstring Point(int row, int col);

// "sheet 1, active (6, 2), texts { (1, 1, 1) "Region" ... }": a line however big the grid, its
// first texts by sheet, row and column, each cut when long, and how many more there are.
std::wstring StateText(const Snapshot& state);

}  // namespace quorlin_host
