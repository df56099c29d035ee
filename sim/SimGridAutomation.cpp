// The grid's automation object: the members answered by name, as the host's member access reaches
// them, each call logged and each member able to fail on a test's request.
#include "sim/SimGrid.h"

#include "platform/ComBSTR.h"
#include "platform/ComError.h"
#include "platform/ComObject.h"
#include "platform/ComVariant.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cwchar>

namespace quorlin_sim {

namespace {

// Whether an Invoke reads, writes or calls the member.
enum Kind : unsigned { kGet = 1, kPut = 2, kMethod = 4 };

// Argument i counts in the caller's order; dispatch arguments travel last one first.
class Call {
public:
    // Keeps references to Invoke's own parameters, so a Call must not outlive that Invoke. kind is
    // the one Kind served, or 0 when the member doesn't serve what was asked.
    Call(unsigned kind, DISPPARAMS& params, VARIANT* result, UINT* argErr)
        : kind(kind), params_(params), result_(result), argErr_(argErr)
    {
    }

    const unsigned kind;

    UINT Count() const { return params_.cArgs; }
    // Unchecked: i must be below Count(). For EntryRC(3, 5) rgvarg is {5, 3}, so Arg(0) is 3; a
    // put's new value, first in rgvarg, is the last argument here.
    VARIANT& Arg(UINT i) const { return params_.rgvarg[params_.cArgs - 1 - i]; }

    long Long(UINT i) const { return Converted(i, VT_I4).lVal; }
    std::wstring Text(UINT i) const
    {
        const CComVariant value = Converted(i, VT_BSTR);
        return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    }
    // How the log shows an argument: as text, "?" when it has none.
    std::string Shown(UINT i) const
    {
        // Logging must neither fail the call nor set argErr, so this converts a copy of its own
        // rather than going through Converted, which does both.
        CComVariant value;
        if (FAILED(VariantCopyInd(&value, &Arg(i))) || FAILED(value.ChangeType(VT_BSTR)))
            return "?";
        return ToUtf8(value.bstrVal ? value.bstrVal : L"");
    }

    // An out argument is a reference to a VARIANT (or to a long), written through.
    bool Writable(UINT i) const
    {
        // The pointers are tested too, because Out writes through them without asking again.
        const VARIANT& arg = Arg(i);
        return (V_VT(&arg) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&arg)) ||
               (V_VT(&arg) == (VT_BYREF | VT_I4) && V_I4REF(&arg));
    }
    // Writable(i) must hold, which CheckArguments sees to for a method's out-arguments. A VARIANT
    // target is cleared before it is overwritten, so a string or object it held is freed.
    void Out(UINT i, long value) const
    {
        VARIANT& arg = Arg(i);
        if (V_VT(&arg) == (VT_BYREF | VT_I4)) {
            *V_I4REF(&arg) = value;
            return;
        }
        VARIANT* target = V_VARIANTREF(&arg);
        VariantClear(target);
        V_VT(target) = VT_I4;
        V_I4(target) = value;
    }
    void Fault(UINT i) const
    {
        // argErr counts in rgvarg's order, the reverse of i: a bad first argument of two is
        // reported as 1.
        if (argErr_)
            *argErr_ = params_.cArgs - 1 - i;
    }

    void Return(long value) const
    {
        // A caller may pass no result and then gets none. Invoke has initialised the VARIANT, so
        // there is nothing to free before it is written.
        if (!result_)
            return;
        V_VT(result_) = VT_I4;
        V_I4(result_) = value;
    }
    void Return(const std::wstring& text) const
    {
        if (!result_)
            return;
        CComBSTR copy(text.c_str());
        V_VT(result_) = VT_BSTR;
        V_BSTR(result_) = copy.Detach();
    }

private:
    // Lenient as the real grid is: by-reference values, strings of digits, doubles all serve.
    CComVariant Converted(UINT i, VARTYPE type) const
    {
        // VariantCopyInd follows the reference into a copy, so converting leaves the caller's
        // argument as it was. A failure records the argument and throws, ending the handler before
        // it has changed the grid.
        CComVariant value;
        HRESULT hr = VariantCopyInd(&value, &Arg(i));
        if (SUCCEEDED(hr))
            hr = value.ChangeType(type);
        if (FAILED(hr)) {
            Fault(i);
            AtlThrow(hr);
        }
        return value;
    }

