#pragma once
// Objects of the tests' own that live on the test's stack (Counted, and Outer, an aggregate's
// controlling object): their counts only show how many references the code under test took and
// gave back; reaching zero destroys nothing.
#include <windows.h>
#include <unknwn.h>

namespace quorlin_test {

// Answers IUnknown only.
struct Counted : IUnknown {
    LONG refs = 1;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
};

// A controlling outer object for aggregation: answers IUnknown itself and forwards every other
// interface to the inner object it is given, so its count shows the references the aggregate
// handed out on its behalf.
struct Outer : Counted {
    IUnknown* inner = nullptr;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HRESULT hr = Counted::QueryInterface(iid, ppv);
        return hr == E_NOINTERFACE && inner ? inner->QueryInterface(iid, ppv) : hr;
    }
};

} // namespace quorlin_test
