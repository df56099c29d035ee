#pragma once
// A server object on the simulated grid behind a host shield, and the operations the reliability
// tests drive on it: every replay member, SetHost, and ProcessMessage for each message the recorder
// handles, each with the state it needs set up first.
#include "server/QuorlinObject.h"
#include "sim/SimGrid.h"
#include "support/AllocationFaults.h"
#include "support/HostShield.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorlin_test {

// One simulated grid serves every rig of the process (its windows take long to make), brought back
// to its first state by each new rig: sheet 1, cell (1, 1) active and at the top left, no edit.
quorlin_sim::SimGrid& SharedGrid();

struct Rig {
    quorlin_sim::SimGrid& grid;
    HostDouble host;
    HostShield shield{host};
    CComObject<CQuorlin>* server = new CComObject<CQuorlin>();
    CComPtr<IUnknown> identity;

    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    CQuorlin& Server() { return *server; }
    CComPtr<ITavCustTableReplay> Replay();
    CComPtr<ITavCustomRecord> Recorder();
    HRESULT Message(HWND window, UINT message, LPARAM lParam, tagTavRecordMsgStatus* status);
    // The server's call itself: an allocation session, when one is set, is armed for just this.
    template <class Body>
    HRESULT Call(Body&& body)
    {
        if (!session)
            return body();
        alloc::Session::Armed armed(*session);
        return body();
    }
    alloc::Session* session = nullptr;
    LPARAM CellPoint(int row, int col) const;
    // Forgets what the host and the grid saw so far.
    void ClearLogs();
    // Lets the server go; what the host and the shield handed out must then all be back.
    LONG ReferencesLeft();
};

// What an operation answered: its HRESULT, the recorder's status (-1 for other operations) and
// its out values and recorded steps as text.
struct Outcome {
    HRESULT hr = S_OK;
    int status = -1;
    std::string out;
};

struct Operation {
    const char* name;
    std::function<void(Rig&)> setup;
    std::function<Outcome(Rig&)> run;
};

// Far outside the first view in both directions, so that every click point scrolls.
const long kFarRow = 40;
const long kFarCol = 15;

const std::vector<Operation>& ReplayOperations();
const std::vector<Operation>& RecorderOperations();
Operation SetHostOperation();
std::vector<Operation> AllOperations();

// What a session's ledger holds after the caller let its out values go: empty when nothing leaked.
std::string LeakText(const alloc::Outstanding& left);

// Whether all heaps of the process are intact and the server still answers a plain call.
::testing::AssertionResult Unharmed(Rig& rig);

} // namespace quorlin_test
