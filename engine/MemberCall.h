#pragma once
// Late binding as a test-automation host does it for the server: member names as the server sends
// them ("EntryRC(3,5)" is the member EntryRC with integer arguments 3 and 5), resolved on a
// control's IDispatch, and the argument arrays that carry a method's arguments in and its
// out-parameters back. The host double and the reference host both call the grid through this.
#include "platform/ComVariant.h"

#include <oaidl.h>

#include <string>
#include <vector>

namespace quorlin_host {

// Argument arrays: SAFEARRAYs of VARIANT, one element by N, argument k at the index vector {0, k}.
// The array an args VARIANT carries, by value or by reference; null when it carries none.
SAFEARRAY* ArrayOf(const VARIANT& args);
// Copies of the arguments 0..N-1; none for a null array or one whose elements aren't VARIANTs.
// Throws CAtlException when a copy fails.
std::vector<CComVariant> CopyArguments(SAFEARRAY* array);

// The property a member name gives, read into value (an initialised VARIANT, cleared first).
HRESULT GetMember(IDispatch* target, const std::wstring& name, VARIANT* value);
// The new value stays the caller's.
HRESULT PutMember(IDispatch* target, const std::wstring& name, const VARIANT& value);
// The method called with the array's elements as by-reference arguments, so that what the callee
// writes to an out-parameter lands in the array. result is cleared first.
HRESULT CallMethod(IDispatch* target, BSTR method, SAFEARRAY* args, VARIANT* result);
// The same on the object that object holds (a property read before); DISP_E_TYPEMISMATCH when it
// holds no object.
HRESULT CallObjectMethod(const VARIANT& object, BSTR method, SAFEARRAY* args, VARIANT* result);

}  // namespace quorlin_host
