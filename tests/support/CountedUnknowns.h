#pragma once
// Objects of the tests' own that live on the test's stack: their counts only show how many
// references the code under test took and gave back; reaching zero destroys nothing.
//   StackRefs  the count such an object keeps (public refs, 1 for the test's own reference)
//   Counted    answers IUnknown only
//   Outer      a controlling outer object for aggregation
#include "platform/UnknownOf.h"

namespace quorlin_test {

struct StackRefs {
    LONG refs = 1;
    void Asked(REFIID) noexcept {}
    void Taken() noexcept { ++refs; }
    ULONG Added() noexcept { return static_cast<ULONG>(++refs); }
    ULONG Dropped() noexcept { return static_cast<ULONG>(--refs); }
};

struct Counted : UnknownOf<StackRefs, IUnknown> {};

// Answers IUnknown itself and forwards every other interface to the inner object it is given, so
// its count shows the references the aggregate handed out on its behalf.
struct Outer : Counted {
    IUnknown* inner = nullptr;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HRESULT hr = Counted::QueryInterface(iid, ppv);
        return hr == E_NOINTERFACE && inner ? inner->QueryInterface(iid, ppv) : hr;
    }
};

} // namespace quorlin_test
