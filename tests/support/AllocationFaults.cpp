/*
 * Makes one chosen allocation in the test program fail, and reports afterwards what was left
 * unfreed. Install points the executable's imports of OLE Automation and C heap functions at
 * wrappers, and the replaced operator new joins the same count through CountsPoint. Inside an
 * Armed scope an allocating wrapper asks FailsHere whether this is the point to fail; otherwise it
 * calls the function kept in real and enters in the ledger what came and went. Running with failAt
 * 0 gives the number of points, after which a run for each number from 1 up covers them. State
 * sits in the globals g and ledger, which a new Session resets, so sessions must not overlap.
 */
#include "support/AllocationFaults.h"

#include "platform/ImportTable.h"
#include "support/HostFrames.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace quorlin_test {
namespace alloc {
namespace {

// The real functions, looked up in their DLLs rather than read from the patched table.
struct Real {
    decltype(&::SysAllocString) SysAllocString = nullptr;
    decltype(&::SysAllocStringLen) SysAllocStringLen = nullptr;
    decltype(&::SysAllocStringByteLen) SysAllocStringByteLen = nullptr;
    decltype(&::SysFreeString) SysFreeString = nullptr;
    decltype(&::VariantClear) VariantClear = nullptr;
    decltype(&::VariantCopy) VariantCopy = nullptr;
    decltype(&::VariantCopyInd) VariantCopyInd = nullptr;
    decltype(&::VariantChangeType) VariantChangeType = nullptr;
    decltype(&::VariantChangeTypeEx) VariantChangeTypeEx = nullptr;
    decltype(&::SafeArrayAllocDescriptor) SafeArrayAllocDescriptor = nullptr;
    decltype(&::SafeArrayAllocDescriptorEx) SafeArrayAllocDescriptorEx = nullptr;
    decltype(&::SafeArrayAllocData) SafeArrayAllocData = nullptr;
    decltype(&::SafeArrayCreate) SafeArrayCreate = nullptr;
    decltype(&::SafeArrayCreateVector) SafeArrayCreateVector = nullptr;
    decltype(&::SafeArrayCopy) SafeArrayCopy = nullptr;
    decltype(&::SafeArrayDestroy) SafeArrayDestroy = nullptr;
    decltype(&::SafeArrayDestroyData) SafeArrayDestroyData = nullptr;
    decltype(&::SafeArrayDestroyDescriptor) SafeArrayDestroyDescriptor = nullptr;
    decltype(&::SafeArrayPutElement) SafeArrayPutElement = nullptr;
    decltype(&::SafeArrayGetElement) SafeArrayGetElement = nullptr;
    decltype(&::SafeArrayPtrOfIndex) SafeArrayPtrOfIndex = nullptr;
    decltype(&::SafeArrayRedim) SafeArrayRedim = nullptr;
    decltype(&::SafeArrayUnlock) SafeArrayUnlock = nullptr;
    // The C heap functions are spelled out with __cdecl so that their types match the wrappers
    // exactly, as Wrapper demands.
    void* (__cdecl* malloc)(size_t) = nullptr;
    void* (__cdecl* calloc)(size_t, size_t) = nullptr;
    void* (__cdecl* realloc)(void*, size_t) = nullptr;
} real;

struct State {
    bool armed = false;  // counting points and noting what the server makes
    int bookkeeping = 0;  // inside the ledger's own work, which is never a point
    // Numbered from 1. Points are incremented before the comparison, so 0 matches none and gives a
    // run that merely counts.
    long failAt = 0;
    long points = 0;
    bool failed = false;
    // Kept as a bare pointer, since building a string here would itself allocate. The name passed
    // in must outlive the session, as a literal does.
    const char* failedCall = "";
    SAFEARRAY* unlocked = nullptr;
    long unlockCalls = 0;
    // Includes calls that were refused. Like elementReads it is kept whether or not a session is
    // armed, and ResetCallCounts clears it, not Session.
    long longestUnlockRun = 0;
    long elementReads = 0;
} g;

// Held around code that fills an Owned, whose vectors go through the replaced operator new and
// would otherwise shift the numbering of points. It must be declared before the Owned objects it
// covers. A counter rather than a flag, because guards can nest: clearing a variant may release an
// object whose destructor clears another variant.
class Bookkeeping {
public:
    Bookkeeping() noexcept { ++g.bookkeeping; }
    ~Bookkeeping() { --g.bookkeeping; }
    Bookkeeping(const Bookkeeping&) = delete;
    Bookkeeping& operator=(const Bookkeeping&) = delete;
};

bool Counting() noexcept
{
    return g.armed && g.bookkeeping == 0 && !InHostFrame();
}

// One allocation point: true when this is the one to fail.
bool FailsHere(const char* call) noexcept
{
    if (!Counting())
        return false;
    // Counting goes on after the failure, so exactly one point fails. With failAt 3, points 1 and
    // 2 pass, the third fails, and a fourth passes again, which lets the caller's recovery path
    // allocate.
    if (++g.points != g.failAt)
        return false;
    g.failed = true;
    g.failedCall = call;
    return true;
}

// A set of pointers without allocation of its own, so that the hooks may use it anywhere.
class PointerSet {
public:
    void Add(const void* item) noexcept
    {
        // Null and duplicates are ignored. Once the set holds kSize items, further ones are
        // dropped and Count stays there.
        if (!item || Contains(item) || count_ == kSize)
            return;
        items_[count_++] = item;
    }
    void Remove(const void* item) noexcept
    {
        for (int i = 0; i < count_; ++i)
            if (items_[i] == item) {
                // The last item fills the hole, so order is not kept. Removing B from A, B, C
                // leaves A, C with a count of 2.
                items_[i] = items_[--count_];
                return;
            }
    }
    bool Contains(const void* item) const noexcept
    {
        for (int i = 0; i < count_; ++i)
            if (items_[i] == item)
                return true;
        return false;
    }
    long Count() const noexcept { return count_; }
    void Clear() noexcept { count_ = 0; }

private:
    static const int kSize = 4096;
    // An inline array, so a set is large: keep it in static storage, as ledger does, and not on
    // the stack.
    const void* items_[kSize];
    int count_ = 0;
};

struct Ledger {
    // The data set holds the address of the array's descriptor, not of its data block, so an entry
    // can still be found after the block is gone.
    PointerSet strings, arrays, data;
    // Running totals that removal does not lower, so a test can tell "nothing left" from "nothing
    // made".
    long madeStrings = 0, madeArrays = 0;
} ledger;

// Unlike Counting, this ignores the bookkeeping counter: the wrappers record their results while
// their own Bookkeeping guard is still alive.
bool Noting() noexcept
{
    return g.armed && !InHostFrame();
}

// An adopted string is noted even from a host frame, as the host is the one handing it over, but
// still only while armed. The Contains test keeps a string seen twice from raising madeStrings
// twice.
void NoteString(const void* text, bool adopted = false) noexcept
{
    if (!text || !(adopted ? g.armed : Noting()) || ledger.strings.Contains(text))
        return;
    ledger.strings.Add(text);
    ++ledger.madeStrings;
}

void NoteArray(const SAFEARRAY* array, bool adopted = false) noexcept
{
    if (!array || !(adopted ? g.armed : Noting()) || ledger.arrays.Contains(array))
        return;
    ledger.arrays.Add(array);
    ++ledger.madeArrays;
}

// An array whose descriptor exists but whose data is not yet allocated is skipped here. Add drops
// duplicates, so noting the same array again changes nothing.
void NoteData(const SAFEARRAY* array, bool adopted = false) noexcept
{
    if (array && array->pvData && (adopted ? g.armed : Noting()))
        ledger.data.Add(array);
}

// What a variant or an array owns: strings and arrays that go when it is cleared or destroyed.
struct Owned {
    std::vector<const void*> strings;
    std::vector<const SAFEARRAY*> arrays;  // with data

