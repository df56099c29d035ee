// The argument array: its exact descriptor, its error table, and element copies that keep the
// caller's values and the array's own apart.
#include "automation/TavSafeArray.h"
#include "platform/ComBSTR.h"
#include "platform/ComVariant.h"
#include "support/Bitness.h"
#include "support/CountedUnknowns.h"

#include <gtest/gtest.h>

namespace {

using quorlin_test::Counted;

// These tests pin down how CTavSafeArray wraps a two-dimensional SAFEARRAY: the descriptor it
// builds, the HRESULT of each refused call, and who owns what an element holds. Ownership is
// checked by counting: a Counted object starts at one reference, and Holding wraps it in a
// CComVariant whose copy adds another, its raw VARIANT being dropped without a release. A test
// then puts, gets, resizes or destroys and compares refs with the holders still alive. Many tests
// also read cLocks, which must return to its earlier value after a call.
CComVariant Holding(IUnknown* object)
{
    VARIANT value;
    V_VT(&value) = VT_UNKNOWN;
    V_UNKNOWN(&value) = object;
    return CComVariant(value);
}

TEST(ArgumentArray, DescriptorOfAnArgumentArray)
{
    CTavSafeArray array(3, 1, VT_VARIANT);
    SAFEARRAY* sa = array;
    ASSERT_NE(nullptr, sa);
    EXPECT_EQ(2, sa->cDims);
    // FADF_VARIANT (0x0800) together with FADF_HAVEVARTYPE (0x0080); the second flag lets
    // SafeArrayGetVartype answer below.
    EXPECT_EQ(0x0880, sa->fFeatures);
    EXPECT_EQ(quorlin_test::kVariantBytes, sa->cbElements);
    EXPECT_EQ(0u, sa->cLocks);
    // rgsabound is stored last dimension first, so entry 0, with the 3 arguments, is dimension 2
    // for the SafeArray functions and entry 1 is dimension 1. That is why the upper bound is 0 for
    // dimension 1 and 2 for dimension 2 below.
    EXPECT_EQ(3u, sa->rgsabound[0].cElements);
    EXPECT_EQ(0, sa->rgsabound[0].lLbound);
    EXPECT_EQ(1u, sa->rgsabound[1].cElements);
    EXPECT_EQ(0, sa->rgsabound[1].lLbound);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(sa, &vt));
    EXPECT_EQ(VT_VARIANT, vt);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(sa, 1, &lower);
    SafeArrayGetUBound(sa, 1, &upper);
    EXPECT_EQ(0, lower);
    EXPECT_EQ(0, upper);
    SafeArrayGetUBound(sa, 2, &upper);
    EXPECT_EQ(2, upper);
    EXPECT_EQ(3, array.GetCount());
    EXPECT_EQ(1, array.GetCount2());

    // Argument k is the k-th VARIANT of the data block.
    CComVariant second(42L);
    ASSERT_EQ(S_OK, array.PutElement(&second, 1, 0));
    EXPECT_EQ(VT_I4, V_VT(&static_cast<VARIANT*>(sa->pvData)[1]));
    EXPECT_EQ(42, V_I4(&static_cast<VARIANT*>(sa->pvData)[1]));
}

TEST(ArgumentArray, FeatureFlagsByElementType)
{
    // Each expected value is FADF_HAVEVARTYPE (0x0080) plus the flag for the element type, if it
    // has one: VT_BSTR gives 0x0100 + 0x0080 = 0x0180, while VT_I4 has none and stays at 0x0080.
    const struct {
        VARTYPE vt;
        USHORT features;
    } cases[] = {{VT_BSTR, 0x0180}, {VT_DISPATCH, 0x0480}, {VT_VARIANT, 0x0880}, {VT_UNKNOWN, 0x0280}, {VT_I4, 0x0080}};
    for (const auto& c : cases) {
        CTavSafeArray array(2, 1, c.vt);
        SAFEARRAY* sa = array;
        EXPECT_EQ(c.features, sa->fFeatures) << c.vt;
        // The element size is that of a VARIANT for each type here, even VT_I4, so cbElements says
        // nothing about the type.
        EXPECT_EQ(quorlin_test::kVariantBytes, sa->cbElements) << c.vt;
        // Arrays of interfaces keep the interface identifier where the type would be.
        if (c.vt == VT_UNKNOWN || c.vt == VT_DISPATCH)
            continue;
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(sa, &vt);
        EXPECT_EQ(c.vt, vt);
    }
}

