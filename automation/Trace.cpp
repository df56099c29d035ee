#include "automation/Trace.h"
#include "platform/ComVariant.h"
#include "platform/IgnoreResult.h"

#include <oleauto.h>

namespace {

const int kTraceLength = 1024;

// A text form of value for a trace line, converted on a copy so that the caller's data stays as
// it is. A value without a text form shows as nothing.
class ValueText {
public:
    explicit ValueText(const VARIANT* value) noexcept
    {
        if (value)
            IgnoreResult(VariantChangeType(&m_text, const_cast<VARIANT*>(value), 0, VT_BSTR));
    }
    LPCWSTR c_str() const noexcept { return m_text.vt == VT_BSTR && m_text.bstrVal ? m_text.bstrVal : L""; }

private:
    CComVariant m_text;
};

// Appends text at *end within buffer, cutting at its end.
void Append(wchar_t* buffer, int size, int& end, LPCWSTR text) noexcept
{
    while (*text && end < size - 1)
        buffer[end++] = *text++;
    buffer[end] = 0;
}

// The arguments' texts joined by ", ". A host may hand back an array of any length and kind:
// elements past what the line can show are not read, and an array of no VARIANTs lists nothing.
void ListArguments(wchar_t (&list)[kTraceLength], CTavSafeArray& args) noexcept
{
    int end = 0;
    list[0] = 0;
    long count = args.HoldsArguments() ? args.GetCount() : 0;
    for (long k = 0; k < count && end < kTraceLength - 1; ++k) {
        CComVariant element;
        IgnoreResult(args.GetElement(&element, k, 0));  // an element that can't be read shows as nothing
        if (k > 0)
            Append(list, kTraceLength, end, L", ");
        Append(list, kTraceLength, end, ValueText(&element).c_str());
    }
}

void WriteInvokeLine(LPCWSTR methodText, CTavSafeArray& args, const VARIANT* result, HRESULT hr) noexcept
{
    wchar_t list[kTraceLength];
    ListArguments(list, args);
    wchar_t line[kTraceLength];
    wsprintfW(line, L"InvokeMethod Func = %s, Vars = [%s], Val = %s, hr = %X", methodText, list,
              ValueText(result).c_str(), static_cast<unsigned>(hr));
    OutputDebugStringW(line);
}

} // namespace

LPCWSTR ComposeMemberName(wchar_t (&buffer)[kMemberNameLength], LPCWSTR name, const int* index1,
                          const int* index2, bool copyPlain) noexcept
{
    if (index1 && index2)
        wsprintfW(buffer, name, *index1, *index2);
    else if (index1)
        wsprintfW(buffer, name, *index1);
    else if (copyPlain)
        wsprintfW(buffer, L"%s", name);
    else
        return name;
    return buffer;
}

void TraceProperty(LPCWSTR func, LPCWSTR prop, const VARIANT* value, HRESULT hr) noexcept
{
    wchar_t line[kTraceLength];
    wsprintfW(line, L"Func = %s, Prop = %s, Val = %s, hr = %X", func, prop, ValueText(value).c_str(),
              static_cast<unsigned>(hr));
    OutputDebugStringW(line);
}

void TraceInvoke(LPCWSTR method, CTavSafeArray& args, const VARIANT* result, HRESULT hr) noexcept
{
    WriteInvokeLine(method, args, result, hr);
}

void TraceObjectInvoke(LPCWSTR object, LPCWSTR method, CTavSafeArray& args, const VARIANT* result,
                       HRESULT hr) noexcept
{
    wchar_t text[kTraceLength];
    int end = 0;
    text[0] = 0;
    Append(text, kTraceLength, end, object ? object : L"");
    Append(text, kTraceLength, end, L".");
    Append(text, kTraceLength, end, method ? method : L"");
    WriteInvokeLine(text, args, result, hr);
}

double TwipsPerPixelOf(HWND window) noexcept
{
    HDC dc = GetDC(window);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc)
        ReleaseDC(window, dc);
    // A display that reports no resolution, or more than 1440 dots per inch, would give a factor
    // of 0 and divisions by it; such displays are taken as 96 dots per inch and as 1 twip a pixel.
    if (dpi <= 0)
        return 1440 / 96;
    int factor = 1440 / dpi;
    return factor > 0 ? factor : 1;
}
