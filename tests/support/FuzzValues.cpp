/*
 * Builds random VARIANTs from dice rolls, from plain scalars to nested arrays and by-reference
 * values. Make rolls a kind and hands it to the builder for that kind; arrays and references call
 * Make again for what they hold, one level deeper, until depth 2. The VARIANTs carry bare pointers
 * into the arena's containers, so they are usable just while the Arena lives.
 */
#include "support/FuzzValues.h"

#include <climits>
#include <cmath>

namespace quorlin_test {
namespace fuzz {
namespace {

// Edge cases of number parsing: 2147483647 is the largest LONG, -2147483649 is one below the
// smallest, and U+FF13 is a digit outside ASCII.
const wchar_t* const kTexts[] = {
    L"7", L"#7", L"##7", L"#", L"#-3", L"abc", L" 12 ", L"1e3", L"0x10", L"#abc", L"-2147483649", L"2147483647",
    L"\xFF13", L"true", L"#TRUE", L"7.5", L"-0", L"#  7",
};

} // namespace

Arena::~Arena()
{
    for (BSTR text : strings_)
        SysFreeString(text);
    // Arrays hold copies of their elements, so this also releases gadget references taken by those
    // copies; the gadgets must still exist here.
    for (SAFEARRAY* array : arrays_)
        SafeArrayDestroy(array);
}

VARIANT Arena::Make(int depth)
{
    int kind = dice_.Int(1, 100);
    // With objects off, kinds 73 to 77 become scalars. Nested values pass through here too, so the
    // flag holds at every depth.
    if (!objects && kind > 72 && kind <= 77)
        kind = 1;
    if (kind <= 50)
        return Scalar(RandomScalarType());
    if (kind <= 66)
        return Text();
    if (kind <= 72)
        return Plain(dice_.Chance(50) ? VT_EMPTY : VT_NULL);
    if (kind <= 77)
        return Object();
    if (kind <= 84)
        return Array(depth);
    return Reference(depth);
}

BSTR Arena::String()
{
    const int kind = dice_.Int(1, 100);
    if (kind <= 8)
        return nullptr;
    if (kind <= 16)
        return Keep(SysAllocStringLen(L"", 0));
    if (kind <= 22)
        return Keep(SysAllocString(std::wstring(static_cast<size_t>(dice_.Int(1000, 3000)), L'9').c_str()));
    // The octal escape ends after three digits, so the literal is '1', a null character and '2'.
    // The explicit length 3 keeps what follows the null, where SysAllocString would stop after one
    // character.
    if (kind <= 28)
        return Keep(SysAllocStringLen(L"1\0002", 3));
    return Keep(SysAllocString(kTexts[dice_.Int(0, sizeof(kTexts) / sizeof(kTexts[0]) - 1)]));
}

VARIANT Arena::Plain(VARTYPE vt)
{
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = vt;
    return value;
}

VARTYPE Arena::RandomScalarType()
{
    static const std::vector<VARTYPE> types = {VT_I2,  VT_I4,  VT_R4,  VT_R8,  VT_CY,  VT_DATE, VT_ERROR,
                                               VT_BOOL, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
                                               VT_UI8, VT_INT, VT_UINT};
    return dice_.Pick(types);
}

LONGLONG Arena::Number()
{
    // Several of these change when Fill narrows them: 4294967295 becomes -1 as a LONG, and 251
    // becomes -5 as a CHAR.
    static const std::vector<LONGLONG> numbers = {0, 1, -1, 7, 250, 251, 32767, -32768, INT_MAX, INT_MIN,
                                                  4294967295LL, 0x7FFFFFFFFFFFFFFFLL, -4294967296LL};
    return dice_.Chance(70) ? dice_.Pick(numbers) : static_cast<LONGLONG>(static_cast<int>(dice_.Bits()));
}

double Arena::Real()
{
    static const std::vector<double> reals = {0.0, 7.0, 7.5, -0.5, 2.5, 1e10, -1e300, 3e38, HUGE_VAL, -HUGE_VAL};
    return dice_.Chance(90) ? dice_.Pick(reals) : std::nan("");
}

void Arena::Fill(VARTYPE vt, void* where)
{
    // Drawn for every type, even those that use Real or Chance instead, so moving it would shift
    // the dice rolls that follow.
    const LONGLONG n = Number();
    switch (vt) {
    case VT_I2: *static_cast<SHORT*>(where) = static_cast<SHORT>(n); break;
    case VT_I4: case VT_INT: case VT_ERROR: *static_cast<LONG*>(where) = static_cast<LONG>(n); break;
    case VT_R4: *static_cast<FLOAT*>(where) = static_cast<FLOAT>(Real()); break;
    case VT_R8: case VT_DATE: *static_cast<DOUBLE*>(where) = Real(); break;
    case VT_CY: static_cast<CY*>(where)->int64 = n * (dice_.Chance(50) ? 10000 : 1); break;
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(where) = dice_.Chance(50) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: *static_cast<CHAR*>(where) = static_cast<CHAR>(n); break;
    case VT_UI1: *static_cast<BYTE*>(where) = static_cast<BYTE>(n); break;
    case VT_UI2: *static_cast<USHORT*>(where) = static_cast<USHORT>(n); break;
    case VT_UI4: case VT_UINT: *static_cast<ULONG*>(where) = static_cast<ULONG>(n); break;
    case VT_I8: case VT_UI8: *static_cast<LONGLONG*>(where) = n; break;
    case VT_DECIMAL: VarDecFromI8(n, static_cast<DECIMAL*>(where)); break;
    default: break;
    }
}

VARIANT Arena::Scalar(VARTYPE vt)
{
    VARIANT value = Plain(VT_EMPTY);
    if (vt == VT_DECIMAL) {
        Fill(vt, &V_DECIMAL(&value));  // the decimal covers the whole VARIANT, type word included
        V_VT(&value) = VT_DECIMAL;
        return value;
    }
    V_VT(&value) = vt;
    Fill(vt, &V_I8(&value));
    return value;
}

VARIANT Arena::Text()
{
    VARIANT value = Plain(VT_BSTR);
    V_BSTR(&value) = String();
    return value;
}

VARIANT Arena::Object()
{
    VARIANT value = Plain(dice_.Chance(50) ? VT_DISPATCH : VT_UNKNOWN);
    const int which = dice_.Int(0, 2);
    // No AddRef: the VARIANT borrows the gadget, and Gadgets::Back expects the count to be 1 again
    // in the end.
    IDispatch* object = which == 0 ? nullptr : which == 1 ? static_cast<IDispatch*>(&gadgets_.valued)
                                                          : static_cast<IDispatch*>(&gadgets_.valueless);
    V_DISPATCH(&value) = object;  // an IDispatch is an IUnknown too
    return value;
}

SAFEARRAY* Arena::NewArray(VARTYPE vt, int depth)
{
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(dice_.Int(0, 3)));
    if (!array)
        return nullptr;
    for (LONG k = 0; k < static_cast<LONG>(array->rgsabound[0].cElements); ++k) {
        if (vt == VT_VARIANT) {
            // SafeArrayPutElement copies the VARIANT, but a by-reference one keeps pointing into
            // the arena. At depth 2 the elements are plain LONGs, which ends the recursion.
            VARIANT element = depth < 2 ? Make(depth + 1) : Scalar(VT_I4);
            SafeArrayPutElement(array, &k, &element);
        } else if (vt == VT_BSTR) {
            // A BSTR is passed as itself, not by address, and is copied; the original stays with
            // strings_.
            SafeArrayPutElement(array, &k, String());
        } else {
            LONG number = static_cast<LONG>(Number());
            SafeArrayPutElement(array, &k, &number);
        }
    }
    arrays_.push_back(array);
    return array;
}

VARIANT Arena::Array(int depth)
{
    static const std::vector<VARTYPE> types = {VT_I4, VT_VARIANT, VT_BSTR};
    const VARTYPE vt = dice_.Pick(types);
    VARIANT value = Plain(VT_ARRAY | vt);
    V_ARRAY(&value) = NewArray(vt, depth);
    if (!V_ARRAY(&value))
        V_VT(&value) = VT_EMPTY;
    return value;
}

VARIANT Arena::Reference(int depth)
{
    const int kind = dice_.Int(1, 100);
    // At depth 2 rolls up to 30 fall through to the string branch, so 1 to 45 all give a string
    // reference.
    if (kind <= 30 && depth < 2) {
        // Make may itself add to referred_, but it returns before this push, so back() is the new
        // element. A deque leaves its elements in place as it grows at the end; a vector could
        // move them and break pointers already handed out.
        referred_.push_back(Make(depth + 1));
        VARIANT value = Plain(VT_BYREF | VT_VARIANT);
        V_VARIANTREF(&value) = &referred_.back();
        return value;
    }
    if (kind <= 45) {
        texts_.push_back(String());
        VARIANT value = Plain(VT_BYREF | VT_BSTR);
        V_BSTRREF(&value) = &texts_.back();
        return value;
    }
    if (kind <= 52) {
        arraySlots_.push_back(NewArray(VT_I4, depth));
        VARIANT value = Plain(VT_BYREF | VT_ARRAY | VT_I4);
        V_ARRAYREF(&value) = &arraySlots_.back();
        return value;
    }
    const VARTYPE vt = RandomScalarType();
    cells_.emplace_back();
    Cell& cell = cells_.back();
    cell.whole[0] = cell.whole[1] = 0;
    Fill(vt, cell.bytes);
    VARIANT value = Plain(VT_BYREF | vt);
    V_BYREF(&value) = cell.bytes;
    return value;
}

BSTR Arena::Keep(BSTR text)
{
    if (text)
        strings_.push_back(text);
    return text;
}

} // namespace fuzz
} // namespace quorlin_test