    DISPPARAMS& params_;
    VARIANT* result_;
    UINT* argErr_;
};

} // namespace

class SimGridAutomation : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(SimGridAutomation)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    void Connect(SimGrid* grid) { grid_ = grid; }
    void Disconnect() { grid_ = nullptr; }

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHOD(Invoke)(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT* argErr) override;

private:
    typedef HRESULT (*Handler)(SimGrid& grid, const Call& call);
    struct Member {
        const wchar_t* name;
        unsigned kinds;
        UINT in;   // a property's index arguments, a method's in-arguments
        UINT out;  // a method's out-arguments, after its in-arguments
        Handler handler;
    };
    static const Member* Members(UINT* count);
    static const Member* Find(DISPID id);
    static unsigned AskedKind(const Member& member, WORD flags);
    static unsigned ServedKind(const Member& member, WORD flags);
    static std::string Describe(const Member& member, unsigned asked, const Call& call);
    static HRESULT CheckArguments(const Member& member, const Call& call, const DISPPARAMS& params);

    static HRESULT Sheet(SimGrid& grid, const Call& call);
    static HRESULT Row(SimGrid& grid, const Call& call);
    static HRESULT Col(SimGrid& grid, const Call& call);
    static HRESULT SetActiveCell(SimGrid& grid, const Call& call);
    static HRESULT Entry(SimGrid& grid, const Call& call);
    static HRESULT EntryRC(SimGrid& grid, const Call& call);
    static HRESULT EntrySRC(SimGrid& grid, const Call& call);
    static HRESULT LastRow(SimGrid& grid, const Call& call);
    static HRESULT LastCol(SimGrid& grid, const Call& call);
    static HRESULT NumSheets(SimGrid& grid, const Call& call);
    // A number the grid answers for the sheet the call names.
    static HRESULT OfSheet(SimGrid& grid, const Call& call, int (SimGrid::*answer)(int) const);
    static HRESULT MaxRow(SimGrid& grid, const Call& call);
    static HRESULT MaxCol(SimGrid& grid, const Call& call);
    static HRESULT RangeToTwips(SimGrid& grid, const Call& call);
    static HRESULT TopRow(SimGrid& grid, const Call& call);
    static HRESULT LeftCol(SimGrid& grid, const Call& call);
    static HRESULT TwipsToRC(SimGrid& grid, const Call& call);

    SimGrid* grid_ = nullptr;
};

// DISPIDs are the members' places in this table, from 1.
const SimGridAutomation::Member* SimGridAutomation::Members(UINT* count)
{
    static const Member members[] = {
        {L"Sheet", kGet, 0, 0, Sheet},
        {L"row", kGet | kPut, 0, 0, Row},
        {L"col", kGet | kPut, 0, 0, Col},
        {L"SetActiveCell", kMethod, 2, 0, SetActiveCell},
        {L"Entry", kPut, 0, 0, Entry},
        {L"EntryRC", kGet, 2, 0, EntryRC},
        {L"LastRow", kGet, 0, 0, LastRow},
        {L"LastCol", kGet, 0, 0, LastCol},
        {L"RangeToTwips", kMethod, 4, 5, RangeToTwips},
        {L"TopRow", kGet | kPut, 0, 0, TopRow},
        {L"LeftCol", kGet | kPut, 0, 0, LeftCol},
        {L"TwipsToRC", kMethod, 2, 2, TwipsToRC},
        // What a runner in another process reads a whole grid by, every sheet, without changing what shows.
        {L"NumSheets", kGet, 0, 0, NumSheets},
        {L"EntrySRC", kGet, 3, 0, EntrySRC},
        // A sheet's used range, the last row and column holding a text (0 when none does): what a
        // runner reads a big grid's texts within, rather than every cell of it.
        {L"MaxRow", kGet, 1, 0, MaxRow},
        {L"MaxCol", kGet, 1, 0, MaxCol},
    };
    *count = sizeof(members) / sizeof(members[0]);
    return members;
}

