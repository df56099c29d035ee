// The message recorder: the grid's window messages, seen before the grid acts on them, become
// recorded steps. The host sends every message of the application under test here, so the way
// for other windows stays short: one IsChild, a class name only for descendants, no allocation.
#include "interfaces/HitArea.h"
#include "platform/IgnoreResult.h"
#include "platform/ScopeExit.h"
#include "server/QuorlinObject.h"

#include <cwchar>

namespace {

// Process-wide: -1 until first asked, then 1 or 0.
LONG g_multiByteCodePage = -1;

const LPARAM kPreviousKeyState = 1 << 30;
const long kNoSheet = -1;

// The interface carries the window as a LONG. Window handles keep to 32 significant bits on 64-bit
// Windows too, and a 64-bit handle is the 32-bit value sign-extended: so is the widening here.
HWND WindowOf(LONG handle)
{
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(handle));
}

} // namespace

STDMETHODIMP CQuorlin::ProcessMessage(LONG lhWnd, UINT uMsg, UINT_PTR, LONG_PTR lParam,
                                      tagTavRecordMsgStatus* eMsgStatus)
{
    if (!eMsgStatus)
        return E_POINTER;
    return ComBoundary([&] { return Record(WindowOf(lhWnd), uMsg, lParam, eMsgStatus); });
}

HRESULT CQuorlin::Record(HWND window, UINT message, LPARAM lParam, tagTavRecordMsgStatus* status)
{
    *status = TAV_REC_MSG_HANDLED;
    if (!window)
        return E_FAIL;
    // Set for the length of one call; a nested call on the same object is turned away.
    if (m_busy)
        return S_OK;
    m_busy = true;
    CScopeExit notBusy([this] { m_busy = false; });
    if (!m_controlWindow)
        m_controlWindow = GetControlWindow();
    if (m_controlWindow && window == m_controlWindow)
        return OnGridMessage(message, lParam, status);
    *status = TAV_REC_MSG_CONTINUE;
    if (!m_controlWindow || !IsInCellEditor(window))
        return S_OK;
    *status = TAV_REC_MSG_HANDLED;
    return OnEditorMessage(message);
}

bool CQuorlin::IsInCellEditor(HWND window) const
{
    if (!IsChild(m_controlWindow, window))
        return false;
    wchar_t className[256];
    return GetClassNameW(window, className, 256) > 0 && std::wcsstr(className, L"EDITCTL");
}

HRESULT CQuorlin::OnGridMessage(UINT message, LPARAM lParam, tagTavRecordMsgStatus* status)
{
    switch (message) {
    case WM_LBUTTONDOWN:
        return OnButtonDown();
    case WM_LBUTTONUP:
        return OnButtonUp(lParam, status);
    case WM_LBUTTONDBLCLK:
        return RecordClick(lParam, true, status);
    case WM_KILLFOCUS:
        return RecordPendingEdit();
    case WM_KEYDOWN:
        // An auto-repeat keeps the cell noted at the first press.
        return (lParam & kPreviousKeyState) ? S_OK : GetActiveGridCell(&m_storedRow, &m_storedCol);
    case WM_KEYUP:
        return OnKeyUp();
    default:
        return S_OK;
    }
}

HRESULT CQuorlin::OnEditorMessage(UINT message)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (IsMultiByteCodePage())
            RefreshStoredCell();
        m_editPending = true;
        return S_OK;
    case WM_KILLFOCUS:
        return RecordPendingEdit();
    default:
        return S_OK;
    }
}

HRESULT CQuorlin::OnButtonDown()
{
    long sheet = 0;
    HRESULT hr = GetProperty(L"Sheet", &sheet);
    if (SUCCEEDED(hr))
        m_storedSheet = sheet;
    m_buttonDown = true;
    return hr;
}

