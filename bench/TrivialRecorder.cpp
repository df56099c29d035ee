#include "bench/TrivialRecorder.h"

namespace bench {

namespace {

class TrivialRecorder final : public ITavCustomRecord {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!IsEqualIID(iid, IID_ITavCustomRecord) && !IsEqualIID(iid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP ProcessMessage(LONG, UINT, UINT_PTR, LONG_PTR, tagTavRecordMsgStatus* eMsgStatus) override
    {
        *eMsgStatus = TAV_REC_MSG_HANDLED;
        return S_OK;
    }

private:
    ULONG m_references = 1;
};

} // namespace

ITavCustomRecord* NewTrivialRecorder()
{
    return new TrivialRecorder();
}

} // namespace bench