    bool HasString(const void* text) const
    {
        for (const void* s : strings)
            if (s == text)
                return true;
        return false;
    }
    bool HasArray(const SAFEARRAY* array) const
    {
        for (const SAFEARRAY* a : arrays)
            if (a == array)
                return true;
        return false;
    }
};

void CollectVariant(const VARIANT* value, Owned& owned, int depth);

// The product of the bounds: 3 by 4 gives 12. No dimensions gives 0, and so does a bound of zero.
ULONG ElementCount(const SAFEARRAY* array) noexcept
{
    ULONG count = array->cDims ? 1 : 0;
    for (USHORT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    return count;
}

void CollectElements(const SAFEARRAY* array, Owned& owned, int depth)
{
    // The depth limit ends the walk through variants that hold arrays of variants. Elements are
    // read at depths 0 to 4; an array found at depth 5 is still listed itself, but its contents
    // are not.
    if (!array || !array->pvData || depth > 4)
        return;
    const ULONG count = ElementCount(array);
    const BYTE* element = static_cast<const BYTE*>(array->pvData);
    // Steps by cbElements, so it works for variants and strings alike. Arrays with neither feature
    // flag add nothing.
    for (ULONG i = 0; i < count; ++i, element += array->cbElements) {
        if (array->fFeatures & FADF_VARIANT)
            CollectVariant(reinterpret_cast<const VARIANT*>(element), owned, depth + 1);
        else if (array->fFeatures & FADF_BSTR)
            if (BSTR text = *reinterpret_cast<const BSTR*>(element))
                owned.strings.push_back(text);
    }
}

void CollectArray(const SAFEARRAY* array, Owned& owned, int depth)
{
    if (!array)
        return;
    owned.arrays.push_back(array);
    CollectElements(array, owned, depth);
}

void CollectVariant(const VARIANT* value, Owned& owned, int depth)
{
    // A by-reference variant points at storage that someone else owns, and clearing it frees
    // nothing.
    if (!value || (V_VT(value) & VT_BYREF))
        return;
    if (V_VT(value) == VT_BSTR && V_BSTR(value))
        owned.strings.push_back(V_BSTR(value));
    else if (V_VT(value) & VT_ARRAY)
        CollectArray(V_ARRAY(value), owned, depth);
}

Owned OwnedBy(const VARIANT* value)
{
    Owned owned;
    CollectVariant(value, owned, 0);
    return owned;
}

// Leaves out the array itself, for the operations that replace or free the elements but keep the
// descriptor.
Owned ElementsOf(const SAFEARRAY* array)
{
    Owned owned;
    CollectElements(array, owned, 0);
    return owned;
}

void Forget(const Owned& owned) noexcept
{
    for (const void* text : owned.strings)
        ledger.strings.Remove(text);
    for (const SAFEARRAY* array : owned.arrays) {
        ledger.arrays.Remove(array);
        ledger.data.Remove(array);
    }
}

void Note(const Owned& owned, bool adopted = false) noexcept
{
    for (const void* text : owned.strings)
        NoteString(text, adopted);
    for (const SAFEARRAY* array : owned.arrays) {
        NoteArray(array, adopted);
        NoteData(array, adopted);
    }
}

// What went between two looks at the same place was freed; what came was made.
void Settle(const Owned& before, const Owned& after) noexcept
{
    Owned gone, came;
    for (const void* text : before.strings)
        if (!after.HasString(text))
            gone.strings.push_back(text);
    for (const SAFEARRAY* array : before.arrays)
        if (!after.HasArray(array))
            gone.arrays.push_back(array);
    for (const void* text : after.strings)
        if (!before.HasString(text))
            came.strings.push_back(text);
    for (const SAFEARRAY* array : after.arrays)
        if (!before.HasArray(array))
            came.arrays.push_back(array);
    Forget(gone);
    Note(came);
}

// A copy or conversion has something to allocate when a string, array or record is copied or made.
bool IsDeep(VARTYPE vt) noexcept
{
    // Numbers are copied in place and interfaces just gain a reference, so neither counts as an
    // allocation.
    return (vt & VT_ARRAY) || (vt & VT_TYPEMASK) == VT_BSTR || (vt & VT_TYPEMASK) == VT_RECORD;
}

bool CopyAllocates(const VARIANT* source) noexcept
{
    // VariantCopy copies a by-reference variant as a pointer, without duplicating what it points
    // to.
    return source && !(V_VT(source) & VT_BYREF) && IsDeep(V_VT(source));
}

bool CopyIndAllocates(const VARIANT* source) noexcept
{
    if (!source)
        return false;
    // VariantCopyInd follows the reference, so VT_BYREF alone does not rule out an allocation. For
    // a reference to a variant the answer depends on that inner variant; for VT_BYREF with
    // VT_BSTR, the type mask leaves VT_BSTR and the answer is yes.
    if (V_VT(source) == (VT_BYREF | VT_VARIANT))
        return CopyAllocates(V_VARIANTREF(source));
    return IsDeep(V_VT(source));
}

bool ConversionAllocates(const VARIANT* source, VARTYPE type) noexcept
{
    // VT_I4 to VT_BSTR is a point because a string is made. VT_BSTR to VT_I4 is one too, through
    // the source test below, while VT_I4 to VT_R8 is not.
    if ((type & VT_TYPEMASK) == VT_BSTR || (type & VT_ARRAY))
        return true;
    return source && (V_VT(source) == (VT_BYREF | VT_VARIANT) ? CopyIndAllocates(source) : IsDeep(V_VT(source)));
}

void* ElementAt(SAFEARRAY* array, LONG* indices) noexcept
{
    void* element = nullptr;
    // Uses the real function directly. Bad indices give null, so the wrappers count no point and
    // let the real call report the error.
    if (!array || !indices || FAILED(real.SafeArrayPtrOfIndex(array, indices, &element)))
        return nullptr;
    return element;
}

bool ElementIsDeep(SAFEARRAY* array, void* element) noexcept
{
    if (!element)
        return false;
    if (array->fFeatures & FADF_VARIANT)
        return CopyAllocates(static_cast<VARIANT*>(element));
    // A null string in the element needs no copy, so reading it is not a point.
    return (array->fFeatures & FADF_BSTR) && *static_cast<BSTR*>(element);
}

bool PutAllocates(SAFEARRAY* array, void* value) noexcept
{
    if (!array || !value)
        return false;
    if (array->fFeatures & FADF_VARIANT)
        return CopyAllocates(static_cast<VARIANT*>(value));
    // For a string array the value passed to SafeArrayPutElement is the BSTR itself, not a pointer
    // to it. Null was turned away above.
    return (array->fFeatures & FADF_BSTR) != 0;
}

Owned OwnedAt(SAFEARRAY* array, void* element)
{
    Owned owned;
    if (!element)
        return owned;
    if (array->fFeatures & FADF_VARIANT)
        CollectVariant(static_cast<VARIANT*>(element), owned, 0);
    else if ((array->fFeatures & FADF_BSTR) && *static_cast<BSTR*>(element))
        owned.strings.push_back(*static_cast<BSTR*>(element));
    return owned;
}

// ---- The wrappers

BSTR WINAPI HookSysAllocString(const OLECHAR* text)
{
    // SysAllocString returns null for null text without allocating, so that call is not a point.
    // The Len and ByteLen forms allocate even for null text and are counted regardless.
    if (text && FailsHere("SysAllocString"))
        return nullptr;
    BSTR made = real.SysAllocString(text);
    NoteString(made);
    return made;
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (FailsHere("SysAllocStringLen"))
        return nullptr;
    BSTR made = real.SysAllocStringLen(text, length);
    NoteString(made);
    return made;
}

BSTR WINAPI HookSysAllocStringByteLen(LPCSTR text, UINT length)
{
    if (FailsHere("SysAllocStringByteLen"))
        return nullptr;
    BSTR made = real.SysAllocStringByteLen(text, length);
    NoteString(made);
    return made;
}

void WINAPI HookSysFreeString(BSTR text)
{
    // Removal does not depend on being armed or on the frame, so a string freed by the host, or
    // after the armed scope ends, still leaves the ledger. Null is never in the set.
    ledger.strings.Remove(text);
    real.SysFreeString(text);
}

HRESULT WINAPI HookVariantClear(VARIANTARG* value)
{
    Bookkeeping quiet;
    // What the variant owns must be collected first, as it can't be read after the clear. It is
    // forgotten only on success, since a failed clear may leave the contents in place.
    Owned before = OwnedBy(value);
    HRESULT hr = real.VariantClear(value);
    if (SUCCEEDED(hr))
        Forget(before);
    return hr;
}

// A copy that runs out of memory leaves the destination cleared.
HRESULT FailCopy(VARIANTARG* target)
{
    // Goes through the wrapper so that the old contents leave the ledger as well as being freed.
    HookVariantClear(target);
    V_VT(target) = VT_EMPTY;
    return E_OUTOFMEMORY;
}

HRESULT WINAPI HookVariantCopy(VARIANTARG* target, VARIANTARG* source)
{
    // Copying a variant onto itself allocates nothing, so it is not a point. A null target goes on
    // to the real function, which decides the result.
    if (target && target != source && CopyAllocates(source) && FailsHere("VariantCopy"))
        return FailCopy(target);
    Bookkeeping quiet;
    Owned before = OwnedBy(target);
    HRESULT hr = real.VariantCopy(target, source);
    Settle(before, OwnedBy(target));
    return hr;
}

HRESULT WINAPI HookVariantCopyInd(VARIANT* target, VARIANTARG* source)
{
    if (target && CopyIndAllocates(source) && FailsHere("VariantCopyInd"))
        return FailCopy(target);
    Bookkeeping quiet;
    Owned before = OwnedBy(target);
    HRESULT hr = real.VariantCopyInd(target, source);
    Settle(before, OwnedBy(target));
    return hr;
}

// A conversion that runs out of memory leaves the destination as it was.
HRESULT WINAPI HookVariantChangeType(VARIANTARG* target, VARIANTARG* source, USHORT flags, VARTYPE type)
{
    if (target && ConversionAllocates(source, type) && FailsHere("VariantChangeType"))
        return E_OUTOFMEMORY;
    Bookkeeping quiet;
    // Target and source may be the same variant. A string converted in place to a number is in the
    // first look and missing from the second, so it is forgotten.
    Owned before = OwnedBy(target);
    HRESULT hr = real.VariantChangeType(target, source, flags, type);
    Settle(before, OwnedBy(target));
    return hr;
}

HRESULT WINAPI HookVariantChangeTypeEx(VARIANTARG* target, VARIANTARG* source, LCID locale, USHORT flags,
                                       VARTYPE type)
{
    if (target && ConversionAllocates(source, type) && FailsHere("VariantChangeTypeEx"))
        return E_OUTOFMEMORY;
    Bookkeeping quiet;
    Owned before = OwnedBy(target);
    HRESULT hr = real.VariantChangeTypeEx(target, source, locale, flags, type);
    Settle(before, OwnedBy(target));
    return hr;
}

HRESULT WINAPI HookSafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out)
{
    if (out && FailsHere("SafeArrayAllocDescriptor")) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT hr = real.SafeArrayAllocDescriptor(dims, out);
    // Only the descriptor exists at this stage. Its data is noted by HookSafeArrayAllocData and
    // the two have separate ledger entries, as they can be freed separately.
    if (SUCCEEDED(hr) && out)
        NoteArray(*out);
    return hr;
}

HRESULT WINAPI HookSafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** out)
{
    if (out && FailsHere("SafeArrayAllocDescriptorEx")) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT hr = real.SafeArrayAllocDescriptorEx(vt, dims, out);
    if (SUCCEEDED(hr) && out)
        NoteArray(*out);
    return hr;
}

HRESULT WINAPI HookSafeArrayAllocData(SAFEARRAY* array)
{
    if (array && FailsHere("SafeArrayAllocData"))
        return E_OUTOFMEMORY;
    HRESULT hr = real.SafeArrayAllocData(array);
    if (SUCCEEDED(hr))
        NoteData(array);
    return hr;
}

SAFEARRAY* WINAPI HookSafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds)
{
    if (FailsHere("SafeArrayCreate"))
        return nullptr;
    SAFEARRAY* made = real.SafeArrayCreate(vt, dims, bounds);
    NoteArray(made);
    NoteData(made);
    return made;
}

