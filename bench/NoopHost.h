#pragma once
// A host whose services do no work: every call answers S_OK at once and writes nothing, with two
// exceptions that keep replay on the common path: GetWindow names the window it was given, and a
// range query (an InvokeMethod with nine arguments) answers that the cell is in view. The only other
// thing a call does is count itself, so that a floor can be checked against the server's sequence.
#include "TavHost.h"

namespace bench {

enum HostCall {
    kGetService, kQueryInterface, kAddRef, kRelease, kGetAutomationObject,
    kRecordOperation, kBeforeReplay, kReportReplay, kReportError, kGetWindow, kGetSetting,
    kMouseClick, kMouseDoubleClick, kGetProperty, kSetProperty, kInvokeMethod, kInvokeObjectMethod,
    kHostCallKinds
};

struct HostCalls {
    long count[kHostCallKinds] = {};
    bool operator==(const HostCalls& other) const;
    bool operator!=(const HostCalls& other) const { return !(*this == other); }
};

// A readable list of the counts that differ, for the warning when a floor drifts from the server.
void DescribeDifference(const HostCalls& server, const HostCalls& floor, char* text, int size);

class NoopHost {
public:
    explicit NoopHost(HWND window);
    ~NoopHost();
    NoopHost(const NoopHost&) = delete;
    NoopHost& operator=(const NoopHost&) = delete;

    ITavServerHost* Host();  // no reference: the objects live as long as the NoopHost
    HostCalls calls;

private:
    struct Objects;
    Objects* m_objects;
};

} // namespace bench