const SimGridAutomation::Member* SimGridAutomation::Find(DISPID id)
{
    UINT count = 0;
    const Member* members = Members(&count);
    // DISPID_UNKNOWN is -1 and fails the first test; 0 fails it too and would otherwise index
    // before the table.
    return id >= 1 && static_cast<UINT>(id) <= count ? &members[id - 1] : nullptr;
}

STDMETHODIMP SimGridAutomation::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    UINT known = 0;
    const Member* members = Members(&known);
    ids[0] = DISPID_UNKNOWN;
    for (UINT i = 0; i < known; ++i)
        if (names[0] && std::wcscmp(names[0], members[i].name) == 0)
            ids[0] = static_cast<DISPID>(i + 1);
    // No member has named arguments.
    for (UINT i = 1; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // Asking for argument names as well fails with DISP_E_UNKNOWNNAME even when the member is
    // known, but ids[0] still holds its DISPID.
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

STDMETHODIMP SimGridAutomation::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO*, UINT* argErr)
{
    // Converted and the allocations below can throw, and no C++ exception may cross a COM
    // interface, so the whole body runs inside ComBoundary.
    return ComBoundary([&]() -> HRESULT {
        if (!grid_)
            return RPC_E_DISCONNECTED;
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!params)
            return E_INVALIDARG;
        const Member* member = Find(id);
        if (!member)
            return DISP_E_MEMBERNOTFOUND;
        // VariantInit frees nothing, so the caller must pass a VARIANT that owns nothing;
        // GetMember and CallMethod clear theirs first.
        if (result)
            VariantInit(result);
        const Call call(ServedKind(*member, flags), *params, result, argErr);
        // Logged before the checks that follow, so a call that is refused or made to fail still
        // shows. The log gets the kind asked for, as the kind served is 0 for a refused one.
        if (grid_->layout_.logCalls)
            grid_->calls.push_back(Describe(*member, AskedKind(*member, flags), call));
        if (!call.kind)
            return DISP_E_MEMBERNOTFOUND;
        // Comes before the argument checks, so a member told to fail does so whatever it is
        // passed.
        if (HRESULT failure = grid_->FailureOf(ToUtf8(member->name)))
            return failure;
        HRESULT hr = CheckArguments(*member, call, *params);
        return FAILED(hr) ? hr : member->handler(*grid_, call);
    });
}

// What the caller asks for. Script engines read with DISPATCH_METHOD | DISPATCH_PROPERTYGET: that
// calls a method, or reads a property.
unsigned SimGridAutomation::AskedKind(const Member& member, WORD flags)
{
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return kPut;
    // With both flags SetActiveCell is called and Sheet is read. DISPATCH_METHOD alone on Sheet
    // asks for a method, which ServedKind turns into 0.
    if ((flags & DISPATCH_METHOD) && ((member.kinds & kMethod) || !(flags & DISPATCH_PROPERTYGET)))
        return kMethod;
    return kGet;
}

// What of that the member serves: 0 when it has no such kind (no member takes an object by reference).
unsigned SimGridAutomation::ServedKind(const Member& member, WORD flags)
{
    if ((flags & DISPATCH_PROPERTYPUTREF) && !(flags & DISPATCH_PROPERTYPUT))
        return 0;
    // The mask leaves the asked kind or nothing: a put on Sheet gives kGet & kPut = 0, a put on
    // row gives kPut.
    return member.kinds & AskedKind(member, flags);
}

std::string SimGridAutomation::Describe(const Member& member, unsigned asked, const Call& call)
{
    const std::string name = ToUtf8(member.name);
    if (asked == kPut)
        return "put " + name + (call.Count() ? " " + call.Shown(call.Count() - 1) : std::string());
    std::string text = asked == kMethod ? name : "get " + name;
    // The arguments aren't checked yet, so the count passed bounds what is read, and member.in
    // keeps the out-arguments out. RangeToTwips with all nine shows four.
    const UINT shown = std::min(call.Count(), member.in);
    if (asked == kMethod || shown) {
        text += "(";
        for (UINT i = 0; i < shown; ++i)
            text += (i ? ", " : "") + call.Shown(i);
        text += ")";
    }
    return text;
}