TEST(ArgumentArray, ErrorTable)
{
    CTavSafeArray array(3, 1, VT_VARIANT);
    CComVariant value(7L);
    CComVariant out;
    // With bounds 3 and 1, the first index may be 0 to 2 and the second only 0; {3, 0} and {0, 1}
    // are each one past the end.
    const struct {
        long index, index2;
    } outOfRange[] = {{3, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& c : outOfRange) {
        EXPECT_EQ(E_INVALIDARG, array.PutElement(&value, c.index, c.index2)) << c.index << "," << c.index2;
        EXPECT_EQ(E_INVALIDARG, array.GetElement(&out, c.index, c.index2)) << c.index << "," << c.index2;
    }
    EXPECT_EQ(E_POINTER, array.PutElement(nullptr, 0, 0));
    EXPECT_EQ(E_POINTER, array.GetElement(nullptr, 0, 0));
    for (long k = 0; k < 3; ++k) {
        ASSERT_EQ(S_OK, array.GetElement(&out, k, 0));
        EXPECT_EQ(VT_EMPTY, out.vt);  // nothing out of range changed anything
    }

    // An array of no arguments still has a second dimension of 1, but index 0 is already out of
    // range.
    CTavSafeArray empty(0, 1, VT_VARIANT);
    EXPECT_EQ(0, empty.GetCount());
    EXPECT_EQ(1, empty.GetCount2());
    EXPECT_EQ(E_INVALIDARG, empty.PutElement(&value, 0, 0));

    CTavSafeArray unusual(1, 1, VT_VARIANT);
    static_cast<SAFEARRAY*>(unusual)->fFeatures = FADF_RECORD | FADF_HAVEVARTYPE;
    EXPECT_EQ(E_FAIL, unusual.PutElement(&value, 0, 0));
    // The flags are restored before the wrapper goes out of scope, because OLE goes by them when
    // it releases the elements.
    static_cast<SAFEARRAY*>(unusual)->fFeatures = FADF_VARIANT | FADF_HAVEVARTYPE;
}

// A destination that can't be released is not overwritten: its HRESULT comes back.
TEST(ArgumentArray, GetElementIntoAVariantThatCannotBeCleared)
{
    CTavSafeArray array(1, 1, VT_VARIANT);
    // A plain VARIANT, since it has no destructor that would try to clear the invalid type.
    VARIANT odd;
    VariantInit(&odd);
    V_VT(&odd) = 0x7F;  // no such type: VariantClear refuses it
    EXPECT_EQ(DISP_E_BADVARTYPE, array.GetElement(&odd, 0, 0));
    EXPECT_EQ(0x7F, V_VT(&odd));
    // The failing path must leave no lock behind either.
    EXPECT_EQ(0u, static_cast<SAFEARRAY*>(array)->cLocks);
}

// An array of strings (a callee's replacement may be one) takes and gives the string itself.
TEST(ArgumentArray, StringElementsAndLocks)
{
    CTavSafeArray array(2, 1, VT_BSTR);
    CComBSTR text(L"two");
    // For a string array the argument is the address of the BSTR, not the BSTR itself as
    // SafeArrayPutElement takes it.
    ASSERT_EQ(S_OK, array.PutElement(&text.m_str, 1, 0));
    BSTR out = nullptr;
    ASSERT_EQ(S_OK, array.GetElement(&out, 1, 0));
    EXPECT_STREQ(L"two", out);
    EXPECT_NE(text.m_str, out);  // a copy
    // The copy belongs to the caller, who has to free it.
    SysFreeString(out);

    ASSERT_EQ(S_OK, array.Lock());
    EXPECT_EQ(1u, static_cast<SAFEARRAY*>(array)->cLocks);
    ASSERT_EQ(S_OK, array.Unlock());
    EXPECT_EQ(0u, static_cast<SAFEARRAY*>(array)->cLocks);
    // The count is already back at 0, so there is no lock left to undo.
    EXPECT_EQ(E_UNEXPECTED, array.Unlock());
}

TEST(ArgumentArray, ElementsAreCopiesInBothDirections)
{
    CTavSafeArray array(2, 1, VT_VARIANT);
    CComVariant text(L"cell text");
    ASSERT_EQ(S_OK, array.PutElement(&text, 0, 0));
    // Clearing the source first shows that the array has a string of its own.
    text.Clear();
    CComVariant out(L"old contents");
    ASSERT_EQ(S_OK, array.GetElement(&out, 0, 0));
    EXPECT_STREQ(L"cell text", out.bstrVal);

    Counted held, other;
    CComVariant object = Holding(&held);
    ASSERT_EQ(S_OK, array.PutElement(&object, 1, 0));
    // Three holders: held itself, `object` and the array's element.
    EXPECT_EQ(3, held.refs);
    CComVariant destination = Holding(&other);
    EXPECT_EQ(2, other.refs);
    ASSERT_EQ(S_OK, array.GetElement(&destination, 1, 0));
    EXPECT_EQ(1, other.refs);  // released before the copy arrived
    // `destination` is now the fourth holder, after held itself, `object` and the element.
    EXPECT_EQ(4, held.refs);
    EXPECT_EQ(0u, static_cast<SAFEARRAY*>(array)->cLocks);
}

TEST(ArgumentArray, ResizeKeepsTheFirstElementsAndReleasesTheRest)
{
    Counted objects[5];
    {
        CTavSafeArray array(5, 1, VT_VARIANT);
        for (long k = 0; k < 5; ++k) {
            CComVariant value = Holding(&objects[k]);
            array.PutElement(&value, k, 0);
        }
        // Resizing to the present size succeeds and loses no element.
        EXPECT_EQ(S_OK, array.Resize(5));
        ASSERT_EQ(S_OK, array.Resize(2));
        EXPECT_EQ(2, array.GetCount());
        // `value` ended with each pass of the loop, so 2 means the object itself plus the array's
        // element.
        EXPECT_EQ(2, objects[0].refs);
        EXPECT_EQ(2, objects[1].refs);
        for (int k = 2; k < 5; ++k)
            EXPECT_EQ(1, objects[k].refs) << k;
        // Growing again must give an empty third element, not the object released by the shrink.
        // `added` starts as a VT_I4, so VT_EMPTY can only come from GetElement.
        ASSERT_EQ(S_OK, array.Resize(3));
        CComVariant added(1L);
        ASSERT_EQ(S_OK, array.GetElement(&added, 2, 0));
        EXPECT_EQ(VT_EMPTY, added.vt);
    }
    EXPECT_EQ(1, objects[0].refs);
    EXPECT_EQ(1, objects[1].refs);
}

TEST(ArgumentArray, DestroyUnlocksALockedArrayAndLeavesNothing)
{
    Counted held;
    CTavSafeArray array(1, 1, VT_VARIANT);
    CComVariant value = Holding(&held);
    array.PutElement(&value, 0, 0);
    // SafeArrayDestroy refuses a locked array, so Destroy has to undo both locks before it can
    // free anything.
    ASSERT_EQ(S_OK, array.Lock());
    ASSERT_EQ(S_OK, array.Lock());
    CComVariant out;
    EXPECT_EQ(S_OK, array.GetElement(&out, 0, 0));  // an array already locked is not locked again
    EXPECT_EQ(2u, static_cast<SAFEARRAY*>(array)->cLocks);
    // `out` holds a reference of its own, which would otherwise be counted below: 4 holders, 3
    // after this, 2 after Destroy.
    out.Clear();
    array.Destroy();
    EXPECT_EQ(1, held.refs - 1);  // the element's reference is gone; `value` still holds one
    EXPECT_EQ(nullptr, static_cast<SAFEARRAY*>(array));
    // The counts match those of an array of no arguments; the null pointer and the E_UNEXPECTED
    // results tell the two apart.
    EXPECT_EQ(0, array.GetCount());
    EXPECT_EQ(1, array.GetCount2());
    EXPECT_EQ(E_UNEXPECTED, array.PutElement(&value, 0, 0));
    EXPECT_EQ(E_UNEXPECTED, array.GetElement(&out, 0, 0));
    EXPECT_EQ(E_POINTER, array.Resize(2));
}

TEST(ArgumentArray, ACalleeMayReplaceTheArray)
{
    Counted held;
    {
        CTavSafeArray array(2, 1, VT_VARIANT);
        // This conversion gives the address of the wrapper's own pointer, so whatever is stored
        // through it becomes the wrapper's array. Between the destroy and the new assignment the
        // pointer dangles, and the wrapper must not be used.
        SAFEARRAY** slot = array;
        SafeArrayDestroy(*slot);
        SAFEARRAYBOUND bound = {3, 0};
        *slot = SafeArrayCreate(VT_VARIANT, 1, &bound);
        LONG index = 0;
        CComVariant value = Holding(&held);
        SafeArrayPutElement(*slot, &index, &value);
        EXPECT_EQ(3, array.GetCount());
        // The replacement has one dimension only, and the missing second one counts as 1.
        EXPECT_EQ(1, array.GetCount2());
        EXPECT_EQ(3, held.refs);
        // Its elements are addressed by the argument index alone.
        CComVariant second(2L), out;
        EXPECT_EQ(S_OK, array.PutElement(&second, 1, 0));
        EXPECT_EQ(S_OK, array.GetElement(&out, 1, 0));
        EXPECT_EQ(VT_I4, out.vt);
        EXPECT_EQ(2, out.lVal);
        EXPECT_EQ(S_OK, array.GetElement(&out, 0, 0));
        EXPECT_EQ(VT_UNKNOWN, out.vt);
        out.Clear();
    }
    EXPECT_EQ(1, held.refs);  // the replacement was destroyed with the wrapper
}

} // namespace
