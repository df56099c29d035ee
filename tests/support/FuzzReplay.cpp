// The replay fuzzer: each iteration makes a few calls on one server object with random arguments:
// replay members, GetCellScreenPoint, the hooks through their slots and IDispatch, while the host
// and the grid misbehave. A caller's VARIANT is left as it was, and a failure is the one the
// model of argument normalisation gives. Replay runs the iterations (ReplayOnce), each of at most
// kMostCallsPerIteration calls: MemberCall, CellProperty, HookOnce or DispatchOnce.
#include "support/FuzzMischief.h"

#include "Quorlin.h"
#include "support/ContractRows.h"

namespace quorlin_test {
namespace fuzz {
namespace {

// ---- What a caller's VARIANT is, down to what it refers to: the server must leave it all alone.

std::string TextOf(BSTR text)
{
    if (!text)
        return "<null>";
    return Hex(reinterpret_cast<ULONG_PTR>(text)) + "'" + Bytes(text, SysStringByteLen(text)) + "'";
}

std::string Fingerprint(const VARIANT& value, int depth = 0);

std::string ArrayPrint(const SAFEARRAY* array)
{
    if (!array)
        return "<no array>";
    std::string text = Hex(reinterpret_cast<ULONG_PTR>(array)) + "[" + std::to_string(array->cLocks) + "]";
    const BYTE* element = static_cast<const BYTE*>(array->pvData);
    for (ULONG k = 0; element && array->cDims == 1 && k < array->rgsabound[0].cElements; ++k) {
        const void* at = element + k * array->cbElements;
        if (array->fFeatures & FADF_VARIANT)
            text += Fingerprint(*static_cast<const VARIANT*>(at), 3) + ",";
        else if (array->fFeatures & FADF_BSTR)
            text += TextOf(*static_cast<const BSTR*>(at)) + ",";
        else
            text += Bytes(at, array->cbElements) + ",";
    }
    return text;
}

std::string Fingerprint(const VARIANT& value, int depth)
{
    std::string text = "vt" + Hex(V_VT(&value)) + ":";
    const VARTYPE base = V_VT(&value) & VT_TYPEMASK;
    if (V_VT(&value) & VT_BYREF) {
        text += Hex(reinterpret_cast<ULONG_PTR>(V_BYREF(&value))) + "->";
        if (!V_BYREF(&value) || depth > 3)
            return text;
        if (V_VT(&value) & VT_ARRAY)
            return text + ArrayPrint(*V_ARRAYREF(&value));
        if (base == VT_VARIANT)
            return text + Fingerprint(*V_VARIANTREF(&value), depth + 1);
        if (base == VT_BSTR)
            return text + TextOf(*V_BSTRREF(&value));
        return text + Bytes(V_BYREF(&value), 16);
    }
    if (V_VT(&value) & VT_ARRAY)
        return text + ArrayPrint(V_ARRAY(&value));
    if (base == VT_BSTR)
        return text + TextOf(V_BSTR(&value));
    return text + Bytes(&value, sizeof(VARIANT));
}

// ---- The index normal form by the contract's four steps, on a copy, as the replay layer must
// make it: the HRESULT a row or column of this value gives.

HRESULT Normalized(const VARIANT& copied, VARIANT* normal = nullptr)
{
    CComVariant value;
    HRESULT hr = VariantCopy(&value, const_cast<VARIANT*>(&copied));
    if (FAILED(hr) || V_VT(&value) == VT_EMPTY)
        return hr;
    if (V_VT(&value) == (VT_BYREF | VT_VARIANT)) {
        CComVariant referred;
        if (FAILED(hr = VariantCopy(&referred, V_VARIANTREF(&value))) || FAILED(hr = referred.Detach(&value)))
            return hr;
    }
    if (V_VT(&value) == VT_BSTR) {
        const UINT length = SysStringLen(V_BSTR(&value));
        if (length == 0)
            return E_INVALIDARG;
        if (V_BSTR(&value)[0] == L'#') {
            BSTR rest = SysAllocStringLen(V_BSTR(&value) + 1, length - 1);
            SysFreeString(V_BSTR(&value));
            V_BSTR(&value) = rest;
        }
    }
    hr = VariantChangeType(&value, &value, 0, VT_I4);
    if (SUCCEEDED(hr) && normal)
        *normal = value;
    return hr;
}

// What PrepareReplay must answer for these arguments when it fails before the host is called:
// the copies first, then the normalisations, row before column.
HRESULT ArgumentFailure(const VARIANT* row, const VARIANT* col)
{
    CComVariant copy;
    for (const VARIANT* given : {row, col}) {
        HRESULT hr = given ? VariantCopy(&copy, const_cast<VARIANT*>(given)) : S_OK;
        if (FAILED(hr))
            return hr;
    }
    for (const VARIANT* given : {row, col}) {
        HRESULT hr = given ? Normalized(*given) : S_OK;
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- Replay members with random arguments

// ---- The replay interface's vtable as a host compiled from the contract holds it, slots and
// signatures as the contract test's member rows give them: after the seven slots of IUnknown and
// IDispatch and the twelve members, GetCellScreenPoint (declared like the members), then the
// twelve hooks, which are plain virtual member functions (thiscall on x86).

template <class Fn>
Fn Slot(void* object, const char* member)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[find_member(member)->slot]);
}

// Everything a call takes besides row and column, drawn before the call so that none of it counts
// as the server's.
struct Extra {
    int button;
    BSTR data;
    CComVariant x, y;  // the outputs are the caller's own copies
};

struct ReplayCall {
    const char* name;
    bool row, col;  // which indices the member takes
    std::function<HRESULT(Rig&, ITavCustTableReplay*, const VARIANT&, const VARIANT&, Extra&)> call;
};

int Button(Dice& dice)
{
    static const std::vector<int> buttons = {0, 1, 2, -1, INT_MIN, INT_MAX};
    return dice.Chance(80) ? dice.Pick(buttons) : static_cast<int>(dice.Bits());
}

const std::vector<ReplayCall>& ReplayCalls()
{
    typedef ITavCustTableReplay T;
    typedef const VARIANT& V;
    static const std::vector<ReplayCall> calls = {
        {"SelectCell", true, true, [](Rig&, T* t, V r, V c, Extra& e) { return t->SelectCell(r, c, e.button); }},
        {"ActivateCell", true, true, [](Rig&, T* t, V r, V c, Extra& e) { return t->ActivateCell(r, c, e.button); }},
        {"SelectRow", true, false, [](Rig&, T* t, V r, V, Extra& e) { return t->SelectRow(r, e.button); }},
        {"ActivateRow", true, false, [](Rig&, T* t, V r, V, Extra& e) { return t->ActivateRow(r, e.button); }},
        {"SelectColumn", false, true, [](Rig&, T* t, V, V c, Extra& e) { return t->SelectColumn(c, e.button); }},
        {"ActivateColumn", false, true, [](Rig&, T* t, V, V c, Extra& e) { return t->ActivateColumn(c, e.button); }},
        {"SetCellData", true, true, [](Rig&, T* t, V r, V c, Extra& e) { return t->SetCellData(r, c, e.data); }},
        {"GetCellData", true, true,
         [](Rig&, T* t, V r, V c, Extra&) {
             BSTR data = nullptr;
             HRESULT hr = t->GetCellData(r, c, &data);
             SysFreeString(data);
             return hr;
         }},
        {"RowCount", false, false,
         [](Rig&, T* t, V, V, Extra&) {
             long rows = 0;
             return t->get_RowCount(&rows);
         }},
        {"ColumnCount", false, false,
         [](Rig&, T* t, V, V, Extra&) {
             short cols = 0;
             return t->get_ColumnCount(&cols);
         }},
        {"MakeCellVisible", true, true, [](Rig&, T* t, V r, V c, Extra&) { return t->MakeCellVisible(r, c); }},
        {"GetCellScreenPoint", true, true,
         [](Rig&, T* t, V r, V c, Extra& e) {
             return Slot<FnCellPoint>(t, "GetCellScreenPoint")(t, r, c, &e.x, &e.y);
         }},
    };
    return calls;
}

// GetCellProperty touches nothing, whatever it is given.
void CellProperty(Rig& rig, Arena& arena, Findings& findings)
{
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    CComVariant value(arena.Make());
    const VARIANT row = arena.Make(), col = arena.Make();
    const BSTR name = arena.String();
    const std::string before = Fingerprint(value);
    const size_t logged = rig.host.log.size();
    HRESULT hr = rig.Call([&] { return replay->GetCellProperty(row, col, name, &value); });
    findings.Check(hr == E_NOTIMPL, "GetCellProperty answered " + Hex(static_cast<ULONG>(hr)));
    findings.Check(before == Fingerprint(value), "GetCellProperty changed its result");
    findings.Check(rig.host.log.size() == logged, "GetCellProperty called the host");
}

// One member of the interface (or GetCellScreenPoint) with random arguments.
void MemberCall(Rig& rig, Dice& dice, Arena& arena, Findings& findings)
{
    const ReplayCall& call = dice.Pick(ReplayCalls());
    const VARIANT row = arena.Make(), col = arena.Make();
    const std::string rowBefore = Fingerprint(row), colBefore = Fingerprint(col);
    const HRESULT wanted = ArgumentFailure(call.row ? &row : nullptr, call.col ? &col : nullptr);
    Extra extra{Button(dice), arena.String(), CComVariant(arena.Make()), CComVariant(arena.Make())};
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = rig.Call([&] { return call.call(rig, replay, row, col, extra); });
    } catch (...) {
        findings.Add(std::string(call.name) + ": an exception left the server");
    }
    const std::string what = std::string(call.name) + "(" + Fingerprint(row) + ", " + Fingerprint(col) + ")";
    findings.Check(rowBefore == Fingerprint(row) && colBefore == Fingerprint(col),
                   what + ": the caller's arguments changed");
    findings.CheckModel(SUCCEEDED(wanted) || hr == wanted,
                   what + " answered " + Hex(static_cast<ULONG>(hr)) + ", the arguments give " +
                       Hex(static_cast<ULONG>(wanted)));
}

// ---- The hooks, called through their slots as a host that holds the vtable may call them. Rows and
// columns come in normal form where the hook's contract says so; the normalisers take anything.

VARIANT NormalIndex(Dice& dice)
{
    static const std::vector<LONG> numbers = {1, 2, 3, 7, 12, 0, -1, 250, 251, 40, INT_MAX, INT_MIN};
    VARIANT index;
    VariantInit(&index);
    if (dice.Chance(20))
        return index;
    V_VT(&index) = VT_I4;
    V_I4(&index) = dice.Chance(85) ? dice.Pick(numbers) : static_cast<LONG>(dice.Bits());
    return index;
}

POINT RandomScreenPoint(Dice& dice)
{
    static const std::vector<LONG> coordinates = {0, 1, 100, 640, -1, INT_MAX, INT_MIN};
    auto pick = [&] { return dice.Chance(70) ? dice.Pick(coordinates) : static_cast<LONG>(dice.Bits()); };
    return POINT{pick(), pick()};
}

std::string Text(HRESULT hr)
{
    return Hex(static_cast<ULONG>(hr));
}

// What a normaliser left in an index: VT_EMPTY or VT_I4 as the model has it.
bool SameNormal(const VARIANT& got, const VARIANT& want)
{
    return V_VT(&got) == V_VT(&want) && (V_VT(&got) != VT_I4 || V_I4(&got) == V_I4(&want));
}

// A caller's own deep copy of a random value, for the hooks that normalise in place.
CComVariant OwnCopy(Arena& arena)
{
    CComVariant own;
    const VARIANT random = arena.Make();
    if (FAILED(VariantCopy(&own, const_cast<VARIANT*>(&random))))
        own.Clear();
    return own;
}

struct HookCall {
    const char* name;
    std::function<void(Rig&, Dice&, Arena&, Findings&, ITavCustTableReplay*)> call;
};

// Calls body armed; an exception that leaves the hook is a finding, an allocation that was made to
// fail included: a host may call a hook through its slot, and an exception in its frames ends it.
template <class Body>
HRESULT Hooked(Rig& rig, Findings& findings, const char* name, Body&& body, bool armed = true)
{
    try {
        return armed ? rig.Call(body) : body();
    } catch (...) {
        findings.Add(std::string(name) + ": an exception left the server");
        return E_UNEXPECTED;
    }
}

const std::vector<HookCall>& HookCalls()
{
    typedef ITavCustTableReplay* T;
    static const std::vector<HookCall> calls = {
        {"GetClickPoint",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             POINT pt = {-7, -7};
             Hooked(rig, findings, "GetClickPoint", [&] { return Slot<HookClickPoint>(t, "GetClickPoint")(t, row, col, &pt); });
         }},
        {"SelectWithoutClick",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             Hooked(rig, findings, "SelectWithoutClick",
                    [&] { return Slot<HookCell>(t, "SelectWithoutClick")(t, row, col); });
         }},
        {"PutCellText",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             const BSTR text = arena.String();
             const std::string before = TextOf(text);
             Hooked(rig, findings, "PutCellText", [&] { return Slot<HookCellText>(t, "PutCellText")(t, row, col, text); });
             findings.Check(before == TextOf(text), "PutCellText changed the caller's text");
         }},
        {"GetCellText",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             BSTR text = nullptr;
             const HRESULT hr = Hooked(rig, findings, "GetCellText",
                                       [&] { return Slot<HookCellTextOut>(t, "GetCellText")(t, row, col, &text); });
             findings.Check(SUCCEEDED(hr) || !text, "GetCellText failed (" + Text(hr) + ") and handed out a string");
             SysFreeString(text);
         }},
        {"CountRows",
         [](Rig& rig, Dice&, Arena&, Findings& findings, T t) {
             long rows = -1;
             Hooked(rig, findings, "CountRows", [&] { return Slot<HookCount>(t, "CountRows")(t, &rows); });
         }},
        {"CountColumns",
         [](Rig& rig, Dice&, Arena&, Findings& findings, T t) {
             long columns = -1;
             Hooked(rig, findings, "CountColumns", [&] { return Slot<HookCount>(t, "CountColumns")(t, &columns); });
         }},
        {"NormalizeIndex",
         [](Rig& rig, Dice&, Arena& arena, Findings& findings, T t) {
             CComVariant index = OwnCopy(arena), want;
             const std::string what = "NormalizeIndex(" + Fingerprint(index) + ")";
             const HRESULT wanted = Normalized(index, &want);
             const HRESULT hr = Hooked(rig, findings, "NormalizeIndex",
                                       [&] { return Slot<HookIndex>(t, "NormalizeIndex")(t, &index); });
             findings.CheckModel(hr == wanted, what + " answered " + Text(hr) + ", the value gives " + Text(wanted));
             findings.CheckModel(FAILED(hr) || SameNormal(index, want), what + " left " + Fingerprint(index));
         }},
        {"PrepareReplay",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             CComVariant row = OwnCopy(arena), col = OwnCopy(arena), wantRow, wantCol;
             const BOOL notify = dice.Chance(50);
             const std::string what = "PrepareReplay(" + Fingerprint(row) + ", " + Fingerprint(col) + ")";
             const HRESULT rowWanted = Normalized(row, &wantRow), colWanted = Normalized(col, &wantCol);
             const size_t logged = rig.host.log.size();
             const HRESULT hr = Hooked(rig, findings, "PrepareReplay",
                                       [&] { return Slot<HookPrepare>(t, "PrepareReplay")(t, &row, &col, notify); });
             const HRESULT wanted = FAILED(rowWanted) ? rowWanted : colWanted;
             findings.CheckModel(SUCCEEDED(wanted) || hr == wanted, what + " answered " + Text(hr) + ", the values give " +
                                                                   Text(wanted));
             findings.CheckModel(FAILED(hr) || (SameNormal(row, wantRow) && SameNormal(col, wantCol)),
                            what + " left " + Fingerprint(row) + ", " + Fingerprint(col));
             findings.Check(notify || rig.host.log.size() == logged, what + " without the host's call called the host");
         }},
        {"ClickAt",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const POINT pt = RandomScreenPoint(dice);
             const long button = dice.Chance(80) ? dice.Int(0, 2) : static_cast<long>(dice.Bits());
             const size_t clicks = rig.host.mouse.size();
             const HRESULT hr = Hooked(rig, findings, "ClickAt", [&] { return Slot<HookClick>(t, "ClickAt")(t, &pt, button); });
             findings.Check(hr != S_OK || (rig.host.mouse.size() == clicks + 1 && rig.host.mouse.back().x == pt.x &&
                                           rig.host.mouse.back().y == pt.y && rig.host.mouse.back().button == button &&
                                           !rig.host.mouse.back().doubleClick),
                            "ClickAt did not click where and how it was told");
         }},
        {"DoubleClickAt",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const POINT pt = RandomScreenPoint(dice);
             const long button = dice.Chance(80) ? dice.Int(0, 2) : static_cast<long>(dice.Bits());
             const size_t clicks = rig.host.mouse.size();
             const HRESULT hr = Hooked(rig, findings, "DoubleClickAt",
                                       [&] { return Slot<HookClick>(t, "DoubleClickAt")(t, &pt, button); });
             findings.Check(hr != S_OK || (rig.host.mouse.size() == clicks + 1 && rig.host.mouse.back().x == pt.x &&
                                           rig.host.mouse.back().y == pt.y && rig.host.mouse.back().button == button &&
                                           rig.host.mouse.back().doubleClick),
                            "DoubleClickAt did not double-click where and how it was told");
         }},
        {"RecordStep",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             const BSTR method = arena.String();
             const VARIANT row = arena.Make(), col = arena.Make();
             VARIANT data = arena.Make();
             const bool withData = dice.Chance(60);
             const long flags = dice.Chance(80) ? dice.Int(0, 5) : static_cast<long>(dice.Bits());
             const std::string before = Fingerprint(row) + Fingerprint(col) + Fingerprint(data) + TextOf(method);
             Hooked(rig, findings, "RecordStep", [&] {
                 return Slot<HookRecordStep>(t, "RecordStep")(t, method, row, col, withData ? &data : nullptr, flags);
             });
             findings.Check(before == Fingerprint(row) + Fingerprint(col) + Fingerprint(data) + TextOf(method),
                            "RecordStep changed the caller's arguments");
         }},
        {"RecordStepById",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             const int id = dice.Chance(80) ? dice.Int(-1, 9) : static_cast<int>(dice.Bits());
             const VARIANT row = arena.Make(), col = arena.Make();
             VARIANT data = arena.Make();
             const bool withData = dice.Chance(40);
             const long flags = dice.Int(0, 5);
             const std::string before = Fingerprint(row) + Fingerprint(col) + Fingerprint(data);
             const size_t recorded = rig.host.recorded.size();
             const HRESULT hr = Hooked(rig, findings, "RecordStepById", [&] {
                 return Slot<HookRecordStepById>(t, "RecordStepById")(t, id, row, col, withData ? &data : nullptr, flags);
             });
             findings.Check(before == Fingerprint(row) + Fingerprint(col) + Fingerprint(data),
                            "RecordStepById changed the caller's arguments");
             const bool named = id >= 1 && id <= 7;
             findings.Check(hr != S_OK || rig.host.recorded.size() != recorded + 1 ||
                                rig.host.recorded.back().nullMethod != named,
                            "RecordStepById(" + std::to_string(id) + ") recorded the wrong name");
         }},
    };
    return calls;
}

