#pragma once
// Member names and the trace lines of member access, built in fixed stack buffers.
#include "automation/TavSafeArray.h"

#include <windows.h>

const int kMemberNameLength = 1024;

// The name sent to the service: the pattern filled from the indices; without indices the name
// itself, or (copyPlain) a copy of it in buffer.
LPCWSTR ComposeMemberName(wchar_t (&buffer)[kMemberNameLength], LPCWSTR name, const int* index1,
                          const int* index2, bool copyPlain) noexcept;

// "Func = %s, Prop = %s, Val = %s, hr = %X"
void TraceProperty(LPCWSTR func, LPCWSTR prop, const VARIANT* value, HRESULT hr) noexcept;
// "InvokeMethod Func = %s, Vars = [%s], Val = %s, hr = %X", the arguments as they stand now.
void TraceInvoke(LPCWSTR method, CTavSafeArray& args, const VARIANT* result, HRESULT hr) noexcept;
// The same, with the method text object.method.
void TraceObjectInvoke(LPCWSTR object, LPCWSTR method, CTavSafeArray& args, const VARIANT* result, HRESULT hr) noexcept;

// Twips per screen pixel for the display of window: 1440 / horizontal dots per inch.
double TwipsPerPixelOf(HWND window) noexcept;