HRESULT SimGridAutomation::CheckArguments(const Member& member, const Call& call, const DISPPARAMS& params)
{
    // The one named argument allowed is a put's new value, as PutMember sends it; a put without
    // the name passes as well.
    const bool putsOwnName = call.kind == kPut && params.cNamedArgs == 1 && params.rgdispidNamedArgs &&
                             params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (params.cNamedArgs && !putsOwnName)
        return DISP_E_NONAMEDARGS;
    // A put of row wants 0 + 1 = 1, a read of EntryRC 2, a call of RangeToTwips 4 + 5 = 9.
    // Handlers index their arguments without looking at the count, so it must match exactly.
    const UINT wanted = member.in + (call.kind == kPut ? 1 : 0) + (call.kind == kMethod ? member.out : 0);
    if (params.cArgs != wanted)
        return DISP_E_BADPARAMCOUNT;
    for (UINT i = member.in; call.kind == kMethod && i < wanted; ++i)
        if (!call.Writable(i)) {
            call.Fault(i);
            return DISP_E_TYPEMISMATCH;
        }
    return S_OK;
}

HRESULT SimGridAutomation::Sheet(SimGrid& grid, const Call& call)
{
    call.Return(static_cast<long>(grid.sheet_));
    return S_OK;
}

HRESULT SimGridAutomation::Row(SimGrid& grid, const Call& call)
{
    if (call.kind == kGet) {
        call.Return(static_cast<long>(grid.row_));
        return S_OK;
    }
    // The property has no index arguments, so the new value is argument 0. A number out of range
    // is answered with E_INVALIDARG and moves nothing, where SetActive throws.
    const long row = call.Long(0);
    if (!grid.ValidRow(row))
        return E_INVALIDARG;
    grid.MoveActive(row, grid.col_);
    return S_OK;
}

HRESULT SimGridAutomation::Col(SimGrid& grid, const Call& call)
{
    if (call.kind == kGet) {
        call.Return(static_cast<long>(grid.col_));
        return S_OK;
    }
    const long col = call.Long(0);
    if (!grid.ValidCol(col))
        return E_INVALIDARG;
    grid.MoveActive(grid.row_, col);
    return S_OK;
}

HRESULT SimGridAutomation::SetActiveCell(SimGrid& grid, const Call& call)
{
    // Both numbers are converted and checked before the move, so a bad column doesn't leave the
    // row changed.
    const long row = call.Long(0), col = call.Long(1);
    if (!grid.ValidRow(row) || !grid.ValidCol(col))
        return E_INVALIDARG;
    grid.MoveActive(row, col);
    return S_OK;
}

HRESULT SimGridAutomation::Entry(SimGrid& grid, const Call& call)
{
    grid.StoreText(grid.sheet_, grid.row_, grid.col_, call.Text(0));
    return S_OK;
}

HRESULT SimGridAutomation::EntryRC(SimGrid& grid, const Call& call)
{
    const long row = call.Long(0), col = call.Long(1);
    if (!grid.ValidRow(row) || !grid.ValidCol(col))
        return E_INVALIDARG;
    call.Return(grid.TextAt(row, col));
    return S_OK;
}

HRESULT SimGridAutomation::EntrySRC(SimGrid& grid, const Call& call)
{
    // The sheet is an argument here, so sheet_ stays as it is and an open edit goes on.
    const long sheet = call.Long(0), row = call.Long(1), col = call.Long(2);
    if (!grid.ValidSheet(sheet) || !grid.ValidRow(row) || !grid.ValidCol(col))
        return E_INVALIDARG;
    call.Return(grid.TextAt(sheet, row, col));
    return S_OK;
}

HRESULT SimGridAutomation::LastRow(SimGrid& grid, const Call& call)
{
    call.Return(static_cast<long>(grid.layout_.lastRow));
    return S_OK;
}