// ---- IDispatch, as a script reaches the interface: names, type information and Invoke with any
// dispid, flags and arguments. Whatever the call, it answers and keeps no reference. The calls run
// outside the allocation ledger: the platform's Invoke copies an [out, retval] string the server
// made and frees the server's own inside oleaut32, where the ledger cannot see it.
void DispatchOnce(Rig& rig, Dice& dice, Arena& arena, Findings& findings)
{
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    IDispatch* dispatch = replay;
    static const std::vector<const wchar_t*> names = {L"SelectCell", L"GetCellData", L"RowCount", L"ColumnCount",
                                                      L"SetCellData", L"selectcell", L"GetCellScreenPoint",
                                                      L"NoSuchMember", L""};
    switch (dice.Int(0, 3)) {
    case 0: {
        LPOLESTR name = const_cast<LPOLESTR>(dice.Pick(names));
        DISPID id = 0;
        Hooked(rig, findings, "GetIDsOfNames",
               [&] { return dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id); }, false);
        return;
    }
    case 1: {
        UINT count = 7;
        ITypeInfo* info = nullptr;
        Hooked(rig, findings, "GetTypeInfoCount", [&] { return dispatch->GetTypeInfoCount(&count); }, false);
        const UINT index = static_cast<UINT>(dice.Int(0, 1));
        Hooked(rig, findings, "GetTypeInfo",
               [&] { return dispatch->GetTypeInfo(index, LOCALE_USER_DEFAULT, &info); }, false);
        if (info)
            info->Release();
        return;
    }
    default:
        break;
    }
    static const std::vector<WORD> flags = {DISPATCH_METHOD, DISPATCH_PROPERTYGET,
                                            DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT};
    const DISPID id = dice.Chance(85) ? dice.Int(0x14, 0x1F) : static_cast<DISPID>(dice.Bits());
    const WORD how = dice.Pick(flags);
    // No objects: Wine 8's ITypeInfo::Invoke keeps a reference to an object argument when it refuses
    // the call for its argument count, before anything of the server runs.
    VARIANT args[4];
    const UINT count = static_cast<UINT>(dice.Int(0, 4));
    arena.objects = false;
    for (UINT k = 0; k < count; ++k)
        args[k] = arena.Make();
    arena.objects = true;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {count ? args : nullptr, how == DISPATCH_PROPERTYPUT ? &named : nullptr, count,
                         how == DISPATCH_PROPERTYPUT && count ? 1u : 0u};
    CComVariant result;
    EXCEPINFO exception = {};
    UINT wrong = 0;
    EXCEPINFO* filled = dice.Chance(50) ? &exception : nullptr;
    Hooked(rig, findings, "Invoke", [&] {
        return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, how, &params, &result, filled, &wrong);
    }, false);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

