#include "bench/TraceFloors.h"

#include <oleauto.h>

namespace bench {

namespace {

const int kMostArguments = 9;

// One format per argument count, so that a whole line takes a single wsprintfW.
const wchar_t* const kInvokeFormats[kMostArguments + 1] = {
    L"InvokeMethod Func = %s, Vars = [], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s, %s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s, %s, %s, %s, %s], Val = %s, hr = %X",
    L"InvokeMethod Func = %s, Vars = [%s, %s, %s, %s, %s, %s, %s, %s, %s], Val = %s, hr = %X",
};

// The text of a value for a line: the conversion's string, or nothing when there is none.
LPCWSTR Convert(VARIANT& text, const VARIANT* value)
{
    VariantInit(&text);
    if (value)
        VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR);
    return V_VT(&text) == VT_BSTR && V_BSTR(&text) ? V_BSTR(&text) : L"";
}

} // namespace

void FloorMemberName(wchar_t (&name)[kLineLength], int row, int col)
{
    wsprintfW(name, L"EntryRC(%d,%d)", row, col);
}

void FloorPropertyLine(wchar_t (&line)[kLineLength], LPCWSTR func, LPCWSTR prop, const VARIANT* value, HRESULT hr)
{
    VARIANT text;
    wsprintfW(line, L"Func = %s, Prop = %s, Val = %s, hr = %X", func, prop, Convert(text, value),
              static_cast<unsigned>(hr));
    VariantClear(&text);
}

// The arguments go to wsprintfW as one list of 32-bit slots: the method, the texts, the result's
// text and the HRESULT, whatever the count; a format takes as many as it names.
void FloorInvokeLine(wchar_t (&line)[kLineLength], LPCWSTR method, SAFEARRAY* args, const VARIANT* result,
                     HRESULT hr)
{
    long count = static_cast<long>(args->rgsabound[0].cElements);
    if (count > kMostArguments)
        count = kMostArguments;
    const VARIANT* elements = static_cast<const VARIANT*>(args->pvData);
    VARIANT texts[kMostArguments + 1];
    DWORD_PTR slots[kMostArguments + 3] = {};
    slots[0] = reinterpret_cast<DWORD_PTR>(method);
    for (long k = 0; k < count; ++k)
        slots[1 + k] = reinterpret_cast<DWORD_PTR>(Convert(texts[k], &elements[k]));
    slots[1 + count] = reinterpret_cast<DWORD_PTR>(Convert(texts[count], result));
    slots[2 + count] = static_cast<unsigned>(hr);
    wsprintfW(line, kInvokeFormats[count], slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6],
              slots[7], slots[8], slots[9], slots[10], slots[11]);
    for (long k = 0; k <= count; ++k)
        VariantClear(&texts[k]);
}

} // namespace bench
