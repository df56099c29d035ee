#pragma once
// A server object attached to a host double that serves a simulated grid: the host's window is
// the grid's, its member-access service resolves names on the grid's automation object, and its
// mouse input lands on the grid as a real click would.
#include "server/QuorlinObject.h"
#include "support/HostDouble.h"
#include "sim/SimGrid.h"

namespace quorlin_test {

struct GridServer {
    quorlin_sim::SimGrid grid;
    HostDouble host;
    CComObject<CQuorlin>* server = new CComObject<CQuorlin>();
    CComPtr<IUnknown> identity;

    explicit GridServer(const quorlin_sim::SimGrid::Layout& layout = quorlin_sim::SimGrid::Layout()) : grid(layout)
    {
        server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        host.window = grid.Window();
        host.SetAutomationObject(grid.Automation());
        host.onMouse = [this](const MouseInput& input) {
            grid.OnScreenMouse(input.x, input.y, input.button, input.doubleClick);
        };
        server->SetHost(host.Host());
        host.log.clear();
        grid.calls.clear();
    }
    ~GridServer() { Release(); }
    GridServer(const GridServer&) = delete;
    GridServer& operator=(const GridServer&) = delete;

    // Lets the server object go, so that a test can then check the host got every reference back.
    void Release()
    {
        identity.Release();
        server = nullptr;
    }

    CComPtr<ITavCustTableReplay> Replay()
    {
        CComPtr<ITavCustTableReplay> replay;
        identity->QueryInterface(IID_ITavCustomReplay, reinterpret_cast<void**>(&replay));
        return replay;
    }
    CComPtr<ITavCustomRecord> Recorder()
    {
        CComPtr<ITavCustomRecord> recorder;
        identity->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&recorder));
        return recorder;
    }
};

} // namespace quorlin_test