SAFEARRAY* WINAPI HookSafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count)
{
    if (FailsHere("SafeArrayCreateVector"))
        return nullptr;
    SAFEARRAY* made = real.SafeArrayCreateVector(vt, lower, count);
    NoteArray(made);
    NoteData(made);
    return made;
}

HRESULT WINAPI HookSafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out)
{
    if (out && FailsHere("SafeArrayCopy")) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT hr = real.SafeArrayCopy(array, out);
    if (SUCCEEDED(hr) && out && *out) {
        Bookkeeping quiet;
        Owned made;
        // A deep copy makes its elements too: copying an array of three non-null strings notes one
        // array, one data block and three strings.
        CollectArray(*out, made, 0);
        Note(made);
    }
    return hr;
}

HRESULT WINAPI HookSafeArrayDestroy(SAFEARRAY* array)
{
    Bookkeeping quiet;
    Owned before;
    // Collects the array with its elements before the real call frees them, since the descriptor
    // can't be read afterwards.
    CollectArray(array, before, 0);
    HRESULT hr = real.SafeArrayDestroy(array);
    if (SUCCEEDED(hr))
        Forget(before);
    return hr;
}

HRESULT WINAPI HookSafeArrayDestroyData(SAFEARRAY* array)
{
    Bookkeeping quiet;
    Owned before = ElementsOf(array);
    HRESULT hr = real.SafeArrayDestroyData(array);
    if (SUCCEEDED(hr)) {
        Forget(before);
        // The descriptor outlives its data, so its entry stays in ledger.arrays until
        // HookSafeArrayDestroyDescriptor removes it.
        ledger.data.Remove(array);
    }
    return hr;
}

