#pragma once
// Member names and trace lines built the plain way: the VariantChangeType conversions the format
// needs and one wsprintfW into a stack buffer. The floors of the server's own names and lines.
#include <windows.h>
#include <oaidl.h>

namespace bench {

const int kLineLength = 1024;

void FloorMemberName(wchar_t (&name)[kLineLength], int row, int col);
// "Func = %s, Prop = %s, Val = %s, hr = %X"
void FloorPropertyLine(wchar_t (&line)[kLineLength], LPCWSTR func, LPCWSTR prop, const VARIANT* value, HRESULT hr);
// "InvokeMethod Func = %s, Vars = [%s, ...], Val = %s, hr = %X", the elements read in place.
void FloorInvokeLine(wchar_t (&line)[kLineLength], LPCWSTR method, SAFEARRAY* args, const VARIANT* result,
                     HRESULT hr);

} // namespace bench
