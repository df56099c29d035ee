/*
 * Implements a late-bound grid as a bare IDispatch object. GetIDsOfNames turns a member's name
 * into a DISPID, and Invoke switches on it to move the active cell, scroll, store or read texts,
 * or convert between cells and twips. Invoke keeps the caller's DISPPARAMS in params_, where the
 * argument helpers find them, so those helpers work only during Invoke and the object serves one
 * call at a time. Moves and scrolls check their range before they change any state.
 */
#include "support/QuickGrid.h"

#include "platform/ComBSTR.h"
#include "platform/ComVariant.h"

#include <cwchar>
#include <map>
#include <string>
#include <utility>

namespace quorlin_test {
namespace {

const long kLastRow = 250, kLastCol = 20, kWidth = 1200, kHeight = 255, kHeadingWidth = 600, kHeadingHeight = 255;
const long kRowsInView = 10, kColsInView = 6;

// Numbering from 1 stays clear of DISPID_VALUE (0) and DISPID_UNKNOWN (-1).
enum Member : DISPID { kSheet = 1, kRow, kCol, kSetActiveCell, kEntry, kEntryRC, kLastRowId, kLastColId,
                       kRangeToTwips, kTopRow, kLeftCol, kTwipsToRC };

// Names are compared with case, so a caller must spell them as here: "row" is found, "Row" is not.
const std::pair<const wchar_t*, DISPID> kMembers[] = {
    {L"Sheet", kSheet}, {L"row", kRow}, {L"col", kCol}, {L"SetActiveCell", kSetActiveCell}, {L"Entry", kEntry},
    {L"EntryRC", kEntryRC}, {L"LastRow", kLastRowId}, {L"LastCol", kLastColId}, {L"RangeToTwips", kRangeToTwips},
    {L"TopRow", kTopRow}, {L"LeftCol", kLeftCol}, {L"TwipsToRC", kTwipsToRC},
};

// Starts with one reference and deletes itself when the last is released, so it must be made with
// new. The count is a plain integer, which ties the object to one thread.
class QuickGrid final : public IDispatch {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch))
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG refs = --refs_;
        if (refs == 0)
            delete this;
        return refs;
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // One name per call: a request that also names arguments is refused as a whole.
        if (!names || !ids || count != 1)
            return DISP_E_UNKNOWNNAME;
        for (const auto& member : kMembers)
            if (std::wcscmp(names[0], member.first) == 0) {
                ids[0] = member.second;
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        if (!params)
            return E_INVALIDARG;
        params_ = params;
        // The result becomes a valid empty variant first, so members that answer nothing, and
        // those that fail, leave it fit to be cleared.
        if (result)
            VariantInit(result);
        // A property has one DISPID for reading and writing; this flag alone tells the two apart.
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        switch (id) {
        case kSheet: return Return(result, 1);
        case kRow: return put ? MoveTo(Long(0), col_) : Return(result, row_);
        case kCol: return put ? MoveTo(row_, Long(0)) : Return(result, col_);
        case kSetActiveCell: return MoveTo(Long(0), Long(1));
        case kEntry: return Write();
        case kEntryRC: return Read(result);
        case kLastRowId: return Return(result, kLastRow);
        case kLastColId: return Return(result, kLastCol);
        case kRangeToTwips: return Range();
        case kTopRow: return put ? ScrollTo(Long(0), left_) : Return(result, top_);
        case kLeftCol: return put ? ScrollTo(top_, Long(0)) : Return(result, left_);
        case kTwipsToRC: return Hit();
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    // Public because SetQuickGridActive calls it from outside Invoke. A cell out of range changes
    // neither coordinate.
    HRESULT MoveTo(long row, long col)
    {
        if (!Valid(row, col))
            return E_INVALIDARG;
        row_ = row;
        col_ = col;
        return S_OK;
    }

private:
    // Arguments in the caller's order; dispatch passes them last first.
    VARIANT& Arg(UINT i) const { return params_->rgvarg[params_->cArgs - 1 - i]; }
    long Long(UINT i) const
    {
        CComVariant value;
        // The index is checked first, since Arg subtracts it from an unsigned count. A missing or
        // unconvertible argument becomes -1, which Valid refuses as a row or column.
        if (i >= params_->cArgs || FAILED(VariantCopyInd(&value, &Arg(i))) || FAILED(value.ChangeType(VT_I4)))
            return -1;
        return value.lVal;
    }
    void Out(UINT i, long value) const
    {
        VARIANT& arg = Arg(i);
        // Only a VARIANT passed by reference is written; any other argument is left alone.
        // Clearing it first frees a string or object it may hold.
        if (V_VT(&arg) != (VT_BYREF | VT_VARIANT) || !V_VARIANTREF(&arg))
            return;
        VariantClear(V_VARIANTREF(&arg));
        V_VT(V_VARIANTREF(&arg)) = VT_I4;
        V_I4(V_VARIANTREF(&arg)) = value;
    }
    static HRESULT Return(VARIANT* result, long value)
    {
        if (result) {
            V_VT(result) = VT_I4;
            V_I4(result) = value;
        }
        return S_OK;
    }
    static bool Valid(long row, long col) { return row >= 1 && row <= kLastRow && col >= 1 && col <= kLastCol; }
    HRESULT ScrollTo(long top, long left)
    {
        if (!Valid(top, left))
            return E_INVALIDARG;
        top_ = top;
        left_ = left;
        return S_OK;
    }
    // Stores a text in the active cell, so the caller has to move there first. The value is the
    // last argument in the caller's order, and numbers are converted: 5 is kept as "5".
    HRESULT Write()
    {
        CComVariant value;
        if (params_->cArgs < 1 || FAILED(VariantCopyInd(&value, &Arg(params_->cArgs - 1))) ||
            FAILED(value.ChangeType(VT_BSTR)))
            return DISP_E_TYPEMISMATCH;
        texts_[{row_, col_}] = value.bstrVal ? value.bstrVal : L"";
        return S_OK;
    }
    HRESULT Read(VARIANT* result)
    {
        const long row = Long(0), col = Long(1);
        if (!Valid(row, col))
            return E_INVALIDARG;
        // Looking up with find, not with the index operator, keeps reads from adding entries; a
        // cell never written reads as an empty text.
        auto found = texts_.find({row, col});
        if (result) {
            CComBSTR text(found == texts_.end() ? L"" : found->second.c_str());
            V_VT(result) = VT_BSTR;
            // Detach passes the string to the caller, who frees it with the result.
            V_BSTR(result) = text.Detach();
        }
        return S_OK;
    }
    // Arguments 0 and 1 are the cell and 4 to 8 receive left, top, width, height and whether it is
    // in view; 2 and 3 are not read. Unscrolled, row 5, column 3 lies at 600 + 2 * 1200 = 3000 and
    // 255 + 4 * 255 = 1275. A cell out of view still gets a position, counted from the scroll
    // corner.
    HRESULT Range()
    {
        const long row = Long(0), col = Long(1);
        if (params_->cArgs != 9 || !Valid(row, col))
            return E_INVALIDARG;
        const bool shown = row >= top_ && row < top_ + kRowsInView && col >= left_ && col < left_ + kColsInView;
        Out(4, kHeadingWidth + (col - left_) * kWidth);
        Out(5, kHeadingHeight + (row - top_) * kHeight);
        Out(6, kWidth);
        Out(7, kHeight);
        Out(8, shown ? 1 : 0);
        return S_OK;
    }
    // The inverse of Range: unscrolled, the point 3000, 1275 gives row 1 + 1020 / 255 = 5 and
    // column 1 + 2400 / 1200 = 3. A point in a heading gives 0 for that coordinate.
    HRESULT Hit()
    {
        const long x = Long(0), y = Long(1);
        if (params_->cArgs != 4)
            return E_INVALIDARG;
        Out(2, y < kHeadingHeight ? 0 : top_ + (y - kHeadingHeight) / kHeight);
        Out(3, x < kHeadingWidth ? 0 : left_ + (x - kHeadingWidth) / kWidth);
        return S_OK;
    }

    ULONG refs_ = 1;
    DISPPARAMS* params_ = nullptr;
    long row_ = 1, col_ = 1, top_ = 1, left_ = 1;
    std::map<std::pair<long, long>, std::wstring> texts_;
};

} // namespace

IDispatch* NewQuickGrid()
{
    return new QuickGrid();
}

// The cast is unchecked, so grid must come from NewQuickGrid. A cell out of range leaves the
// active cell where it was.
void SetQuickGridActive(IDispatch* grid, long row, long col)
{
    static_cast<QuickGrid*>(grid)->MoveTo(row, col);
}

} // namespace quorlin_test