HRESULT WINAPI HookSafeArrayDestroyDescriptor(SAFEARRAY* array)
{
    HRESULT hr = real.SafeArrayDestroyDescriptor(array);
    if (SUCCEEDED(hr))
        ledger.arrays.Remove(array);
    return hr;
}

HRESULT WINAPI HookSafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
    void* element = ElementAt(array, indices);
    if (element && PutAllocates(array, value) && FailsHere("SafeArrayPutElement"))
        return E_OUTOFMEMORY;
    Bookkeeping quiet;
    // Storing into an element releases what it held before, so both looks are at the same slot:
    // the old string goes and the array's own copy comes.
    Owned before = OwnedAt(array, element);
    HRESULT hr = real.SafeArrayPutElement(array, indices, value);
    Settle(before, OwnedAt(array, element));
    return hr;
}

HRESULT WINAPI HookSafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
    // Counted before the failure test, so a read that is made to fail is included.
    if (!InHostFrame())
        ++g.elementReads;
    void* element = ElementAt(array, indices);
    if (value && ElementIsDeep(array, element) && FailsHere("SafeArrayGetElement"))
        return E_OUTOFMEMORY;
    Bookkeeping quiet;
    const bool variants = array && (array->fFeatures & FADF_VARIANT);
    // For variant arrays this reads the caller's variant before the call, so it must be
    // initialised. For string arrays the output may hold garbage beforehand and is read only after
    // success.
    Owned before = variants ? OwnedBy(static_cast<VARIANT*>(value)) : Owned();
    HRESULT hr = real.SafeArrayGetElement(array, indices, value);
    if (variants)
        Settle(before, OwnedBy(static_cast<VARIANT*>(value)));
    else if (SUCCEEDED(hr) && array && (array->fFeatures & FADF_BSTR) && value)
        NoteString(*static_cast<BSTR*>(value));
    return hr;
}

