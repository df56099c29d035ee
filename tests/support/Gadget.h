#pragma once
// Objects of the host's side that a VARIANT may carry: one whose value is the text "12", one
// without a value (converting it to a number or a string fails). Their calls run in a host frame.
#include "support/CountedUnknowns.h"
#include "support/HostFrames.h"

#include <oaidl.h>

namespace quorlin_test {

class Gadget : public UnknownOf<StackRefs, IDispatch> {
public:
    explicit Gadget(bool valued) : valued_(valued) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HostFrame frame;
        return UnknownOf::QueryInterface(iid, ppv);
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        HostFrame frame;
        if (!valued_ || id != DISPID_VALUE || !result)
            return DISP_E_MEMBERNOTFOUND;
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = SysAllocString(L"12");
        return S_OK;
    }

private:
    bool valued_;
};

} // namespace quorlin_test