void HookOnce(Rig& rig, Dice& dice, Arena& arena, Findings& findings)
{
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    dice.Pick(HookCalls()).call(rig, dice, arena, findings, replay);
}

// A few calls on one server object: members, GetCellScreenPoint, hooks and IDispatch at random.
const int kMostCallsPerIteration = 8;

void ReplayOnce(Dice& dice, Findings& findings, Gadgets& gadgets, TraceCheck& trace, Report& report, long iteration)
{
    Rig rig;
    Arena arena(dice, gadgets);
    alloc::Session ledger(FailingPoint(dice));
    findings.ledger = &ledger;
    if (dice.Chance(15)) {
        rig.host.SetSetting(CComVariant(arena.Make()));
        HRESULT hr = rig.Server().SetHost(rig.shield.Host());
        findings.Check(hr == S_OK, "SetHost answered " + Hex(static_cast<ULONG>(hr)));
        rig.ClearLogs();
    }
    Mischief mischief{dice, arena};
    mischief.Arrange(rig);
    const long linesBefore = trace.lines;
    rig.session = &ledger;
    for (int calls = dice.Int(1, kMostCallsPerIteration); calls > 0; --calls) {
        ++report.calls;
        const int kind = dice.Int(1, 100);
        if (kind <= 4)
            CellProperty(rig, arena, findings);
        else if (kind <= 12)
            DispatchOnce(rig, dice, arena, findings);
        else if (kind <= 40)
            HookOnce(rig, dice, arena, findings);
        else
            MemberCall(rig, dice, arena, findings);
    }
    rig.session = nullptr;
    EndIteration(rig, trace, linesBefore, ledger, findings, iteration);
}

} // namespace

Report Replay(unsigned seed, long first, long iterations)
{
    return RunOnServer("replay", seed, first, iterations, ReplayOnce);
}

} // namespace fuzz
} // namespace quorlin_test