HRESULT WINAPI HookSafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound)
{
    // SafeArrayRedim changes the last dimension, which the descriptor stores at index 0. Going
    // from 5 to 8 elements is a point; going from 8 to 5 is not, but it frees the strings in the
    // dropped elements, which Settle then forgets.
    const bool grows = array && bound && array->cDims && bound->cElements > array->rgsabound[0].cElements;
    if (grows && FailsHere("SafeArrayRedim"))
        return E_OUTOFMEMORY;
    Bookkeeping quiet;
    Owned before = ElementsOf(array);
    HRESULT hr = real.SafeArrayRedim(array, bound);
    Settle(before, ElementsOf(array));
    return hr;
}

HRESULT WINAPI HookSafeArrayUnlock(SAFEARRAY* array)
{
    if (InHostFrame())
        return real.SafeArrayUnlock(array);
    // A run is a row of calls on the same array; a call on another array starts a new one. Host
    // calls return above and neither extend nor break it.
    if (array != g.unlocked) {
        g.unlocked = array;
        g.unlockCalls = 0;
    }
    if (++g.unlockCalls > g.longestUnlockRun)
        g.longestUnlockRun = g.unlockCalls;
    // Past the limit the call is refused without reaching the real function, which ends a loop
    // that unlocks until it gets an error.
    if (g.unlockCalls > kUnlockCallsRefused)
        return E_UNEXPECTED;
    return real.SafeArrayUnlock(array);
}

