#include "quorlin-agent/TargetGrid.h"

#include "engine/Console.h"
#include "engine/GridState.h"
#include "engine/MemberCall.h"
#include "interfaces/SheetTabs.h"
#include "platform/ComBSTR.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

#include <oleacc.h>

#include <algorithm>
#include <stdexcept>

namespace quorlin_host {
namespace {

struct Box {
    long left, top, right, bottom;  // pixels of the window's client area
};

class ApplicationGridView : public GridView {
public:
    ApplicationGridView(HWND window, IDispatch* automation) : window_(window), automation_(automation)
    {
        HDC dc = GetDC(window);
        const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
        if (dc)
            ReleaseDC(window, dc);
        twipsPerPixel_ = 1440 / (dpi > 0 ? dpi : 96);
    }

    HWND Window() const override { return window_; }
    IDispatch* Automation() const override { return automation_; }
    int LastRow() const override { return Number(L"LastRow"); }
    int LastCol() const override { return Number(L"LastCol"); }
    int Sheets() const override { return Number(L"NumSheets"); }

    POINT CellCenter(int row, int col) const override
    {
        Box cell = Cell(row, col);
        const Box area = Area();
        // A cell cut by the window's edge is clicked in the part that shows.
        const Box shown = {std::max(cell.left, area.left), std::max(cell.top, area.top),
                           std::min(cell.right, area.right), std::min(cell.bottom, area.bottom)};
        if (shown.left < shown.right && shown.top < shown.bottom)
            cell = shown;
        return POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    }
    POINT RowHeadingPoint(int row) const override
    {
        return POINT{Area().left / 2, CellCenter(row, Number(L"LeftCol")).y};
    }
    POINT ColumnHeadingPoint(int col) const override
    {
        return POINT{CellCenter(Number(L"TopRow"), col).x, Area().top / 2};
    }
    // One tab a sheet along the bottom, of the grid's standard size.
    POINT SheetTabPoint(int sheet) const override
    {
        if (sheet < 1 || sheet > Sheets())
            throw std::out_of_range("sheet");
        RECT client;
        GetClientRect(window_, &client);
        const long left = Pixels((sheet - 1) * kSheetTabWidthTwips), right = Pixels(sheet * kSheetTabWidthTwips);
        return POINT{(left + right) / 2, client.bottom - Pixels(kSheetTabHeightTwips) / 2};
    }

private:
    int Number(const wchar_t* member) const { return GridNumber(automation_, member); }
    long Pixels(long twips) const
    {
        return twips >= 0 ? (twips + twipsPerPixel_ - 1) / twipsPerPixel_ : -(-twips / twipsPerPixel_);
    }

    // The cell's rectangle in pixels, by the grid's own answer in twips from its window's corner.
    Box Cell(long row, long col) const
    {
        if (row < 1 || row > LastRow() || col < 1 || col > LastCol())
            throw std::out_of_range("cell");
        CComVariant out[5];
        VARIANT params[9];
        const long in[4] = {row, col, row, col};
        // Dispatch parameters run last first: the out values by reference, then the four numbers.
        for (int k = 0; k < 5; ++k) {
            V_VT(&params[k]) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(&params[k]) = &out[4 - k];
        }
        for (int k = 0; k < 4; ++k) {
            V_VT(&params[5 + k]) = VT_I4;
            V_I4(&params[5 + k]) = in[3 - k];
        }
        Invoke(L"RangeToTwips", params, 9);
        long twips[4] = {};
        for (int k = 0; k < 4; ++k) {
            Check(out[k].ChangeType(VT_I4), L"RangeToTwips");
            twips[k] = V_I4(&out[k]);
        }
        return Box{Pixels(twips[0]), Pixels(twips[1]), Pixels(twips[0] + twips[2]), Pixels(twips[1] + twips[3])};
    }
    // Where the cells show: right of the row headings, below the column headings, above the tabs.
    Box Area() const
    {
        const Box corner = Cell(Number(L"TopRow"), Number(L"LeftCol"));
        RECT client;
        GetClientRect(window_, &client);
        return Box{corner.left, corner.top, client.right, client.bottom - Pixels(kSheetTabHeightTwips)};
    }
    void Invoke(const wchar_t* name, VARIANT* params, UINT count) const
    {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = automation_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        DISPPARAMS dispatch = {params, nullptr, count, 0};
        CComVariant result;
        if (SUCCEEDED(hr))
            hr = automation_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dispatch, &result, nullptr,
                                     nullptr);
        if (FAILED(hr))
            throw HostError(kExitTarget, std::wstring(L"the application's grid did not answer ") + name + L": " +
                                             HrText(hr));
    }

    HWND window_;
    CComPtr<IDispatch> automation_;
    long twipsPerPixel_ = 15;
};

}  // namespace

std::unique_ptr<GridView> ApplicationGrid(HWND window)
{
    const LRESULT answer = SendMessageW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_NATIVEOM));
    CComPtr<IDispatch> automation;
    const HRESULT hr = answer > 0 ? ObjectFromLresult(answer, IID_IDispatch, 0, reinterpret_cast<void**>(&automation))
                                  : E_NOINTERFACE;
    if (FAILED(hr))
        throw HostError(kExitTarget, L"the grid's window hands out no automation object for its object model (" +
                                         HrText(hr) + L")");
    return std::make_unique<ApplicationGridView>(window, automation);
}

}  // namespace quorlin_host
