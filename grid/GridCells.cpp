// Cell text, counts and the active cell of the Formula 1 grid, through its members by name.
#include "platform/ComError.h"
#include "platform/IgnoreResult.h"
#include "server/QuorlinObject.h"

namespace {

long IndexOr(const VARIANT& index, long absent)
{
    return V_VT(&index) == VT_EMPTY ? absent : V_I4(&index);
}

bool BothGiven(const VARIANT& row, const VARIANT& col)
{
    return V_VT(&row) != VT_EMPTY && V_VT(&col) != VT_EMPTY;
}

} // namespace

HRESULT CQuorlin::GetActiveGridCell(long* row, long* col)
{
    int value = 0;
    HRESULT hr = GetProperty(L"row", &value);
    if (FAILED(hr))
        return hr;
    *row = value;
    hr = GetProperty(L"col", &value);
    if (SUCCEEDED(hr))
        *col = value;
    return hr;
}

HRESULT CQuorlin::SetActiveGridCell(long row, long col)
{
    return InvokeSetActiveCell(row, col, false);
}

// The control's method takes the row first; the two-argument forms put their first argument last.
// mustReachGrid: a call that the host's member access could not carry fails instead of passing.
HRESULT CQuorlin::InvokeSetActiveCell(long row, long col, bool mustReachGrid)
{
    CComVariant rowValue(row);
    CComVariant colValue(col);
    CComVariant result;
    CComBSTR method(L"SetActiveCell");
    return mustReachGrid ? InvokeMethodOnControl(method, &colValue, &rowValue, &result)
                         : InvokeMethod(method, &colValue, &rowValue, &result);
}

HRESULT CQuorlin::SelectWithoutClick(VARIANT row, VARIANT col)
{
    return ComBoundary([&]() -> HRESULT {
        long r = IndexOr(row, 0);
        long c = IndexOr(col, 0);
        if (r > 0 && c > 0)
            return SetActiveGridCell(r, c);
        if (r == 0 && c > 0)
            return SetProperty(L"col", c);
        if (r > 0 && c == 0)
            return SetProperty(L"row", r);
        return E_INVALIDARG;
    });
}

// The text goes in through the active cell's entry, and the active cell is put back afterwards.
// Unless the target is known to have become the active cell, nothing is written: the text must
// not land in the cell that is active instead. A call to make it active that never reached the
// grid (the host's service lacked the member-access interface) therefore fails too.
HRESULT CQuorlin::PutCellText(VARIANT row, VARIANT col, BSTR text)
{
    return ComBoundary([&]() -> HRESULT {
        if (!BothGiven(row, col))
            return E_INVALIDARG;
        long savedRow = 0;
        long savedCol = 0;
        // Best effort: a number that was not read stays 0, and the restore below goes there.
        IgnoreResult(GetActiveGridCell(&savedRow, &savedCol));
        HRESULT hr = InvokeSetActiveCell(V_I4(&row), V_I4(&col), true);
        if (FAILED(hr))
            return hr;
        hr = SetProperty(L"Entry", static_cast<LPCWSTR>(text));
        // Best effort: only the write decides the result.
        IgnoreResult(SetActiveGridCell(savedRow, savedCol));
        return hr;
    });
}

HRESULT CQuorlin::GetCellText(VARIANT row, VARIANT col, BSTR* text)
{
    return ComBoundary([&]() -> HRESULT {
        if (!BothGiven(row, col))
            return E_INVALIDARG;
        int r = V_I4(&row);
        int c = V_I4(&col);
        return GetProperty(L"EntryRC(%d,%d)", text, &r, &c);
    });
}

HRESULT CQuorlin::CountRows(long* rows)
{
    return ComBoundary([&]() -> HRESULT {
        return GetProperty(L"LastRow", rows);
    });
}

HRESULT CQuorlin::CountColumns(long* columns)
{
    return ComBoundary([&]() -> HRESULT {
        int count = 0;
        HRESULT hr = GetProperty(L"LastCol", &count);
        if (SUCCEEDED(hr))
            *columns = count;
        return hr;
    });
}