void* __cdecl Hookmalloc(size_t size)
{
    return FailsHere("malloc") ? nullptr : real.malloc(size);
}

void* __cdecl Hookcalloc(size_t count, size_t size)
{
    return FailsHere("calloc") ? nullptr : real.calloc(count, size);
}

void* __cdecl Hookrealloc(void* block, size_t size)
{
    // A size of zero asks realloc to free the block, so it is not a point. On the chosen failure
    // the old block is untouched and still belongs to the caller, as realloc promises.
    return size && FailsHere("realloc") ? nullptr : real.realloc(block, size);
}

struct Hook {
    const char* dll;
    const char* name;
    void* wrapper;
    // Points at the field of real that LookUpReal fills and the wrapper calls through.
    void** real;
};

// The wrapper must have the real function's type: deducing F from both makes sure of it.
template <class F>
void* Wrapper(F wrapper, F)
{
    return reinterpret_cast<void*>(wrapper);
}

// One name gives the export string, the Hook wrapper and the field of real, so the three must be
// spelled alike. The field is passed to Wrapper for its type; its value is not used.
#define QUORLIN_HOOK(dll, name) {dll, #name, Wrapper(Hook##name, real.name), reinterpret_cast<void**>(&real.name)}

const Hook kHooks[] = {
    QUORLIN_HOOK("oleaut32.dll", SysAllocString),
    QUORLIN_HOOK("oleaut32.dll", SysAllocStringLen),
    QUORLIN_HOOK("oleaut32.dll", SysAllocStringByteLen),
    QUORLIN_HOOK("oleaut32.dll", SysFreeString),
    QUORLIN_HOOK("oleaut32.dll", VariantClear),
    QUORLIN_HOOK("oleaut32.dll", VariantCopy),
    QUORLIN_HOOK("oleaut32.dll", VariantCopyInd),
    QUORLIN_HOOK("oleaut32.dll", VariantChangeType),
    QUORLIN_HOOK("oleaut32.dll", VariantChangeTypeEx),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayAllocDescriptor),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayAllocDescriptorEx),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayAllocData),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayCreate),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayCreateVector),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayCopy),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayDestroy),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayDestroyData),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayDestroyDescriptor),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayPutElement),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayGetElement),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayRedim),
    QUORLIN_HOOK("oleaut32.dll", SafeArrayUnlock),
    QUORLIN_HOOK("msvcrt.dll", malloc),
    QUORLIN_HOOK("msvcrt.dll", calloc),
    QUORLIN_HOOK("msvcrt.dll", realloc),
};