// A release that finds another sheet shown was a press on the sheet tabs: a plain click. Before any
// sheet was noted (recording began while the button was down) there is no change to record.
HRESULT CQuorlin::OnButtonUp(LPARAM lParam, tagTavRecordMsgStatus* status)
{
    long sheet = 0;
    HRESULT hr = GetProperty(L"Sheet", &sheet);
    if (SUCCEEDED(hr) && sheet != m_storedSheet) {
        bool sheetKnown = m_storedSheet != kNoSheet;
        m_storedSheet = sheet;
        if (sheetKnown)
            return RecordSheetClick(lParam);
    }
    if (IsMultiByteCodePage())
        RefreshStoredCell();
    if (!m_buttonDown)
        return hr;
    m_buttonDown = false;
    return RecordClick(lParam, false, status);
}

HRESULT CQuorlin::OnKeyUp()
{
    long row = -1;
    long col = -1;
    HRESULT hr = GetActiveGridCell(&row, &col);
    if (FAILED(hr) || (row == m_storedRow && col == m_storedCol))
        return hr;
    if (IsMultiByteCodePage()) {
        m_storedRow = row;
        m_storedCol = col;
    }
    return RecordStepById(TAV_STEP_SELECT_CELL, CComVariant(row), CComVariant(col), nullptr, TAV_REC_FLAGS_KEYBOARD);
}

HRESULT CQuorlin::RecordClick(LPARAM lParam, bool doubleClick, tagTavRecordMsgStatus* status)
{
    GridHitArea area = HIT_OUTSIDE;
    long row = 0;
    long col = 0;
    HRESULT hr = HitTestPoint(lParam, &area, &row, &col);
    CComVariant rowArg(row);
    CComVariant colArg(col);
    int step = 0;
    switch (area) {
    case HIT_COLUMN_HEADING:
        step = doubleClick ? TAV_STEP_ACTIVATE_COLUMN : TAV_STEP_SELECT_COLUMN;
        rowArg.Clear();
        break;
    case HIT_ROW_HEADING:
        step = doubleClick ? TAV_STEP_ACTIVATE_ROW : TAV_STEP_SELECT_ROW;
        colArg.Clear();
        break;
    case HIT_CELL:
        step = doubleClick ? TAV_STEP_ACTIVATE_CELL : TAV_STEP_SELECT_CELL;
        break;
    default:
        *status = TAV_REC_MSG_DEFAULT;
        return hr;
    }
    const long flags = doubleClick ? TAV_REC_FLAGS_DOUBLE_CLICK : TAV_REC_FLAGS_CLICK;
    return RecordStepById(step, rowArg, colArg, nullptr, flags);
}

HRESULT CQuorlin::RecordSheetClick(LPARAM lParam)
{
    CComVariant x(static_cast<long>(LOWORD(lParam)));
    CComVariant y(static_cast<long>(HIWORD(lParam)));
    CTavSafeArray args(2, 1, VT_VARIANT);
    // Two numbers into the two elements made for them: nothing that can fail.
    IgnoreResult(args.PutElement(&x, 0, 0));
    IgnoreResult(args.PutElement(&y, 1, 0));
    return RecordHostStep(kClickStep, args, TAV_REC_FLAGS_CLICK);
}

void CQuorlin::RefreshStoredCell()
{
    long row = -1;
    long col = -1;
    if (SUCCEEDED(GetActiveGridCell(&row, &col))) {
        m_storedRow = row;
        m_storedCol = col;
    }
}

// The step names the cell active when the editor or the grid loses the focus, with the text the
// grid holds for it then. The pending edit is over whichever call failed.
HRESULT CQuorlin::RecordPendingEdit()
{
    if (!m_editPending)
        return S_OK;
    CScopeExit notPending([this] { m_editPending = false; });
    long row = -1;
    long col = -1;
    HRESULT hr = GetActiveGridCell(&row, &col);
    if (FAILED(hr))
        return hr;
    int r = row;
    int c = col;
    CComVariant text;
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    hr = GetProperty(L"EntryRC(%d,%d)", &text.bstrVal, &r, &c);
    if (FAILED(hr))
        return hr;
    return RecordStepById(TAV_STEP_SET_CELL_DATA, CComVariant(row), CComVariant(col), &text, TAV_REC_FLAGS_KEYBOARD);
}

BOOL CQuorlin::IsMultiByteCodePage()
{
    if (g_multiByteCodePage == -1) {
        CPINFO info;
        g_multiByteCodePage = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1 ? 1 : 0;
    }
    return g_multiByteCodePage;
}