HRESULT SimGridAutomation::LastCol(SimGrid& grid, const Call& call)
{
    call.Return(static_cast<long>(grid.layout_.lastCol));
    return S_OK;
}

HRESULT SimGridAutomation::NumSheets(SimGrid& grid, const Call& call)
{
    call.Return(static_cast<long>(grid.layout_.sheets));
    return S_OK;
}

HRESULT SimGridAutomation::OfSheet(SimGrid& grid, const Call& call, int (SimGrid::*answer)(int) const)
{
    const long sheet = call.Long(0);
    if (!grid.ValidSheet(sheet))
        return E_INVALIDARG;
    call.Return(static_cast<long>((grid.*answer)(sheet)));
    return S_OK;
}

HRESULT SimGridAutomation::MaxRow(SimGrid& grid, const Call& call)
{
    return OfSheet(grid, call, &SimGrid::LastRowUsed);
}

HRESULT SimGridAutomation::MaxCol(SimGrid& grid, const Call& call)
{
    return OfSheet(grid, call, &SimGrid::LastColUsed);
}

HRESULT SimGridAutomation::RangeToTwips(SimGrid& grid, const Call& call)
{
    const long row1 = call.Long(0), col1 = call.Long(1), row2 = call.Long(2), col2 = call.Long(3);
    if (!grid.ValidRow(row1) || !grid.ValidCol(col1) || !grid.ValidRow(row2) || !grid.ValidCol(col2))
        return E_INVALIDARG;
    // The corners may come in either order. For (3, 2, 3, 2) with the default sizes, scrolled to
    // the start, left, top, width and height are 1800, 765, 1200 and 255.
    RECT box;
    const bool shown = grid.RangeTwips(row1, col1, row2, col2, &box);
    call.Out(4, box.left);
    call.Out(5, box.top);
    call.Out(6, box.right - box.left);
    call.Out(7, box.bottom - box.top);
    // A range partly or wholly out of view is no error: its geometry is answered all the same,
    // with 0 here.
    call.Out(8, shown ? 1 : 0);
    return S_OK;
}

HRESULT SimGridAutomation::TopRow(SimGrid& grid, const Call& call)
{
    if (call.kind == kGet) {
        call.Return(static_cast<long>(grid.topRow_));
        return S_OK;
    }
    const long row = call.Long(0);
    if (!grid.ValidRow(row))
        return E_INVALIDARG;
    grid.Scroll(row, grid.leftCol_);
    return S_OK;
}

HRESULT SimGridAutomation::LeftCol(SimGrid& grid, const Call& call)
{
    if (call.kind == kGet) {
        call.Return(static_cast<long>(grid.leftCol_));
        return S_OK;
    }
    const long col = call.Long(0);
    if (!grid.ValidCol(col))
        return E_INVALIDARG;
    grid.Scroll(grid.topRow_, col);
    return S_OK;
}

HRESULT SimGridAutomation::TwipsToRC(SimGrid& grid, const Call& call)
{
    long row = -1, col = -1;
    // A miss is no error: -1, -1 goes out with S_OK. With the default sizes and top row 1, (150,
    // 300) lies in the heading of row 1, so row 1 and column 0.
    grid.HitTwips(call.Long(0), call.Long(1), &row, &col);
    call.Out(2, row);
    call.Out(3, col);
    return S_OK;
}

// The object holds no module lock, so that a grid living through a test leaves the test program's
// lock count alone.
void SimGrid::CreateAutomation()
{
    auto object = new CComObjectNoLock<SimGridAutomation>();
    object->Connect(this);
    // The object starts with no references; this assignment takes the first, the one the grid
    // holds until ReleaseAutomation.
    automation_ = object;
}

// A caller may still hold the object; from now on it answers that the grid is gone.
void SimGrid::ReleaseAutomation()
{
    if (!automation_)
        return;
    // The cast holds because CreateAutomation is what sets automation_. Disconnect must come
    // first, as Release may destroy the object.
    static_cast<SimGridAutomation*>(automation_.p)->Disconnect();
    automation_.Release();
}

} // namespace quorlin_sim
