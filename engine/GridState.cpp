#include "engine/GridState.h"

#include "engine/Console.h"
#include "engine/MemberCall.h"
#include "platform/ComVariant.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorlin_host {
namespace {

// The clock is read once every so many cells: a cell takes a microsecond or two.
const long kCellsBetweenClockReads = 8;

HostError NoAnswer(const std::wstring& member, HRESULT hr)
{
    return HostError(kExitTarget, L"the application's grid did not answer " + member + L": " + HrText(hr));
}

// What a grid without such a member answers: no member of that name, or none with that argument.
bool Unknown(HRESULT hr)
{
    return hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT;
}

HRESULT TryNumber(IDispatch* grid, const std::wstring& member, int* number)
{
    CComVariant value;
    HRESULT hr = quorlin_host::GetMember(grid, member, &value);
    if (SUCCEEDED(hr))
        hr = value.ChangeType(VT_I4);
    if (SUCCEEDED(hr))
        *number = V_I4(&value);
    return hr;
}

std::wstring Indexed(const wchar_t* member, int sheet)
{
    return member + (L"(" + std::to_wstring(sheet) + L")");
}

// Without a used range, the whole sheet when it is small, else its first rows (or first columns
// of its first row): the rest is never read, and the runner says so.
std::vector<Extent> BoundedExtents(IDispatch* grid, int sheets)
{
    const long rows = GridNumber(grid, L"LastRow"), cols = GridNumber(grid, L"LastCol");
    Extent bounded;
    bounded.cols = static_cast<int>(std::min(cols, kMostCellsUnranged));
    bounded.rows = static_cast<int>(std::min(rows, std::max(1L, kMostCellsUnranged / std::max(1L, cols))));
    if (bounded.rows < rows || bounded.cols < cols)
        Say(L"host: the grid names no used range (MaxRow, MaxCol): of its " + std::to_wstring(rows) + L" rows and " +
            std::to_wstring(cols) + L" columns, texts are read in rows 1 to " + std::to_wstring(bounded.rows) +
            L" and columns 1 to " + std::to_wstring(bounded.cols) + L" only");
    return std::vector<Extent>(static_cast<size_t>(std::max(0, sheets)), bounded);
}

std::vector<Extent> UsedExtents(IDispatch* grid, int sheets)
{
    std::vector<Extent> used;
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        Extent extent;
        for (auto member : {std::make_pair(L"MaxRow", &extent.rows), std::make_pair(L"MaxCol", &extent.cols)}) {
            const HRESULT hr = TryNumber(grid, Indexed(member.first, sheet), member.second);
            if (Unknown(hr))
                return BoundedExtents(grid, sheets);
            if (FAILED(hr))
                throw NoAnswer(Indexed(member.first, sheet), hr);
        }
        used.push_back(extent);
    }
    return used;
}

// EntrySRC, looked up once for the thousands of cells a slice reads.
class CellText {
public:
    explicit CellText(IDispatch* grid) : grid_(grid)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(kName)};
        const HRESULT hr = grid->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id_);
        if (FAILED(hr))
            throw NoAnswer(kName, hr);
    }

    std::wstring At(int sheet, int row, int col) const
    {
        VARIANT params[3];  // dispatch order: the last argument first
        const int args[3] = {col, row, sheet};
        for (int k = 0; k < 3; ++k) {
            V_VT(&params[k]) = VT_I4;
            V_I4(&params[k]) = args[k];
        }
        DISPPARAMS dispatch = {params, nullptr, 3, 0};
        CComVariant value;
        HRESULT hr = grid_->Invoke(id_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &dispatch, &value,
                                   nullptr, nullptr);
        if (SUCCEEDED(hr))
            hr = value.ChangeType(VT_BSTR);
        if (FAILED(hr))
            throw NoAnswer(kName + (L"(" + std::to_wstring(sheet) + L"," + std::to_wstring(row) + L"," +
                                    std::to_wstring(col) + L")"),
                           hr);
        return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : std::wstring();
    }

private:
    static constexpr const wchar_t* kName = L"EntrySRC";
    IDispatch* grid_;
    DISPID id_ = DISPID_UNKNOWN;
};

void Advance(Slice& slice)
{
    if (++slice.col <= slice.extent.cols)
        return;
    slice.col = 1;
    ++slice.row;
}

// An answer that went no further would have the same slice asked for again, for ever.
void GatherSheet(Slice slice, const SliceReader& readSlice, Snapshot* state)
{
    while (!slice.Done()) {
        const Slice next = readSlice(slice, state);
        if (std::make_pair(next.row, next.col) <= std::make_pair(slice.row, slice.col))
            throw HostError(kExitSystem, L"a read of the grid's texts went no further than row " +
                                             std::to_wstring(slice.row) + L", column " + std::to_wstring(slice.col));
        slice.row = next.row;
        slice.col = next.col;
    }
}

}  // namespace

int GridNumber(IDispatch* grid, const std::wstring& member)
{
    int number = 0;
    const HRESULT hr = TryNumber(grid, member, &number);
    if (FAILED(hr))
        throw NoAnswer(member, hr);
    return number;
}

Outline ReadOutline(IDispatch* grid)
{
    Outline outline;
    outline.state.sheet = GridNumber(grid, L"Sheet");
    outline.state.row = GridNumber(grid, L"row");
    outline.state.col = GridNumber(grid, L"col");
    outline.sheets = UsedExtents(grid, GridNumber(grid, L"NumSheets"));
    return outline;
}

Slice ReadSlice(IDispatch* grid, Slice slice, Snapshot* state)
{
    const CellText text(grid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
    size_t characters = 0;
    for (long read = 0; !slice.Done(); ++read, Advance(slice)) {
        if (read && (characters >= kSliceCharacters ||
                     (read % kCellsBetweenClockReads == 0 && std::chrono::steady_clock::now() >= until)))
            break;
        std::wstring cell = text.At(slice.sheet, slice.row, slice.col);
        if (cell.empty())
            continue;
        characters += cell.size();
        state->texts[std::make_tuple(slice.sheet, slice.row, slice.col)] = std::move(cell);
    }
    return slice;
}

Snapshot GatherTexts(Outline outline, const SliceReader& readSlice)
{
    for (size_t k = 0; k < outline.sheets.size(); ++k) {
        Slice slice;
        slice.sheet = static_cast<int>(k + 1);
        slice.extent = outline.sheets[k];
        GatherSheet(slice, readSlice, &outline.state);
    }
    return outline.state;
}

Snapshot ReadState(IDispatch* grid)
{
    return GatherTexts(ReadOutline(grid), [grid](const Slice& slice, Snapshot* state) {
        return ReadSlice(grid, slice, state);
    });
}

}  // namespace quorlin_host