#undef QUORLIN_HOOK

std::vector<std::string> g_patched;

// The modules are not released, so the addresses stay valid for the life of the process.
// SafeArrayPtrOfIndex is looked up apart because it has no wrapper and so no entry in kHooks.
void LookUpReal()
{
    for (const Hook& hook : kHooks)
        *hook.real = reinterpret_cast<void*>(GetProcAddress(LoadLibraryA(hook.dll), hook.name));
    real.SafeArrayPtrOfIndex = reinterpret_cast<decltype(real.SafeArrayPtrOfIndex)>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("oleaut32.dll"), "SafeArrayPtrOfIndex")));
}

void Write(void** slot, void* value)
{
    DWORD old = 0;
    // Import slots may lie in read-only pages, so the page is made writable for the store and its
    // former protection is then put back.
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(*slot), old, &old);
}

void PatchImports()
{
    ForEachImport(GetModuleHandleW(nullptr), [](const char* dll, const char* name, void** slot) {
        for (const Hook& hook : kHooks) {
            // DLL names in an import table vary in case, while export names are case-sensitive.
            if (_stricmp(dll, hook.dll) != 0 || std::strcmp(name, hook.name) != 0)
                continue;
            Write(slot, hook.wrapper);
            g_patched.push_back(std::string(dll) + "!" + hook.name);
        }
        return false;
    });
}

} // namespace

void Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Must come before the patching: once a slot is changed, the next call through it lands in a
    // wrapper that needs real to be filled. The patches stay for the rest of the process, and with
    // no scope armed no point is made to fail.
    LookUpReal();
    PatchImports();
}

