/*
 * Performs the host calls behind a replay step directly, so that their cost can be measured as a
 * lower bound. Each exported floor first calls BeforeReplay and goes on with the grid work only if
 * that succeeded; the steps that click, write or read a cell end with a report whatever the
 * outcome. The small helpers each acquire the service they need, make one call and release it, so
 * no interface pointer is kept between calls. Failure travels as an HRESULT through the helpers,
 * and the Work value passed along decides whether trace lines and the window rectangle are added.
 */
#include "bench/HostFloors.h"
#include "bench/TraceFloors.h"

#include <oleauto.h>

namespace bench {

namespace {

// The range query's arguments: the one-cell range, left, top, width and height, the shown flag.
const long kRangeArguments = 9;
// Slots 0 to 3 carry the range in and slots 4 to 8 bring the answers back, so five values are
// read.
const long kFirstAnswer = 4;
const int kTwipsPerPixel = 15;

// Holds both references for one scope, so they are released on every return path. The same GUID
// names the service and the interface, so Itf must be the type that GUID identifies.
template <class Itf>
class ServiceUse {
public:
    ServiceUse(ITavServerHost* host, REFGUID service)
    {
        host->GetService(service, &m_unknown);
        m_unknown->QueryInterface(service, reinterpret_cast<void**>(&m_itf));
    }
    ~ServiceUse()
    {
        m_itf->Release();
        m_unknown->Release();
    }
    // A copy would release the same two references a second time.
    ServiceUse(const ServiceUse&) = delete;
    ServiceUse& operator=(const ServiceUse&) = delete;
    Itf* operator->() const { return m_itf; }

private:
    IUnknown* m_unknown = nullptr;
    Itf* m_itf = nullptr;
};

VARIANT Long(long value)
{
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

VARIANT Empty()
{
    VARIANT v;
    VariantInit(&v);
    return v;
}

// Holds a string without owning it: a VARIANT passed by value leaves ownership with the caller.
VARIANT Text(BSTR text)
{
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
}

// The server's shape: two dimensions, the arguments counted by the first of SAFEARRAY's bounds.
SAFEARRAY* NewArguments(long count, const VARIANT* values)
{
    // SafeArrayCreate takes the leftmost dimension first but stores the bounds in reverse, so the
    // count given last here ends up first in the descriptor. Nine arguments make a 1 by 9 array
    // with elements (0,0) to (0,8).
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {static_cast<ULONG>(count), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (long k = 0; k < count; ++k) {
        LONG at[2] = {0, k};
        // The array stores its own copy of the value, strings included, so the caller keeps what
        // it passed and SafeArrayDestroy frees only the copies.
        SafeArrayPutElement(array, at, const_cast<VARIANT*>(&values[k]));
    }
    return array;
}

// The value is a copy that the caller must clear; it outlives the array.
void ReadArgument(SAFEARRAY* array, long k, VARIANT* value)
{
    LONG at[2] = {0, k};
    VariantInit(value);
    SafeArrayGetElement(array, at, value);
}

// Borrows the array: clearing this VARIANT would destroy what the caller still has to destroy.
VARIANT ArrayValue(SAFEARRAY* array)
{
    VARIANT v;
    V_VT(&v) = VT_ARRAY;
    V_ARRAY(&v) = array;
    return v;
}

void WritePropertyLine(LPCWSTR func, LPCWSTR name, const VARIANT* value, HRESULT hr, Work work)
{
    if (work != Work::kRequired)
        return;
    wchar_t line[kLineLength];
    FloorPropertyLine(line, func, name, value, hr);
    OutputDebugStringW(line);
}

void WriteInvokeLine(LPCWSTR method, SAFEARRAY* args, const VARIANT* result, HRESULT hr, Work work)
{
    if (work != Work::kRequired)
        return;
    wchar_t line[kLineLength];
    FloorInvokeLine(line, method, args, result, hr);
    OutputDebugStringW(line);
}

HRESULT BeforeReplay(ITavServerHost* host)
{
    ServiceUse<ITavHostSupport> support(host, IID_ITavHostSupport);
    return support->BeforeReplay(-1);
}

HWND ControlWindow(ITavServerHost* host)
{
    ServiceUse<ITavHostSupport> support(host, IID_ITavHostSupport);
    HWND window = nullptr;
    support->GetWindow(&window);
    return window;
}

// The array goes by reference because the host receives its address; callers read and destroy
// whatever the pointer holds afterwards.
HRESULT Invoke(ITavServerHost* host, LPCWSTR method, SAFEARRAY*& array, Work work)
{
    ServiceUse<ITavAcxMemberAccess> members(host, IID_ITavAcxMemberAccess);
    BSTR name = SysAllocString(method);
    VARIANT result = Empty();
    HRESULT hr = members->InvokeMethod(name, &array, &result);
    // Written after the call, so the arguments include the host's answers, and before the result
    // and name are freed.
    WriteInvokeLine(name, array, &result, hr, work);
    VariantClear(&result);
    SysFreeString(name);
    return hr;
}

// The answers are read back (left, top, width, height, shown) and turned into a point.
HRESULT QueryRange(ITavServerHost* host, long row, long col, POINT* pt, Work work)
{
    // Both corners are the same cell: row 3, column 2 is sent as 3, 2, 3, 2. The zeros are
    // placeholders for left, top, width and height.
    VARIANT in[kRangeArguments] = {Long(row), Long(col), Long(row), Long(col), Long(0), Long(0), Long(0), Long(0),
                                   Empty()};
    SAFEARRAY* array = NewArguments(kRangeArguments, in);
    HRESULT hr = Invoke(host, L"RangeToTwips", array, work);
    VARIANT out[kRangeArguments - kFirstAnswer];
    for (long k = 0; k < kRangeArguments - kFirstAnswer; ++k)
        ReadArgument(array, kFirstAnswer + k, &out[k]);
    SafeArrayDestroy(array);
    // The centre of the cell, in twips, is cut down to whole pixels: left 1500 and width 960 give
    // (1500 + 480) / 15 = 132.
    pt->x = (V_I4(&out[0]) + V_I4(&out[2]) / 2) / kTwipsPerPixel;
    pt->y = (V_I4(&out[1]) + V_I4(&out[3]) / 2) / kTwipsPerPixel;
    for (VARIANT& answer : out)
        VariantClear(&answer);
    return hr;
}

// The window's place on the screen, which a click point needs besides the host's answers.
void ReadWindowRect(HWND window, Work work)
{
    // The rectangle is discarded; only the cost of the call matters.
    RECT rect;
    if (work == Work::kRequired)
        GetWindowRect(window, &rect);
}

HRESULT SetActiveCell(ITavServerHost* host, long row, long col, Work work)
{
    VARIANT in[2] = {Long(row), Long(col)};
    SAFEARRAY* array = NewArguments(2, in);
    HRESULT hr = Invoke(host, L"SetActiveCell", array, work);
    SafeArrayDestroy(array);
    return hr;
}

// The trace line is written before the conversion, so it shows the value in the type the host
// returned. The conversion is done in place, and the caller owns the final value.
HRESULT ReadProperty(ITavServerHost* host, LPCWSTR name, VARTYPE type, VARIANT* value, Work work)
{
    ServiceUse<ITavAcxMemberAccess> members(host, IID_ITavAcxMemberAccess);
    VariantInit(value);
    HRESULT hr = members->GetProperty(name, value);
    WritePropertyLine(L"GetProperty", name, value, hr, work);
    return SUCCEEDED(hr) ? VariantChangeType(value, value, 0, type) : hr;
}

long ReadLong(ITavServerHost* host, LPCWSTR name, Work work)
{
    VARIANT value;
    ReadProperty(host, name, VT_I4, &value, work);
    long number = V_I4(&value);
    VariantClear(&value);
    return number;
}

HRESULT WriteText(ITavServerHost* host, LPCWSTR name, BSTR text, Work work)
{
    ServiceUse<ITavAcxMemberAccess> members(host, IID_ITavAcxMemberAccess);
    // Only borrows the caller's string, so it must not be cleared here.
    VARIANT value = Text(text);
    HRESULT hr = members->SetProperty(name, value);
    WritePropertyLine(L"SetProperty", name, &value, hr, work);
    return hr;
}

// Through the active cell, which is put back afterwards.
HRESULT PutText(ITavServerHost* host, long row, long col, BSTR text, Work work)
{
    // Both must be read before the move, which changes the active cell they describe.
    long savedRow = ReadLong(host, L"row", work);
    long savedCol = ReadLong(host, L"col", work);
    HRESULT hr = SetActiveCell(host, row, col, work);
    if (FAILED(hr))
        return hr;
    // A failed write still goes on to put the active cell back. The status of that last move is
    // dropped, so the caller sees the result of the write.
    hr = WriteText(host, L"Entry", text, work);
    SetActiveCell(host, savedRow, savedCol, work);
    return hr;
}

HRESULT Click(ITavServerHost* host, POINT pt, bool doubleClick)
{
    ServiceUse<ITavHostInput> input(host, IID_ITavHostInput);
    return doubleClick ? input->MouseDoubleClick(pt.x, pt.y, 0) : input->MouseClick(pt.x, pt.y, 0);
}

// The given indices, then the text when there is one; the status of a step that succeeded or failed.
HRESULT ReportStep(ITavServerHost* host, LPCWSTR step, HRESULT outcome, Index row, Index col, BSTR text)
{
    // Filled from the front without gaps: with no row, column 4 and no text, the host gets one
    // argument, 4, in slot 0. With nothing given the array has no elements.
    VARIANT args[3];
    long count = 0;
    if (row.given)
        args[count++] = Long(row.value);
    if (col.given)
        args[count++] = Long(col.value);
    if (text)
        args[count++] = Text(text);
    SAFEARRAY* array = NewArguments(count, args);
    HRESULT hr;
    {
        // The inner scope releases the service before the array lent to the call is destroyed.
        ServiceUse<ITavHostSupport> support(host, IID_ITavHostSupport);
        hr = support->ReportReplay(step, SUCCEEDED(outcome) ? TAV_REPLAY_SUCCEEDED : TAV_REPLAY_FAILED, ArrayValue(array));
    }
    SafeArrayDestroy(array);
    return hr;
}

} // namespace

HRESULT FloorClickStep(ITavServerHost* host, Index row, Index col, bool doubleClick, LPCWSTR step, Work work)
{
    HRESULT hr = BeforeReplay(host);
    // The window is asked for in both modes, since it is a host call; only the rectangle depends
    // on the work asked for.
    ReadWindowRect(ControlWindow(host), work);
    POINT pt = {0, 0};
    if (SUCCEEDED(hr))
        hr = QueryRange(host, row.given ? row.value : 1, col.given ? col.value : 1, &pt, work);
    if (SUCCEEDED(hr))
        hr = Click(host, pt, doubleClick);
    // Reports the indices as given, so one replaced by 1 for the range query is still left out
    // here. The report's own status is not returned.
    ReportStep(host, step, hr, row, col, nullptr);
    return hr;
}

HRESULT FloorSetCellData(ITavServerHost* host, long row, long col, BSTR text, Work work)
{
    HRESULT hr = BeforeReplay(host);
    if (SUCCEEDED(hr))
        hr = PutText(host, row, col, text, work);
    ReportStep(host, L"SetCellData", hr, {true, row}, {true, col}, text);
    return hr;
}

// On success the string passes to the caller, who must free it, which is why the value is not
// cleared here. On failure the caller gets null.
HRESULT FloorGetCellData(ITavServerHost* host, long row, long col, BSTR* text, Work work)
{
    HRESULT hr = BeforeReplay(host);
    wchar_t name[kLineLength];
    FloorMemberName(name, row, col);
    VARIANT value;
    if (SUCCEEDED(hr))
        hr = ReadProperty(host, name, VT_BSTR, &value, work);
    *text = SUCCEEDED(hr) ? V_BSTR(&value) : nullptr;
    // The report works on a copy of the string, so the caller's stays valid; a null text is left
    // out of the arguments.
    ReportStep(host, L"GetCellData", hr, {true, row}, {true, col}, *text);
    return hr;
}

// Sends no step report. The count is left untouched when BeforeReplay fails.
HRESULT FloorCount(ITavServerHost* host, LPCWSTR member, long* count, Work work)
{
    HRESULT hr = BeforeReplay(host);
    if (SUCCEEDED(hr))
        *count = ReadLong(host, member, work);
    return hr;
}

// Neither clicks nor reports. The point is written only once BeforeReplay has succeeded, so
// callers must check the status before using it.
HRESULT FloorCellPoint(ITavServerHost* host, long row, long col, POINT* pt, Work work)
{
    HRESULT hr = BeforeReplay(host);
    ReadWindowRect(ControlWindow(host), work);
    return SUCCEEDED(hr) ? QueryRange(host, row, col, pt, work) : hr;
}

} // namespace bench
