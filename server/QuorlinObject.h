#pragma once
// The server object for the Formula 1 grid: the generic table replay, member access to the grid,
// the recorder and the COM plumbing, with the grid's own hooks.
#include "Quorlin.h"
#include "TavHost.h"
#include "automation/AcxServerBase.h"
#include "interfaces/HitArea.h"
#include "platform/ComObject.h"
#include "replay/TableServerBase.h"
#include "server/DriverClient.h"

class CQuorlin : public CComObjectRootEx<CComSingleThreadModel>,
                 public CTavAcxDriverClientImpl,
                 public CTavTableServerBase<ITavCustTableReplay, &IID_ITavCustTableReplay, &LIBID_QUORLINLib>,
                 public CAcxServerBase<CQuorlin>,
                 public ITavCustomRecord,
                 public CComCoClass<CQuorlin, &CLSID_Quorlin> {
public:
    // The class's registry function in the module's object map.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister);

    // The table interface is reached as ITavCustomReplay or as IDispatch; the identity is the
    // ITavCustomSupportServer pointer.
    BEGIN_COM_MAP(CQuorlin)
    COM_INTERFACE_ENTRY(ITavCustomSupportServer)
    COM_INTERFACE_ENTRY_IID(IID_ITavCustomReplay, ITavCustTableReplay)
    COM_INTERFACE_ENTRY(ITavCustomRecord)
    COM_INTERFACE_ENTRY2(IDispatch, ITavCustTableReplay)
    END_COM_MAP()

    STDMETHOD(QueryCapability)(BOOL* result) override;

    // The grid's hooks for table replay. A host that holds the vtable may call a hook through its
    // slot, so each one lets no exception out.
    HRESULT GetClickPoint(VARIANT row, VARIANT col, POINT* pt) override;
    HRESULT SelectWithoutClick(VARIANT row, VARIANT col) override;
    HRESULT PutCellText(VARIANT row, VARIANT col, BSTR text) override;
    HRESULT GetCellText(VARIANT row, VARIANT col, BSTR* text) override;
    HRESULT CountRows(long* rows) override;
    HRESULT CountColumns(long* columns) override;

    // ITavCustomRecord
    STDMETHOD(ProcessMessage)(LONG lhWnd, UINT uMsg, UINT_PTR wParam, LONG_PTR lParam,
                              tagTavRecordMsgStatus* eMsgStatus) override;

    HRESULT GetActiveGridCell(long* row, long* col);
    HRESULT SetActiveGridCell(long row, long col);
    // The grid cell under a client point packed as in a mouse message (x low, y high, unsigned).
    HRESULT HitTestPoint(LPARAM point, GridHitArea* area, long* row, long* col);
    HRESULT RecordPendingEdit();
    BOOL IsMultiByteCodePage();

private:
    HRESULT Record(HWND window, UINT message, LPARAM lParam, tagTavRecordMsgStatus* status);
    HRESULT OnGridMessage(UINT message, LPARAM lParam, tagTavRecordMsgStatus* status);
    HRESULT OnEditorMessage(UINT message);
    HRESULT OnButtonDown();
    HRESULT OnButtonUp(LPARAM lParam, tagTavRecordMsgStatus* status);
    HRESULT OnKeyUp();
    HRESULT RecordClick(LPARAM lParam, bool doubleClick, tagTavRecordMsgStatus* status);
    HRESULT RecordSheetClick(LPARAM lParam);
    void RefreshStoredCell();
    bool IsInCellEditor(HWND window) const;

    // The arguments of "RangeToTwips": a one-cell range, then its left, top, width and height, then
    // whether it is shown.
    enum RangeArg { kRow1, kCol1, kRow2, kCol2, kX, kY, kWidth, kHeight, kShown, kRangeArgs };
    HRESULT QueryRange(CComVariant (&args)[kRangeArgs], long* shown);
    HRESULT InvokeSetActiveCell(long row, long col, bool mustReachGrid);

    // Recorder state.
    bool m_buttonDown = false;
    long m_storedSheet = -1;  // -1: no sheet noted yet
    long m_storedRow = -1;
    long m_storedCol = -1;
    HWND m_controlWindow = nullptr;
    bool m_busy = false;
    bool m_editPending = false;
};