const std::vector<std::string>& Patched()
{
    return g_patched;
}

// The host hands the server what its out parameters carry; from then on freeing it is the server's.
void Adopt(const VARIANT* value) noexcept
{
    if (!g.armed || !value)
        return;
    Bookkeeping quiet;
    // The true argument gets these entries past the host frame test in Noting.
    Note(OwnedBy(value), true);
}

void Adopt(const SAFEARRAY* array) noexcept
{
    if (!g.armed || !array)
        return;
    Bookkeeping quiet;
    Owned owned;
    CollectArray(array, owned, 0);
    Note(owned, true);
}

// Gives the operator new replacements, which stand outside this namespace, access to the same
// numbering.
bool CountsPoint(const char* call) noexcept
{
    return FailsHere(call);
}

Session::Session(long failAt)
{
    // Clears the ledger and the count but leaves the scope unarmed, so what a test sets up before
    // Armed is neither counted nor noted.
    Install();
    ledger.strings.Clear();
    ledger.arrays.Clear();
    ledger.data.Clear();
    ledger.madeStrings = ledger.madeArrays = 0;
    g.failAt = failAt;
    g.points = 0;
    g.failed = false;
    g.failedCall = "";
    g.armed = false;
}

Session::~Session()
{
    g.armed = false;
}

// Counting runs from here to the end of the scope. The destructor switches it off outright rather
// than restoring a former value, so these scopes do not nest.
Session::Armed::Armed(Session&)
{
    g.armed = true;
}

Session::Armed::~Armed()
{
    g.armed = false;
}

long Session::Points() const
{
    return g.points;
}

bool Session::Failed() const
{
    return g.failed;
}

std::string Session::FailedCall() const
{
    // Building the string may call operator new, which would be a point of its own while armed, so
    // ask after the armed scope has ended.
    return g.failedCall;
}

// Frees are followed after disarming too, so a test can release the results it was given before it
// looks at what is left.
Outstanding Session::Left() const
{
    Outstanding left;
    left.strings = ledger.strings.Count();
    left.arrays = ledger.arrays.Count();
    left.data = ledger.data.Count();
    left.madeStrings = ledger.madeStrings;
    left.madeArrays = ledger.madeArrays;
    return left;
}

void ResetCallCounts()
{
    g.unlocked = nullptr;
    g.unlockCalls = 0;
    g.longestUnlockRun = 0;
    g.elementReads = 0;
}

long LongestUnlockRun()
{
    return g.longestUnlockRun;
}

long ElementReads()
{
    return g.elementReads;
}

} // namespace alloc
} // namespace quorlin_test

// The program's operator new, from the process heap, so that it never passes through the patched
// malloc. It fails only at an armed allocation point.
namespace {

void* HeapBlock(std::size_t size) noexcept
{
    // Operator new must return a usable pointer even for zero bytes, so at least one byte is
    // requested.
    return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}

void FreeBlock(void* block) noexcept
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

void* ThrowingNew(std::size_t size)
{
    // A chosen failure looks to the caller just like a real one. The nothrow form reports the same
    // name, so FailedCall does not tell the two apart.
    if (quorlin_test::alloc::CountsPoint("operator new"))
        throw std::bad_alloc();
    void* block = HeapBlock(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* NothrowNew(std::size_t size) noexcept
{
    return quorlin_test::alloc::CountsPoint("operator new") ? nullptr : HeapBlock(size);
}

} // namespace

// The new and delete forms below belong together: their blocks come from the process heap and must
// go back to it, so replacing one side alone would hand a block to the wrong allocator.
void* operator new(std::size_t size)
{
    return ThrowingNew(size);
}
void* operator new[](std::size_t size)
{
    return ThrowingNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NothrowNew(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NothrowNew(size);
}
void operator delete(void* block) noexcept
{
    FreeBlock(block);
}
void operator delete[](void* block) noexcept
{
    FreeBlock(block);
}
// The compiler may choose the sized forms by itself. The size is not needed, as the heap knows its
// own blocks.
void operator delete(void* block, std::size_t) noexcept
{
    FreeBlock(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    FreeBlock(block);
}
// Called when a constructor throws inside a nothrow new expression, to give back the block.
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    FreeBlock(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    FreeBlock(block);
}
