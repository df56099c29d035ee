#pragma once
// Replay of table steps for any table control. Everything that is the same for every table lives
// here: copying and normalising rows and columns, the host's before-replay call, clicks through the
// host, the fallback selection, step and error reports. The control's own work is left to the
// hooks, which a server class overrides; left alone they answer E_NOTIMPL.
#include "platform/ComBSTR.h"
#include "platform/ComError.h"
#include "platform/ComVariant.h"
#include "platform/DispatchImpl.h"
#include "platform/IgnoreResult.h"
#include "replay/ReplayArgs.h"
#include "replay/StepNames.h"
#include "server/SupportServerBase.h"

// The host setting that makes SetCellData leave the typing to the host.
extern const wchar_t kReplaySettingSection[];
extern const wchar_t kReplaySettingName[];

template <class T, const IID* piid, const GUID* plibid>
class CTavTableServerBase : public IDispatchImpl<T, piid, plibid, 1, 0, CComTypeInfoHolder>,
                            public CTavCustomSupportServerBase {
public:
    // The vtable a host holds is this class's primary one: the interface's members, then
    // GetCellScreenPoint, then the twelve hooks, in that order and with nothing between. GCC also
    // gives an override of a secondary base's virtual (SetHost below) a slot of its own in that
    // vtable, in declaration order, where a Microsoft-compiled host expects none; such overrides
    // are declared after the hooks so that their slots come last.

    // The replay interface.
    STDMETHOD(SelectCell)(VARIANT row, VARIANT col, INT iButton) override
    {
        return ComBoundary([&] { return ReplaySelect(TAV_STEP_SELECT_CELL, &row, &col, iButton); });
    }
    STDMETHOD(ActivateCell)(VARIANT row, VARIANT col, INT iButton) override
    {
        return ComBoundary([&] { return ReplayActivate(TAV_STEP_ACTIVATE_CELL, &row, &col, iButton); });
    }
    STDMETHOD(SelectRow)(VARIANT row, INT iButton) override
    {
        return ComBoundary([&] { return ReplaySelect(TAV_STEP_SELECT_ROW, &row, nullptr, iButton); });
    }
    STDMETHOD(ActivateRow)(VARIANT row, INT iButton) override
    {
        return ComBoundary([&] { return ReplayActivate(TAV_STEP_ACTIVATE_ROW, &row, nullptr, iButton); });
    }
    STDMETHOD(SelectColumn)(VARIANT col, INT iButton) override
    {
        return ComBoundary([&] { return ReplaySelect(TAV_STEP_SELECT_COLUMN, nullptr, &col, iButton); });
    }
    STDMETHOD(ActivateColumn)(VARIANT col, INT iButton) override
    {
        return ComBoundary([&] { return ReplayActivate(TAV_STEP_ACTIVATE_COLUMN, nullptr, &col, iButton); });
    }
    STDMETHOD(SetCellData)(VARIANT row, VARIANT col, BSTR data) override
    {
        return ComBoundary([&] { return ReplaySetCellData(&row, &col, data); });
    }
    STDMETHOD(GetCellData)(VARIANT row, VARIANT col, BSTR* data) override
    {
        return ComBoundary([&] { return ReplayGetCellData(&row, &col, data); });
    }
    STDMETHOD(get_RowCount)(long* rows_num) override
    {
        return ComBoundary([&] {
            if (!rows_num)
                return E_POINTER;
            return ReplayCount(&CTavTableServerBase::CountRows, [&](long n) { *rows_num = n; });
        });
    }
    STDMETHOD(get_ColumnCount)(short* cols_num) override
    {
        return ComBoundary([&] {
            if (!cols_num)
                return E_POINTER;
            // The low 16 bits of the count, read as a signed number.
            return ReplayCount(&CTavTableServerBase::CountColumns,
                               [&](long n) { *cols_num = static_cast<short>(static_cast<unsigned short>(n)); });
        });
    }
    STDMETHOD(MakeCellVisible)(VARIANT row, VARIANT col) override
    {
        return ComBoundary([&] {
            POINT pt = {0, 0};
            return ReplayPoint(&row, &col, &pt);
        });
    }
    STDMETHOD(GetCellProperty)(VARIANT, VARIANT, BSTR, VARIANT*) override { return E_NOTIMPL; }

    // After the interface's members; only callers holding the vtable reach it.
    STDMETHOD(GetCellScreenPoint)(VARIANT row, VARIANT col, VARIANT* x, VARIANT* y)
    {
        return ComBoundary([&] {
            POINT pt = {0, 0};
            HRESULT hr = ReplayPoint(&row, &col, &pt);
            if (SUCCEEDED(hr)) {
                StoreCoordinate(x, pt.x);
                StoreCoordinate(y, pt.y);
            }
            return hr;
        });
    }

    // Hooks for the control. Rows and columns arrive in normal form, as shallow copies that a hook
    // may read but must neither clear nor keep.
    virtual HRESULT GetClickPoint(VARIANT row, VARIANT col, POINT* pt) { return E_NOTIMPL; }
    virtual HRESULT SelectWithoutClick(VARIANT row, VARIANT col) { return E_NOTIMPL; }
    virtual HRESULT PutCellText(VARIANT row, VARIANT col, BSTR text) { return E_NOTIMPL; }
    virtual HRESULT GetCellText(VARIANT row, VARIANT col, BSTR* text) { return E_NOTIMPL; }
    virtual HRESULT CountRows(long* rows) { return E_NOTIMPL; }
    virtual HRESULT CountColumns(long* columns) { return E_NOTIMPL; }

    // The hooks this class provides. A host that holds the vtable may call them through their slots
    // too, so each one lets no exception out.
    virtual HRESULT NormalizeIndex(VARIANT* index)
    {
        return ComBoundary([&] { return NormalizeIndexValue(index); });
    }

    // Normalises both (both always run; the first failure wins), then the host's before-replay call.
    virtual HRESULT PrepareReplay(VARIANT* row, VARIANT* col, BOOL notifyHost)
    {
        return ComBoundary([&]() -> HRESULT {
            HRESULT rowResult = NormalizeIndex(row);
            HRESULT colResult = NormalizeIndex(col);
            if (FAILED(rowResult))
                return rowResult;
            if (FAILED(colResult))
                return colResult;
            return notifyHost ? HostBeforeReplay(-1) : S_OK;
        });
    }

    virtual HRESULT ClickAt(const POINT* pt, long button)
    {
        return ComBoundary([&] { return SendMouse(&ITavHostInput::MouseClick, pt, button); });
    }
    virtual HRESULT DoubleClickAt(const POINT* pt, long button)
    {
        return ComBoundary([&] { return SendMouse(&ITavHostInput::MouseDoubleClick, pt, button); });
    }

    // A recorded step: row and column when given, then data when given, unchanged.
    virtual HRESULT RecordStep(BSTR method, VARIANT row, VARIANT col, VARIANT* data, long flags)
    {
        return ComBoundary([&] {
            StepArgs args;
            args.AddIfGiven(&row);
            args.AddIfGiven(&col);
            args.AddIfGiven(data);
            CTavSafeArray array(args.Count(), 1, VT_VARIANT);
            HRESULT hr = args.FillArray(array);
            if (FAILED(hr))
                return hr;
            return RecordHostStep(method, array, flags);
        });
    }
    virtual HRESULT RecordStepById(int stepId, VARIANT row, VARIANT col, VARIANT* data, long flags)
    {
        return ComBoundary([&]() -> HRESULT {
            CComBSTR name;
            name.Attach(GetStepName(stepId));
            if (!name && StepName(stepId))
                return E_OUTOFMEMORY;
            return RecordStep(name, row, col, data, flags);
        });
    }

    // ITavCustomSupportServer: attaching also reads the replay setting from the new host. Declared
    // after the hooks: see the top of the class.
    STDMETHOD(SetHost)(ITavServerHost* host) override
    {
        return ComBoundary([&] {
            m_pHost = host;
            if (host)
                ReadReplaySetting();
            return S_OK;
        });
    }

    // The outcome of one replayed step, succeeded or failed.
    void ReportStep(LPCOLESTR method, HRESULT hr, VARIANT* row, VARIANT* col, LPCOLESTR text) noexcept
    {
        // The report's own failures, the host's answer and an exception alike, are not the step's.
        IgnoreResult(ComBoundary([&] {
            CComVariant textValue;
            StepArgs args;
            args.AddIfGiven(row);
            args.AddIfGiven(col);
            if (text) {
                textValue = CComVariant(text);
                args.Add(&textValue);
            }
            CTavSafeArray array(args.Count(), 1, VT_VARIANT);
            HRESULT filled = args.FillArray(array);
            if (FAILED(filled))
                return filled;
            return ReportReplayStep(method, SUCCEEDED(hr) ? TAV_REPLAY_SUCCEEDED : TAV_REPLAY_FAILED, array);
        }));
    }
    void ReportStepById(int stepId, HRESULT hr, VARIANT* row, VARIANT* col, LPCOLESTR text) noexcept
    {
        ReportStep(StepName(stepId), hr, row, col, text);
    }
    // A new string for the caller, null for an id without a step.
    BSTR GetStepName(int stepId) noexcept
    {
        LPCWSTR name = StepName(stepId);
        return name ? SysAllocString(name) : nullptr;
    }
    long MapButton(int iButton) noexcept { return iButton == 0 ? 0 : 2; }

protected:
    bool m_bReplaySetCellDataWithType = false;

private:
    // Local copies of the caller's row and column; an index the operation doesn't take stays empty.
    struct Indices {
        CComVariant row;
        CComVariant col;
        HRESULT Copy(const VARIANT* givenRow, const VARIANT* givenCol) noexcept
        {
            HRESULT hr = givenRow ? CopyArgument(&row, givenRow) : S_OK;
            if (SUCCEEDED(hr) && givenCol)
                hr = CopyArgument(&col, givenCol);
            return hr;
        }
    };

    HRESULT Prepare(Indices& at, const VARIANT* row, const VARIANT* col)
    {
        HRESULT hr = at.Copy(row, col);
        return SUCCEEDED(hr) ? PrepareReplay(&at.row, &at.col, TRUE) : hr;
    }

    // Mouse input through the host; without the input service the click fails with E_FAIL,
    // whatever the host answered.
    HRESULT SendMouse(HRESULT (STDMETHODCALLTYPE ITavHostInput::*input)(LONG, LONG, LONG), const POINT* pt,
                      long button)
    {
        CComPtr<ITavHostInput> service;
        if (FAILED(ObtainService(IID_ITavHostInput, service)) || !service)
            return E_FAIL;
        return (service.p->*input)(pt->x, pt->y, button);
    }

    void ReportError(HRESULT hr)
    {
        // The host's answer to an error report decides nothing.
        if (FAILED(hr) && hr != E_NOTIMPL)
            IgnoreResult(ReportReplayError(hr));
    }

    HRESULT FinishStep(int stepId, HRESULT hr, Indices& at, LPCOLESTR text)
    {
        ReportStepById(stepId, hr, &at.row, &at.col, text);
        ReportError(hr);
        return hr;
    }

    // Click the target; when the click path fails, select it without the mouse if the control can.
    HRESULT SelectTarget(Indices& at, int iButton)
    {
        POINT pt = {0, 0};
        HRESULT hr = GetClickPoint(at.row, at.col, &pt);
        if (SUCCEEDED(hr))
            hr = ClickAt(&pt, MapButton(iButton));
        if (FAILED(hr)) {
            HRESULT fallback = SelectWithoutClick(at.row, at.col);
            if (fallback != E_NOTIMPL)
                hr = fallback;
        }
        return hr;
    }

    HRESULT ActivateTarget(Indices& at, int iButton)
    {
        POINT pt = {0, 0};
        HRESULT hr = GetClickPoint(at.row, at.col, &pt);
        return SUCCEEDED(hr) ? DoubleClickAt(&pt, MapButton(iButton)) : hr;
    }

    // Prepares a step and runs its work inside a boundary of its own: an exception (memory ran
    // out) becomes the step's HRESULT here, before the reports, so that the step the host asked
    // for is still reported. A report that itself can't be made is dropped.
    template <class Work>
    HRESULT RunStep(Indices& at, const VARIANT* row, const VARIANT* col, Work&& work) noexcept
    {
        return ComBoundary([&] {
            HRESULT hr = Prepare(at, row, col);
            return SUCCEEDED(hr) ? work() : hr;
        });
    }

    HRESULT ReplaySelect(int stepId, const VARIANT* row, const VARIANT* col, int iButton)
    {
        Indices at;
        HRESULT hr = RunStep(at, row, col, [&] { return SelectTarget(at, iButton); });
        return FinishStep(stepId, hr, at, nullptr);
    }

    HRESULT ReplayActivate(int stepId, const VARIANT* row, const VARIANT* col, int iButton)
    {
        Indices at;
        HRESULT hr = RunStep(at, row, col, [&] { return ActivateTarget(at, iButton); });
        return FinishStep(stepId, hr, at, nullptr);
    }

    // With the replay-by-typing setting on, the host types the text: the server leaves the step
    // unhandled and touches nothing.
    HRESULT ReplaySetCellData(const VARIANT* row, const VARIANT* col, BSTR data)
    {
        Indices at;
        HRESULT hr = RunStep(at, row, col, [&] {
            return m_bReplaySetCellDataWithType ? E_NOTIMPL : PutCellText(at.row, at.col, data);
        });
        return FinishStep(TAV_STEP_SET_CELL_DATA, hr, at, data);
    }

    HRESULT ReplayGetCellData(const VARIANT* row, const VARIANT* col, BSTR* data)
    {
        if (!data)
            return E_POINTER;
        *data = nullptr;
        Indices at;
        HRESULT hr = RunStep(at, row, col, [&] { return GetCellText(at.row, at.col, data); });
        ReportStep(kGetCellDataStep, hr, &at.row, &at.col, *data);
        ReportError(hr);
        return hr;
    }

    // Once the hook has run, the count goes to the caller whatever it answered: -1 when it wrote
    // nothing. The work runs inside a boundary of its own, as a step's does (RunStep).
    template <class Store>
    HRESULT ReplayCount(HRESULT (CTavTableServerBase::*count)(long*), Store&& store)
    {
        Indices none;
        HRESULT hr = ComBoundary([&] {
            HRESULT counted = PrepareReplay(&none.row, &none.col, TRUE);
            if (SUCCEEDED(counted)) {
                long n = -1;
                counted = (this->*count)(&n);
                store(n);
            }
            return counted;
        });
        ReportError(hr);
        return hr;
    }

    HRESULT ReplayPoint(const VARIANT* row, const VARIANT* col, POINT* pt)
    {
        Indices at;
        HRESULT hr = Prepare(at, row, col);
        return SUCCEEDED(hr) ? GetClickPoint(at.row, at.col, pt) : hr;
    }

    static void StoreCoordinate(VARIANT* out, long value) noexcept
    {
        if (!out || FAILED(VariantClear(out)))
            return;
        V_VT(out) = VT_I4;
        V_I4(out) = value;
    }

    void ReadReplaySetting()
    {
        CComPtr<ITavHostSupport> support;
        if (FAILED(ObtainService(IID_ITavHostSupport, support)) || !support)
            return;
        CComVariant value;
        if (FAILED(support->GetSetting(kReplaySettingSection, kReplaySettingName, &value)))
            return;
        // A value that doesn't convert to a number leaves the flag as it was.
        if (SUCCEEDED(value.ChangeType(VT_I4)))
            m_bReplaySetCellDataWithType = value.lVal != 0;
    }
};
