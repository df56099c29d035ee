// Where cells and headings of the Formula 1 grid lie on the screen, and which cell lies under a
// point. The grid answers in twips from the top-left corner of its window.
#include "interfaces/HitArea.h"
#include "platform/ComError.h"
#include "server/QuorlinObject.h"

namespace {

// The grid did not report the cell in view.
const HRESULT kNotInView = static_cast<HRESULT>(0x80040205);

long ShownOf(const VARIANT& shown)
{
    CComVariant value;
    return SUCCEEDED(VariantChangeType(&value, const_cast<VARIANT*>(&shown), 0, VT_I4)) ? value.lVal : 0;
}

HRESULT ToLong(CComVariant& value)
{
    return value.ChangeType(VT_I4);
}

// The middle of a span, truncated toward zero.
int Middle(long start, long extent)
{
    return static_cast<int>(start + extent / 2.0);
}

} // namespace

HRESULT CQuorlin::QueryRange(CComVariant (&args)[kRangeArgs], long* shown)
{
    CComVariant result;
    HRESULT hr = InvokeMethod(CComBSTR(L"RangeToTwips"), &args[kRow1], &args[kCol1], &args[kRow2], &args[kCol2],
                              &args[kX], &args[kY], &args[kWidth], &args[kHeight], &args[kShown], &result);
    *shown = ShownOf(args[kShown]);
    return hr;
}

// A missing row or column asks for a heading: the range of row 1 or column 1 gives the other
// coordinate, and the heading is clicked 5 pixels inside the window's edge. A cell out of view
// is scrolled to and asked again.
HRESULT CQuorlin::GetClickPoint(VARIANT row, VARIANT col, POINT* pt)
{
    return ComBoundary([&]() -> HRESULT {
        HWND window = GetControlWindow();
        RECT rect;
        if (!window || !GetWindowRect(window, &rect))
            return kNotInView;
        const bool rowGiven = V_VT(&row) != VT_EMPTY;
        const bool colGiven = V_VT(&col) != VT_EMPTY;
        const long r = rowGiven ? V_I4(&row) : 1;
        const long c = colGiven ? V_I4(&col) : 1;

        CComVariant args[kRangeArgs] = {r, c, r, c, 0L, 0L, 0L, 0L, CComVariant()};
        long shown = 0;
        HRESULT hr = QueryRange(args, &shown);
        if (SUCCEEDED(hr) && shown != 1) {
            if (rowGiven)
                hr = SetProperty(L"TopRow", r);
            if (SUCCEEDED(hr) && colGiven)
                hr = SetProperty(L"LeftCol", c);
            if (SUCCEEDED(hr))
                hr = QueryRange(args, &shown);
        }
        if (shown != 1)
            return kNotInView;
        if (FAILED(hr))
            return hr;
        for (int k : {kX, kY, kWidth, kHeight}) {
            HRESULT converted = ToLong(args[k]);
            if (FAILED(converted))
                return converted;
        }
        pt->x = rect.left + (colGiven ? TwipsToPixels(window, Middle(args[kX].lVal, args[kWidth].lVal)) : 5);
        pt->y = rect.top + (rowGiven ? TwipsToPixels(window, Middle(args[kY].lVal, args[kHeight].lVal)) : 5);
        return hr;
    });
}

HRESULT CQuorlin::HitTestPoint(LPARAM point, GridHitArea* area, long* row, long* col)
{
    *area = HIT_OUTSIDE;
    const int x = LOWORD(point);
    const int y = HIWORD(point);
    CComVariant xTwips(PixelsToTwips(m_controlWindow, x));
    CComVariant yTwips(PixelsToTwips(m_controlWindow, y));
    CComVariant hitRow;
    CComVariant hitCol;
    CComVariant result;
    HRESULT hr = InvokeMethod(CComBSTR(L"TwipsToRC"), &xTwips, &yTwips, &hitRow, &hitCol, &result);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = ToLong(hitRow)) || FAILED(hr = ToLong(hitCol)))
        return hr;
    *row = hitRow.lVal;
    *col = hitCol.lVal;
    if (*row > 0 && *col > 0)
        *area = HIT_CELL;
    else if (*row == 0)
        *area = HIT_COLUMN_HEADING;
    else if (*col == 0)
        *area = HIT_ROW_HEADING;
    return S_OK;
}
