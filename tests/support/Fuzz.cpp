/*
 * Drives the server with seeded random input in four campaigns (replay calls, recorded window
 * messages, registry scripts and registration counts) and gathers what breaks a rule as text in a
 * Report. Each campaign hands a per-iteration function to Run, which gives it fresh Dice made from
 * the seed and the iteration number, and a Findings that tags each complaint with both. Replay and
 * recorder iterations build a rig, an arena of random VARIANTs and an allocation ledger, set up
 * random host failures, make their calls, then check trace lines, references and leaks. The
 * registry campaigns compare the registry with a snapshot or a small model instead. The order of
 * the random draws is part of what a seed means, so adding or moving a draw changes what an old
 * seed replays.
 */
#include "support/Fuzz.h"

#include "Quorlin.h"
#include "platform/Registrar.h"
#include "sim/Utf8.h"
#include "support/Bitness.h"
#include "support/Gadget.h"
#include "support/HostFrames.h"
#include "support/ReliabilityRig.h"
#include "support/RegistryTree.h"
#include "support/TestPaths.h"
#include "support/TraceLines.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>
#include <set>

namespace quorlin_test {
namespace fuzz {
namespace {

// The iteration under way. Findings::Start sets it before the iteration draws anything and Run
// clears it after the last one, so Current can tell where a run stood if it stops in between. The
// name is kept as a bare pointer, which works because the campaigns pass string literals.
struct Now {
    const char* fuzzer = "";
    unsigned seed = 0;
    long iteration = 0;
} g_now;

// Findings beyond this number are dropped without a note, while the iterations go on. A report
// with 40 entries may therefore stand for more.
const size_t kMostFindings = 40;

// The source of chance for one iteration. Run makes a new one for each, so an iteration's draws do
// not depend on how many draws earlier iterations made.
class Dice {
public:
    // Seed and iteration are multiplied separately, in unsigned arithmetic that may wrap, and then
    // combined, because the multiplications bind tighter than the exclusive or. Seed 0 with
    // iteration 1 starts the generator at 40503, seed 1 with iteration 0 at 2654435761.
    Dice(unsigned seed, long iteration) : rng_(seed * 2654435761u ^ static_cast<unsigned>(iteration) * 40503u) {}
    // Both bounds are included. The standard fixes mt19937's numbers but not how this distribution
    // maps them, so a seed repeats only with the same standard library.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    unsigned Bits() { return rng_(); }
    // Draws 1 to 100 and compares: Chance(25) is true for 25 of the 100 values, Chance(0) for none
    // and Chance(100) for each of them.
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    // The list must not be empty: with no items the upper bound would be -1, below the lower one,
    // which the distribution does not allow. The result refers into the list, so the list has to
    // outlive its use.
    template <class T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937 rng_;
};

// Collects complaints into the campaign's Report and stamps them with fuzzer, seed and iteration.
// Checks come in two strengths: Check states rules that hold even when memory runs out, CheckModel
// only compares answers that a failed allocation may change.
class Findings {
public:
    Findings(Report& report, const char* fuzzer, unsigned seed) : report_(report), fuzzer_(fuzzer), seed_(seed) {}
    // Must run before the iteration's first check, since Add takes the number from here and g_now
    // is published from here.
    void Start(long iteration)
    {
        iteration_ = iteration;
        g_now = {fuzzer_, seed_, iteration};
        ++report_.iterations;
    }
    // Builds entries such as "replay, seed 5, iteration 12: ...", which is what is needed to run
    // that iteration again by passing it as the first one.
    void Add(const std::string& what)
    {
        if (report_.findings.size() < kMostFindings)
            report_.findings.push_back(std::string(fuzzer_) + ", seed " + std::to_string(seed_) + ", iteration " +
                                       std::to_string(iteration_) + ": " + what);
    }
    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            Add(what);
    }
    // A check against the fuzz's model of an answer, which holds only while no allocation failed.
    void CheckModel(bool ok, const std::string& what)
    {
        if (!Allocating())
            Check(ok, what);
    }
    // Whether an allocation the iteration made to fail has failed.
    bool Allocating() const { return ledger && ledger->Failed(); }
    // Borrowed from the iteration's stack. ReplayOnce and RecorderOnce set it and put it back to
    // null before their ledger goes out of scope. While it is null CheckModel behaves like Check,
    // as it does throughout the registry campaigns.
    const alloc::Session* ledger = nullptr;

private:
    // The same Report the campaign's own code counts its calls in, which is why it is held by
    // reference.
    Report& report_;
    const char* fuzzer_;
    unsigned seed_;
    long iteration_ = 0;
};

std::string Hex(unsigned long long value)
{
    // The longest text is sixteen digits for 64 bits and the terminator, so it fits. No leading
    // zeros are written, which Bytes relies on when it prints one digit at a time.
    char text[24];
    std::snprintf(text, sizeof text, "%llX", value);
    return text;
}

// Two objects that random VARIANTs may point at. Replay and Recorder keep one pair for their whole
// run, each object starting with the one reference that is its own.
struct Gadgets {
    Gadget valued{true};
    Gadget valueless{false};
    // True when both counts are back at the objects' own reference. A count above 1 means somebody
    // still holds an object, below 1 that it was released too often.
    bool Back() const { return valued.refs == 1 && valueless.refs == 1; }
};

// ---- Random VARIANTs of every type and shape. The arena owns every string, array and referred
// value; the VARIANTs it hands out are shallow and must not be cleared.
union Cell {
    // Storage for one scalar that a by-reference VARIANT points at. It is 16 bytes whatever the
    // type, because a DECIMAL needs them and because Fingerprint reads 16 bytes behind a scalar
    // reference; the LONGLONG member gives it the alignment of the widest integers.
    LONGLONG whole[2];
    BYTE bytes[16];
};

// Texts aimed at the index rules, in particular the leading # that Normalized strips once: "#7"
// becomes "7", while "##7" becomes "#7" and goes to the conversion like that. The two long numbers
// are one below the smallest LONG and exactly the largest.
const wchar_t* const kTexts[] = {
    L"7", L"#7", L"##7", L"#", L"#-3", L"abc", L" 12 ", L"1e3", L"0x10", L"#abc", L"-2147483649", L"2147483647",
    L"\xFF13", L"true", L"#TRUE", L"7.5", L"-0", L"#  7",
};

// Makes random VARIANTs for one iteration and keeps what they point at. A VARIANT from Make is
// valid as long as the arena lives; clearing it would free memory the arena frees again, so code
// that needs its own value takes a VariantCopy.
class Arena {
public:
    Arena(Dice& dice, Gadgets& gadgets) : dice_(dice), gadgets_(gadgets) {}
    // Strings and arrays can be freed independently, because SafeArrayPutElement stored copies in
    // the arrays. Destroying the arrays also releases the objects those copies refer to, so the
    // gadgets' counts are only right again after this has run.
    ~Arena()
    {
        for (BSTR text : strings_)
            SysFreeString(text);
        for (SAFEARRAY* array : arrays_)
            SafeArrayDestroy(array);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Whether the values may hold objects, at any depth.
    bool objects = true;

    // Of 100 draws 50 give a scalar, 16 a string, 6 empty or null, 5 an object, 7 an array and 16
    // a reference. The depth is passed on to the two kinds that can nest, and they stop nesting at
    // depth 2.
    VARIANT Make(int depth = 0)
    {
        int kind = dice_.Int(1, 100);
        // Without objects the draws 73 to 77 become scalars, so the shares of the other kinds stay
        // as they are.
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

    // Null and zero-length strings are drawn apart because a BSTR may be either and both mean
    // empty. The long ones have 1000 to 3000 digits. The string stays the arena's, so callers pass
    // it on but do not free it.
    BSTR String()
    {
        const int kind = dice_.Int(1, 100);
        if (kind <= 8)
            return nullptr;
        if (kind <= 16)
            return Keep(SysAllocStringLen(L"", 0));
        if (kind <= 22)
            return Keep(SysAllocString(std::wstring(static_cast<size_t>(dice_.Int(1000, 3000)), L'9').c_str()));
        // The escape \000 ends after three octal digits, so these are the three characters 1, null
        // and 2. The length has to be given: SysAllocString would stop at the null.
        if (kind <= 28)
            return Keep(SysAllocStringLen(L"1\0002", 3));
        return Keep(SysAllocString(kTexts[dice_.Int(0, sizeof(kTexts) / sizeof(kTexts[0]) - 1)]));
    }

private:
    static VARIANT Plain(VARTYPE vt)
    {
        VARIANT value;
        VariantInit(&value);
        V_VT(&value) = vt;
        return value;
    }

    VARTYPE RandomScalarType()
    {
        static const std::vector<VARTYPE> types = {VT_I2,  VT_I4,  VT_R4,  VT_R8,  VT_CY,  VT_DATE, VT_ERROR,
                                                   VT_BOOL, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
                                                   VT_UI8, VT_INT, VT_UINT};
        return dice_.Pick(types);
    }

    // Seven draws in ten take an edge value, the others any 32-bit number. Some edges do not fit
    // the type they are written as, which is useful: 4294967295 stored as a VT_I4 reads -1, and
    // -4294967296 reads 0.
    LONGLONG Number()
    {
        static const std::vector<LONGLONG> numbers = {0, 1, -1, 7, 250, 251, 32767, -32768, INT_MAX, INT_MIN,
                                                      4294967295LL, 0x7FFFFFFFFFFFFFFFLL, -4294967296LL};
        return dice_.Chance(70) ? dice_.Pick(numbers) : static_cast<LONGLONG>(static_cast<int>(dice_.Bits()));
    }

    double Real()
    {
        // The edge values include both infinities, and one draw in ten gives a NaN, which no
        // integer index can stand for.
        static const std::vector<double> reals = {0.0, 7.0, 7.5, -0.5, 2.5, 1e10, -1e300, 3e38, HUGE_VAL, -HUGE_VAL};
        return dice_.Chance(90) ? dice_.Pick(reals) : std::nan("");
    }

    // Writes a random value of the scalar type vt at where (a VARIANT's data or a referred cell).
    void Fill(VARTYPE vt, void* where)
    {
        // Drawn before the type is looked at, also for the real and Boolean types that do not use
        // it. Moving it into the cases would shift the draws that follow and so change what
        // existing seeds do.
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

    VARIANT Scalar(VARTYPE vt)
    {
        VARIANT value = Plain(VT_EMPTY);
        if (vt == VT_DECIMAL) {
            Fill(vt, &V_DECIMAL(&value));  // the decimal covers the whole VARIANT, type word included
            V_VT(&value) = VT_DECIMAL;
            return value;
        }
        V_VT(&value) = vt;
        // The data members of a VARIANT share one address, so V_I8's place serves each scalar type
        // that Fill writes, whatever its width.
        Fill(vt, &V_I8(&value));
        return value;
    }

    VARIANT Text()
    {
        VARIANT value = Plain(VT_BSTR);
        V_BSTR(&value) = String();
        return value;
    }

    // Gives a null pointer or one of the two gadgets, without adding a reference. The counts
    // therefore move only when somebody copies or queries the value, and Gadgets::Back expects
    // them at 1 again at the end.
    VARIANT Object()
    {
        VARIANT value = Plain(dice_.Chance(50) ? VT_DISPATCH : VT_UNKNOWN);
        const int which = dice_.Int(0, 2);
        IDispatch* object = which == 0 ? nullptr : which == 1 ? static_cast<IDispatch*>(&gadgets_.valued)
                                                              : static_cast<IDispatch*>(&gadgets_.valueless);
        V_DISPATCH(&value) = object;  // an IDispatch is an IUnknown too
        return value;
    }

    // Makes a vector of 0 to 3 elements, the empty one included, and notes it for the destructor.
    // Types other than VT_VARIANT and VT_BSTR are filled from a LONG, so VT_I4 is what callers may
    // pass here. A null result is handled by the callers: Array turns it into VT_EMPTY, Reference
    // keeps a null array behind its pointer.
    SAFEARRAY* NewArray(VARTYPE vt, int depth)
    {
        SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(dice_.Int(0, 3)));
        if (!array)
            return nullptr;
        for (LONG k = 0; k < static_cast<LONG>(array->rgsabound[0].cElements); ++k) {
            if (vt == VT_VARIANT) {
                // An array at depth 0 holds elements of depth 1, which may be arrays holding
                // elements of depth 2; an array at depth 2 gets plain VT_I4 elements. This ends
                // the recursion through Make.
                VARIANT element = depth < 2 ? Make(depth + 1) : Scalar(VT_I4);
                SafeArrayPutElement(array, &k, &element);
            } else if (vt == VT_BSTR) {
                // For strings SafeArrayPutElement takes the BSTR itself, not a pointer to it as
                // for the other types. It copies the text, so the arena still owns and frees the
                // original.
                SafeArrayPutElement(array, &k, String());
            } else {
                LONG number = static_cast<LONG>(Number());
                SafeArrayPutElement(array, &k, &number);
            }
        }
        arrays_.push_back(array);
        return array;
    }

    VARIANT Array(int depth)
    {
        static const std::vector<VARTYPE> types = {VT_I4, VT_VARIANT, VT_BSTR};
        const VARTYPE vt = dice_.Pick(types);
        VARIANT value = Plain(VT_ARRAY | vt);
        V_ARRAY(&value) = NewArray(vt, depth);
        if (!V_ARRAY(&value))
            V_VT(&value) = VT_EMPTY;
        return value;
    }

    // Up to 30 refers to another VARIANT, up to 45 to a string, up to 52 to an array of VT_I4,
    // above that to a scalar. At depth 2 and beyond the first share falls through to strings,
    // which then get 45 of 100.
    VARIANT Reference(int depth)
    {
        const int kind = dice_.Int(1, 100);
        if (kind <= 30 && depth < 2) {
            // Make may itself append to referred_ while it builds a nested reference. The new
            // value is appended after that, so taking the last element's address on the next lines
            // finds the right one.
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
            // A by-reference array VARIANT holds a pointer to an array pointer, so the pointer
            // needs a place of its own. The array is still freed through arrays_; the slot owns
            // nothing.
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

    // Notes a string for the destructor and hands it back. Null, from an allocation that failed,
    // is left out.
    BSTR Keep(BSTR text)
    {
        if (text)
            strings_.push_back(text);
        return text;
    }

    Dice& dice_;
    Gadgets& gadgets_;
    std::vector<BSTR> strings_;
    std::vector<SAFEARRAY*> arrays_;
    // The four deques hold what by-reference VARIANTs point at. Appending to a deque leaves its
    // elements where they are, while a vector could move them and leave earlier VARIANTs with
    // dangling pointers.
    std::deque<VARIANT> referred_;
    std::deque<BSTR> texts_;
    std::deque<SAFEARRAY*> arraySlots_;
    std::deque<Cell> cells_;
};

// ---- What a caller's VARIANT is, down to what it refers to: the server must leave it all alone.

std::string Bytes(const void* data, size_t size)
{
    std::string text;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // Writes the high half of each byte and then the low half, so that each byte takes two digits:
    // 0x0A gives "0A", where Hex on the whole byte would give "A".
    for (size_t i = 0; i < size; ++i)
        text += Hex(bytes[i] >> 4) + Hex(bytes[i] & 15);
    return text;
}

// The address is part of the text, so a string replaced by an equal one shows as a change. The
// byte length comes from the BSTR itself, which takes in embedded nulls and whatever follows them.
std::string TextOf(BSTR text)
{
    if (!text)
        return "<null>";
    return Hex(reinterpret_cast<ULONG_PTR>(text)) + "'" + Bytes(text, SysStringByteLen(text)) + "'";
}

// Declared ahead because ArrayPrint and Fingerprint call each other for arrays of VARIANTs.
std::string Fingerprint(const VARIANT& value, int depth = 0);

// Prints address, lock count and elements, so an array left locked differs from before just like
// one with changed data. Only one-dimensional arrays have their elements listed; the arena makes
// no others.
std::string ArrayPrint(const SAFEARRAY* array)
{
    if (!array)
        return "<no array>";
    std::string text = Hex(reinterpret_cast<ULONG_PTR>(array)) + "[" + std::to_string(array->cLocks) + "]";
    const BYTE* element = static_cast<const BYTE*>(array->pvData);
    for (ULONG k = 0; element && array->cDims == 1 && k < array->rgsabound[0].cElements; ++k) {
        // Elements lie one after another, cbElements apart. A VARIANT element is printed at depth
        // 3, so a reference in it is followed once and one behind that shows its address only.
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

// Turns a VARIANT into text that changes when its type, its data or what it refers to changes.
// Comparing the text before and after a call shows whether the server touched the caller's value;
// it has to be taken from the same VARIANT both times, as addresses are part of it.
std::string Fingerprint(const VARIANT& value, int depth)
{
    std::string text = "vt" + Hex(V_VT(&value)) + ":";
    const VARTYPE base = V_VT(&value) & VT_TYPEMASK;
    if (V_VT(&value) & VT_BYREF) {
        text += Hex(reinterpret_cast<ULONG_PTR>(V_BYREF(&value))) + "->";
        // Ends chains of references: the address is printed, but nothing behind a null pointer or
        // deeper than level 3 is read.
        if (!V_BYREF(&value) || depth > 3)
            return text;
        if (V_VT(&value) & VT_ARRAY)
            return text + ArrayPrint(*V_ARRAYREF(&value));
        if (base == VT_VARIANT)
            return text + Fingerprint(*V_VARIANTREF(&value), depth + 1);
        if (base == VT_BSTR)
            return text + TextOf(*V_BSTRREF(&value));
        // Reads 16 bytes whatever the scalar's size, so a referred scalar must sit in at least
        // that much memory, as the arena's Cell does. A write past a short value shows up this way
        // too.
        return text + Bytes(V_BYREF(&value), 16);
    }
    if (V_VT(&value) & VT_ARRAY)
        return text + ArrayPrint(V_ARRAY(&value));
    if (base == VT_BSTR)
        return text + TextOf(V_BSTR(&value));
    // The whole VARIANT is printed because a DECIMAL fills it, type word included. An object
    // appears as its pointer only; changes of its reference count are left to Gadgets::Back.
    return text + Bytes(&value, sizeof(VARIANT));
}

// ---- The index normal form by the contract's four steps, on a copy, as the replay layer must
// make it: the HRESULT a row or column of this value gives.

HRESULT Normalized(const VARIANT& copied, VARIANT* normal = nullptr)
{
    // Works on a copy that is cleared on return, so the given value stays as it was. For the
    // string "#7" the copy loses its first character, becomes "7" and is converted to the VT_I4 7.
    CComVariant value;
    HRESULT hr = VariantCopy(&value, const_cast<VARIANT*>(&copied));
    // An empty value is already normal: it succeeds with normal unwritten, so a caller that
    // compares the result must pass in an empty VARIANT.
    if (FAILED(hr) || V_VT(&value) == VT_EMPTY)
        return hr;
    // Only one level of reference to a VARIANT is followed here. The referred value is first
    // copied and the copy then moved over the reference, so later steps change the copy and not
    // the caller's value.
    if (V_VT(&value) == (VT_BYREF | VT_VARIANT)) {
        CComVariant referred;
        if (FAILED(hr = VariantCopy(&referred, V_VARIANTREF(&value))) || FAILED(hr = referred.Detach(&value)))
            return hr;
    }
    if (V_VT(&value) == VT_BSTR) {
        // The length is 0 for a null string as for an empty one, and both are refused before the
        // first character is read. A lone "#" has length 1, passes this check and reaches the
        // conversion as an empty string.
        const UINT length = SysStringLen(V_BSTR(&value));
        if (length == 0)
            return E_INVALIDARG;
        if (V_BSTR(&value)[0] == L'#') {
            // The rest is copied before the old string is freed, because it is read out of that
            // string.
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
    // Each copy is tried before any value is normalised, so a column that cannot be copied decides
    // the answer even if the row could not be converted either. Null stands for an index the
    // member does not take. Callers work this out before the armed call, so that it uses up none
    // of the counted allocation points.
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

bool HeapsIntact()
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    // The returned count can be larger than the array, so the loop is bounded by both.
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            return false;
    return true;
}

// Arrange picks the member to fail from this list and Calm goes through the same list to undo it,
// so a name belongs here before it may be made to fail.
const std::vector<std::string> kGridMembers = {"Sheet", "row", "col", "SetActiveCell", "Entry", "EntryRC",
                                               "LastRow", "LastCol", "RangeToTwips", "TopRow", "LeftCol",
                                               "TwipsToRC"};

// The host and the grid misbehave at random: one host call fails, a service comes without its
// interface, or an answer of the grid is replaced by a random value.
struct Mischief {
    Dice& dice;
    Arena& arena;
    int seenProperties = 0, seenInvokes = 0;

    // Each kind of trouble is drawn on its own, so several can meet in one iteration. The chance
    // that none is drawn is 0.75 x 0.9 x 0.8 x 0.8 x 0.9 x 0.9, about 35 in 100 iterations.
    void Arrange(Rig& rig)
    {
        static const std::vector<std::string> calls = {"GetService", "BeforeReplay", "ReportReplay", "ReportError",
                                                       "GetWindow", "GetProperty", "SetProperty", "InvokeMethod",
                                                       "MouseClick", "MouseDoubleClick", "RecordOperation"};
        static const std::vector<HRESULT> codes = {E_FAIL, E_ACCESSDENIED, E_NOTIMPL, DISP_E_EXCEPTION,
                                                   E_OUTOFMEMORY, static_cast<HRESULT>(0x80040205), S_FALSE};
        if (dice.Chance(25))
            rig.host.FailCall(dice.Pick(calls), dice.Pick(codes), dice.Int(0, 4));
        if (dice.Chance(10))
            rig.shield.ServeBareAt(dice.Int(1, 8));
        if (dice.Chance(20)) {
            const int nth = dice.Int(1, 4);
            rig.shield.onGetProperty = [this, nth](LPCWSTR, VARIANT* value, HRESULT& hr) {
                // Drawn on each property read, not just on the one that is replaced, so the draws
                // after it depend on how many properties the server reads. The arena keeps
                // ownership; the server receives a copy.
                VARIANT odd = arena.Make();
                // The count goes up on each read because it stands first in the condition. The
                // grid's own answer is cleared before it is overwritten, since it would leak
                // otherwise.
                if (++seenProperties == nth && SUCCEEDED(VariantClear(value)))
                    hr = VariantCopy(value, &odd);
            };
        }
        if (dice.Chance(20)) {
            const int nth = dice.Int(1, 3);
            const LONG element = dice.Int(0, 8);
            rig.shield.onInvokeMethod = [this, nth, element](BSTR, SAFEARRAY** args, VARIANT*, HRESULT& hr) {
                LONG at[2] = {0, element};
                VARIANT odd = arena.Make();
                // A SAFEARRAY keeps its bounds in reverse order, so rgsabound[0] is the bound of
                // the last index, the one that element fills. An element past the end leaves the
                // call as it was, though the call is still counted.
                if (++seenInvokes == nth && args && *args && element < static_cast<LONG>((*args)->rgsabound[0].cElements))
                    hr = SafeArrayPutElement(*args, at, &odd);
            };
        }
        if (dice.Chance(10))
            rig.grid.FailMember(dice.Pick(kGridMembers), dice.Pick(codes));
        // Comes last on purpose of order: it assigns the same onInvokeMethod hook as the step
        // above, so when both are drawn the replaced array wins.
        if (dice.Chance(10))
            ReplaceArrays(rig);
    }
    // The service may put an array of its own making in place of the server's: of any kind,
    // shape and length, or none at all.
    void ReplaceArrays(Rig& rig)
    {
        static const std::vector<VARTYPE> types = {VT_VARIANT, VT_BSTR, VT_I4, VT_UI1};
        const VARTYPE vt = dice.Pick(types);
        const UINT dims = static_cast<UINT>(dice.Int(0, 3));
        const ULONG count = static_cast<ULONG>(dice.Int(0, 12));
        rig.shield.onInvokeMethod = [vt, dims, count](BSTR, SAFEARRAY** args, VARIANT*, HRESULT&) {
            if (!args)
                return;
            // The server's array is destroyed before its pointer is overwritten, and the new one
            // becomes the server's to free.
            SafeArrayDestroy(*args);
            // The first dims entries are used: 1 gives a single element, 2 gives 1 by count, 3
            // gives 1 by count by 2, and 0 leaves a null array. A count of 0 makes an array
            // without elements.
            SAFEARRAYBOUND bounds[3] = {{1, 0}, {count, 0}, {2, 0}};
            *args = dims ? SafeArrayCreate(vt, dims, bounds) : nullptr;
        };
    }
    // The hooks point at the Mischief, which is destroyed before the rig at the end of an
    // iteration, so they must be gone by then. Settle calls this before its checks.
    static void Calm(Rig& rig)
    {
        rig.shield.onGetProperty = nullptr;
        rig.shield.onInvokeMethod = nullptr;
        for (const std::string& member : kGridMembers)
            rig.grid.FailMember(member, S_OK);
    }
};

// In one iteration in ten one of the server's allocations fails, the way memory running out makes
// it fail: the answers may then differ from the model's, but nothing may leak, crash or be kept.
long FailingPoint(Dice& dice)
{
    // 0 makes the session count without failing. Otherwise the number is the allocation point that
    // fails, from 1 to 60; an iteration with fewer points simply has none fail, and its answers
    // are then still held to the model.
    return dice.Chance(10) ? dice.Int(1, 60) : 0;
}

// What every iteration ends with: references back, nothing leaked.
void Settle(Rig& rig, alloc::Session& ledger, Findings& findings, bool checkHeaps)
{
    Mischief::Calm(rig);
    findings.Check(rig.ReferencesLeft() == 0, "host references were kept or released too often");
    // What the arena allocated is not in this account, although it is still alive: it was made
    // outside the armed calls. Anything listed came from the server and was not freed by it or by
    // the fuzz.
    const std::string leaks = LeakText(ledger.Left());
    findings.Check(leaks.empty(), leaks);
    if (checkHeaps)
        findings.Check(HeapsIntact(), "a heap is damaged");
}

// ---- Replay members with random arguments

// ---- The replay interface's vtable as a host compiled from the contract holds it: after the seven
// slots of IUnknown and IDispatch and the twelve members, GetCellScreenPoint (declared like the
// members), then the twelve hooks, which are plain virtual member functions (thiscall).
const int kCellScreenPointSlot = 19;
// The numbers run on from 20 to 31 in the order of the vtable, so a name added, removed or moved
// here shifts those after it onto other functions.
enum HookSlot {
    kGetClickPoint = 20, kSelectWithoutClick, kPutCellText, kGetCellText, kCountRows, kCountColumns,
    kNormalizeIndex, kPrepareReplay, kClickAt, kDoubleClickAt, kRecordStep, kRecordStepById,
};

typedef HRESULT(STDMETHODCALLTYPE* CellScreenPointFn)(void*, VARIANT, VARIANT, VARIANT*, VARIANT*);
// The object pointer is spelled out as the first parameter, because the hooks are called through
// plain function pointers. On 32-bit x86 thiscall passes it in a register, unlike the stdcall
// member above, so a wrong convention here would pass wrong arguments and upset the stack.
typedef HRESULT(__thiscall* PointHookFn)(void*, VARIANT, VARIANT, POINT*);
typedef HRESULT(__thiscall* TargetHookFn)(void*, VARIANT, VARIANT);
typedef HRESULT(__thiscall* PutTextHookFn)(void*, VARIANT, VARIANT, BSTR);
typedef HRESULT(__thiscall* GetTextHookFn)(void*, VARIANT, VARIANT, BSTR*);
typedef HRESULT(__thiscall* CountHookFn)(void*, long*);
typedef HRESULT(__thiscall* NormalizeHookFn)(void*, VARIANT*);
typedef HRESULT(__thiscall* PrepareHookFn)(void*, VARIANT*, VARIANT*, BOOL);
typedef HRESULT(__thiscall* ClickHookFn)(void*, const POINT*, long);
typedef HRESULT(__thiscall* RecordHookFn)(void*, BSTR, VARIANT, VARIANT, VARIANT*, long);
typedef HRESULT(__thiscall* RecordByIdHookFn)(void*, int, VARIANT, VARIANT, VARIANT*, long);

// An object begins with the pointer to its table of functions, and the slot indexes that table.
// Nothing checks that Fn matches the function found there, so each slot constant must be paired
// with its own type.
template <class Fn>
Fn Slot(void* object, int slot)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}

// Everything a call takes besides row and column, drawn before the call so that none of it counts
// as the server's.
struct Extra {
    // The text belongs to the arena and is only lent to the call. x and y start out as copies of
    // random values and clear themselves when MemberCall returns, before the ledger is read.
    int button;
    BSTR data;
    CComVariant x, y;  // the outputs are the caller's own copies
};

// One entry of the table that MemberCall picks from. The two flags do not change what is passed,
// as each call gets both indices; they tell ArgumentFailure which of them may decide the answer.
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
    // The indices are passed by value, which copies the VARIANT but not what it points at. The
    // server thus sees the caller's own strings and arrays, and MemberCall can tell whether it
    // changed them.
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
             // Freed whatever the HRESULT says, so that a string handed out counts as taken by the
             // caller and not as leaked. Freeing null does nothing.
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
             return Slot<CellScreenPointFn>(t, kCellScreenPointSlot)(t, r, c, &e.x, &e.y);
         }},
    };
    return calls;
}

// GetCellProperty touches nothing, whatever it is given.
void CellProperty(Rig& rig, Arena& arena, Findings& findings)
{
    // The result starts as a copy of a random value rather than empty, so that any write to it
    // shows. The three checks below use Check and so hold even when an allocation fails.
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
    // Runs one table entry and holds it to three rules: no exception leaves the server, the
    // caller's arguments stay as they were, and arguments that cannot be normalised decide the
    // answer.
    const ReplayCall& call = dice.Pick(ReplayCalls());
    const VARIANT row = arena.Make(), col = arena.Make();
    const std::string rowBefore = Fingerprint(row), colBefore = Fingerprint(col);
    const HRESULT wanted = ArgumentFailure(call.row ? &row : nullptr, call.col ? &col : nullptr);
    Extra extra{Button(dice), arena.String(), CComVariant(arena.Make()), CComVariant(arena.Make())};
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    // Stays in place when an exception cuts the call short, so the checks below still have a
    // defined value to look at.
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = rig.Call([&] { return call.call(rig, replay, row, col, extra); });
    } catch (...) {
        findings.Add(std::string(call.name) + ": an exception left the server");
    }
    const std::string what = std::string(call.name) + "(" + Fingerprint(row) + ", " + Fingerprint(col) + ")";
    findings.Check(rowBefore == Fingerprint(row) && colBefore == Fingerprint(col),
                   what + ": the caller's arguments changed");
    // Works in one direction only. If the arguments are bad the answer must be exactly theirs; if
    // they are good any answer passes, because the host or the grid may have been told to fail.
    findings.CheckModel(SUCCEEDED(wanted) || hr == wanted,
                   what + " answered " + Hex(static_cast<ULONG>(hr)) + ", the arguments give " +
                       Hex(static_cast<ULONG>(wanted)));
}

// ---- The hooks, called through their slots as a host that holds the vtable may call them. Rows and
// columns come in normal form where the hook's contract says so; the normalisers take anything.

VARIANT NormalIndex(Dice& dice)
{
    // Gives an empty index in one draw of five, otherwise a VT_I4: usually a listed number,
    // sometimes any 32 bits. These are the two types a normalised index can have.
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
    // Inside braces the two calls are evaluated from left to right, so x is drawn before y. As
    // arguments in parentheses their order would be open and a seed might not repeat.
    return POINT{pick(), pick()};
}

std::string Text(HRESULT hr)
{
    return Hex(static_cast<ULONG>(hr));
}

// What a normaliser left in an index: VT_EMPTY or VT_I4 as the model has it.
bool SameNormal(const VARIANT& got, const VARIANT& want)
{
    // The number counts only for VT_I4; the data bytes of an empty VARIANT mean nothing and are
    // not compared.
    return V_VT(&got) == V_VT(&want) && (V_VT(&got) != VT_I4 || V_I4(&got) == V_I4(&want));
}

// A caller's own deep copy of a random value, for the hooks that normalise in place.
CComVariant OwnCopy(Arena& arena)
{
    CComVariant own;
    const VARIANT random = arena.Make();
    // A value that cannot be copied is replaced by an empty one, so the hooks are always given
    // something they may change and the caller may clear.
    if (FAILED(VariantCopy(&own, const_cast<VARIANT*>(&random))))
        own.Clear();
    return own;
}

// A table entry for one hook. Unlike ReplayCall it draws its own arguments and makes its own
// checks, because the hooks differ in what they take and promise.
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
        // Armed, the rig lets the iteration's session count and fail allocations during the call;
        // otherwise the body runs plainly, which is what DispatchOnce asks for.
        return armed ? rig.Call(body) : body();
    } catch (...) {
        findings.Add(std::string(name) + ": an exception left the server");
        // A failure code, so that callers treat a call ended by an exception as failed and do not
        // go on to judge its outputs.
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
             Hooked(rig, findings, "GetClickPoint", [&] { return Slot<PointHookFn>(t, kGetClickPoint)(t, row, col, &pt); });
         }},
        {"SelectWithoutClick",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             Hooked(rig, findings, "SelectWithoutClick",
                    [&] { return Slot<TargetHookFn>(t, kSelectWithoutClick)(t, row, col); });
         }},
        {"PutCellText",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             const BSTR text = arena.String();
             const std::string before = TextOf(text);
             Hooked(rig, findings, "PutCellText", [&] { return Slot<PutTextHookFn>(t, kPutCellText)(t, row, col, text); });
             findings.Check(before == TextOf(text), "PutCellText changed the caller's text");
         }},
        {"GetCellText",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const VARIANT row = NormalIndex(dice), col = NormalIndex(dice);
             BSTR text = nullptr;
             const HRESULT hr = Hooked(rig, findings, "GetCellText",
                                       [&] { return Slot<GetTextHookFn>(t, kGetCellText)(t, row, col, &text); });
             // A caller that sees a failure has no reason to free an out value, so a string handed
             // out along with one would be lost. The fuzz frees it anyway to keep this finding
             // apart from a leak.
             findings.Check(SUCCEEDED(hr) || !text, "GetCellText failed (" + Text(hr) + ") and handed out a string");
             SysFreeString(text);
         }},
        {"CountRows",
         [](Rig& rig, Dice&, Arena&, Findings& findings, T t) {
             long rows = -1;
             Hooked(rig, findings, "CountRows", [&] { return Slot<CountHookFn>(t, kCountRows)(t, &rows); });
         }},
        {"CountColumns",
         [](Rig& rig, Dice&, Arena&, Findings& findings, T t) {
             long columns = -1;
             Hooked(rig, findings, "CountColumns", [&] { return Slot<CountHookFn>(t, kCountColumns)(t, &columns); });
         }},
        {"NormalizeIndex",
         [](Rig& rig, Dice&, Arena& arena, Findings& findings, T t) {
             CComVariant index = OwnCopy(arena), want;
             const std::string what = "NormalizeIndex(" + Fingerprint(index) + ")";
             // The model's answer and the description are made before the call, since the hook
             // changes index in place. Normalized works on its own copy and leaves index ready for
             // the hook.
             const HRESULT wanted = Normalized(index, &want);
             const HRESULT hr = Hooked(rig, findings, "NormalizeIndex",
                                       [&] { return Slot<NormalizeHookFn>(t, kNormalizeIndex)(t, &index); });
             // Success is compared too, unlike in MemberCall: the full HRESULT must match, and on
             // success the type and number left behind as well.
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
                                       [&] { return Slot<PrepareHookFn>(t, kPrepareReplay)(t, &row, &col, notify); });
             // The row's failure goes before the column's. If both are bad, say a row of "abc" and
             // an empty string as column, the answer is the row's conversion error and not the
             // column's E_INVALIDARG.
             const HRESULT wanted = FAILED(rowWanted) ? rowWanted : colWanted;
             findings.CheckModel(SUCCEEDED(wanted) || hr == wanted, what + " answered " + Text(hr) + ", the values give " +
                                                                   Text(wanted));
             findings.CheckModel(FAILED(hr) || (SameNormal(row, wantRow) && SameNormal(col, wantCol)),
                            what + " left " + Fingerprint(row) + ", " + Fingerprint(col));
             // With notify false the host's log must not grow, whatever the hook answers. This is
             // a plain Check, so it holds after a failed allocation as well.
             findings.Check(notify || rig.host.log.size() == logged, what + " without the host's call called the host");
         }},
        {"ClickAt",
         [](Rig& rig, Dice& dice, Arena&, Findings& findings, T t) {
             const POINT pt = RandomScreenPoint(dice);
             const long button = dice.Chance(80) ? dice.Int(0, 2) : static_cast<long>(dice.Bits());
             const size_t clicks = rig.host.mouse.size();
             const HRESULT hr = Hooked(rig, findings, "ClickAt", [&] { return Slot<ClickHookFn>(t, kClickAt)(t, &pt, button); });
             // Judged only for S_OK: exactly one mouse entry must have been added, at the given
             // point, with the given button and as a single click. Failures and other success
             // codes pass, since the host may have been told to refuse.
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
                                       [&] { return Slot<ClickHookFn>(t, kDoubleClickAt)(t, &pt, button); });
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
             // All four inputs go into one text, the data also when the hook is given a null
             // pointer for it, so a change to any of them shows in a single comparison.
             const std::string before = Fingerprint(row) + Fingerprint(col) + Fingerprint(data) + TextOf(method);
             Hooked(rig, findings, "RecordStep", [&] {
                 return Slot<RecordHookFn>(t, kRecordStep)(t, method, row, col, withData ? &data : nullptr, flags);
             });
             findings.Check(before == Fingerprint(row) + Fingerprint(col) + Fingerprint(data) + TextOf(method),
                            "RecordStep changed the caller's arguments");
         }},
        {"RecordStepById",
         [](Rig& rig, Dice& dice, Arena& arena, Findings& findings, T t) {
             // Mostly -1 to 9, which covers the ids 1 to 7 that have a name and a few on either
             // side; the remaining draws are any number.
             const int id = dice.Chance(80) ? dice.Int(-1, 9) : static_cast<int>(dice.Bits());
             const VARIANT row = arena.Make(), col = arena.Make();
             VARIANT data = arena.Make();
             const bool withData = dice.Chance(40);
             const long flags = dice.Int(0, 5);
             const std::string before = Fingerprint(row) + Fingerprint(col) + Fingerprint(data);
             const size_t recorded = rig.host.recorded.size();
             const HRESULT hr = Hooked(rig, findings, "RecordStepById", [&] {
                 return Slot<RecordByIdHookFn>(t, kRecordStepById)(t, id, row, col, withData ? &data : nullptr, flags);
             });
             findings.Check(before == Fingerprint(row) + Fingerprint(col) + Fingerprint(data),
                            "RecordStepById changed the caller's arguments");
             const bool named = id >= 1 && id <= 7;
             // Judged only when the call answered S_OK and added exactly one step. An id from 1 to
             // 7 must then come with a method name and any other with a null one: for 8, named is
             // false and nullMethod has to be true.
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
    // A quarter of the draws look up a name, a quarter ask for type information, and the other
    // half go on to Invoke below.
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
        // IDispatch has type information at index 0 only, so index 1 is the request that has to be
        // refused. The pointer starts as null and is released only if something came back.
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
    // Switched off just while the arguments are made and back on afterwards, because the later
    // calls of the iteration share this arena.
    arena.objects = false;
    for (UINT k = 0; k < count; ++k)
        args[k] = arena.Make();
    arena.objects = true;
    DISPID named = DISPID_PROPERTYPUT;
    // A property put must carry its new value as an argument named DISPID_PROPERTYPUT, so one
    // named argument is declared for it, but only if there is an argument at all. The other kinds
    // of call name none.
    DISPPARAMS params = {count ? args : nullptr, how == DISPATCH_PROPERTYPUT ? &named : nullptr, count,
                         how == DISPATCH_PROPERTYPUT && count ? 1u : 0u};
    CComVariant result;
    EXCEPINFO exception = {};
    UINT wrong = 0;
    EXCEPINFO* filled = dice.Chance(50) ? &exception : nullptr;
    Hooked(rig, findings, "Invoke", [&] {
        return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, how, &params, &result, filled, &wrong);
    }, false);
    // Strings in an EXCEPINFO belong to the caller. The structure was zeroed, so when it was not
    // passed or not filled these calls free null, which does nothing.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

void HookOnce(Rig& rig, Dice& dice, Arena& arena, Findings& findings)
{
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    dice.Pick(HookCalls()).call(rig, dice, arena, findings, replay);
}

// Every member access that reached the service wrote one line, and every line has its form.
void CheckTrace(const Rig& rig, TraceCheck& trace, long linesBefore, Findings& findings)
{
    long accesses = 0;
    // rfind with position 0 tests whether the line begins with the name. Only lines for member
    // accesses count; other host calls in the log write no trace line.
    for (const std::string& line : rig.host.log)
        accesses += line.rfind("GetProperty(", 0) == 0 || line.rfind("SetProperty(", 0) == 0 ||
                    line.rfind("InvokeMethod(", 0) == 0 || line.rfind("InvokeObjectMethod(", 0) == 0;
    // The trace goes on from one iteration to the next while the host's log belongs to this rig,
    // so the lines seen before the calls are taken off.
    const long lines = trace.lines - linesBefore;
    findings.CheckModel(lines == accesses, std::to_string(accesses) + " member accesses wrote " + std::to_string(lines) +
                                          " trace lines");
    for (const std::string& fault : trace.faults)
        findings.Add("trace line " + fault);
    // Emptied so that the next iteration does not report the same faults under its own number.
    trace.faults.clear();
}

// A few calls on one server object: members, GetCellScreenPoint, hooks and IDispatch at random.
const int kMostCallsPerIteration = 8;

// Makes one to eight calls on the same server object, so that state left by one call, or by a
// failure in it, meets the next. The order at the end matters: the trace check still needs
// findings.ledger, which must then be cleared before the ledger goes.
void ReplayOnce(Dice& dice, Findings& findings, Gadgets& gadgets, TraceCheck& trace, Report& report, long iteration)
{
    Rig rig;
    Arena arena(dice, gadgets);
    alloc::Session ledger(FailingPoint(dice));
    findings.ledger = &ledger;
    if (dice.Chance(15)) {
        // The setting gets its own deep copy, so the host does not depend on the arena's strings.
        rig.host.SetSetting(CComVariant(arena.Make()));
        HRESULT hr = rig.Server().SetHost(rig.shield.Host());
        findings.Check(hr == S_OK, "SetHost answered " + Hex(static_cast<ULONG>(hr)));
        // Drops what handing over the host has logged, so that CheckTrace compares only the calls
        // below. The trace line count is read after this for the same reason.
        rig.ClearLogs();
    }
    Mischief mischief{dice, arena};
    mischief.Arrange(rig);
    const long linesBefore = trace.lines;
    // From here on rig.Call arms this session. It is taken away again after the last call, so the
    // checks' own work is not counted as the server's.
    rig.session = &ledger;
    for (int calls = dice.Int(1, kMostCallsPerIteration); calls > 0; --calls) {
        ++report.calls;
        // Of 100 draws 4 go to GetCellProperty, 8 to IDispatch, 28 to a hook and 60 to a member.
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
    CheckTrace(rig, trace, linesBefore, findings);
    findings.ledger = nullptr;
    Settle(rig, ledger, findings, iteration % 25 == 0);
}

// ---- Message sequences

const std::vector<UINT> kMessages = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_KILLFOCUS, WM_KEYDOWN,
                                     WM_KEYUP,       WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_CHAR};

// The only method names a recorded step may carry; Malformed reports any other before it looks at
// the arguments.
const std::set<std::string> kStepNames = {"SelectCell",   "ActivateCell",   "SelectRow", "ActivateRow",
                                          "SelectColumn", "ActivateColumn", "SetCellData", "Click"};

// A recorded step as the contract shapes it: a known name, VT_I4 arguments (a SetCellData ends with
// its text), the argument count of its kind, and the flags of its kind.
std::string Malformed(const RecordedStep& step)
{
    // Narrowed character by character, which is enough to compare with the ASCII names above.
    std::string name(step.method.begin(), step.method.end());
    if (!kStepNames.count(name))
        return "unknown step " + name;
    if (step.argsType != VT_ARRAY || step.dims != 2)
        return name + " arguments of type " + Hex(step.argsType);
    const bool single = name == "SelectRow" || name == "ActivateRow" || name == "SelectColumn" || name == "ActivateColumn";
    // Row and column steps take one index, SetCellData takes row, column and text, and the
    // remaining three, SelectCell, ActivateCell and Click, take row and column.
    const size_t count = single ? 1 : name == "SetCellData" ? 3 : 2;
    if (step.args.size() != count)
        return name + " with " + std::to_string(step.args.size()) + " arguments";
    for (size_t k = 0; k < count; ++k) {
        const VARTYPE want = name == "SetCellData" && k == 2 ? VT_BSTR : VT_I4;
        if (V_VT(&step.args[k]) != want)
            return name + " argument " + std::to_string(k) + " of type " + Hex(V_VT(&step.args[k]));
    }
    const bool doubled = name.rfind("Activate", 0) == 0;
    // SelectCell is the one step with two allowed flags, as a cell can be reached by keyboard or
    // by mouse. The last branch is left for SelectRow and SelectColumn, which must come from a
    // click.
    const std::set<long> flags = name == "SetCellData" ? std::set<long>{TAV_REC_FLAGS_KEYBOARD}
                                 : name == "Click"      ? std::set<long>{TAV_REC_FLAGS_CLICK}
                                 : doubled              ? std::set<long>{TAV_REC_FLAGS_DOUBLE_CLICK}
                                 : name == "SelectCell" ? std::set<long>{TAV_REC_FLAGS_KEYBOARD, TAV_REC_FLAGS_CLICK}
                                                        : std::set<long>{TAV_REC_FLAGS_CLICK};
    if (!flags.count(step.value))
        return name + " with flags " + std::to_string(step.value);
    return std::string();
}

// Three draws in eight give the grid, two its editor, and one each null, the desktop and a made-up
// handle. The made-up one has its lowest bit set so that it cannot be null, which has a rule of
// its own in CheckMessage.
HWND RandomWindow(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 7)) {
    case 0: return nullptr;
    case 1: return GetDesktopWindow();
    case 2: return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(dice.Bits() | 1));
    case 3: case 4: return rig.grid.Editor();
    default: return rig.grid.Window();
    }
}

// Half the draws hit a cell of the grid. The others give any 32 bits, the point (-1, -1), or one
// of two values that matter for key messages: bit 30 says that the key was already down, so it
// marks an automatic repeat.
LPARAM RandomPoint(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 5)) {
    case 0: return static_cast<LPARAM>(dice.Bits());
    case 1: return MAKELPARAM(0xFFFF, 0xFFFF);
    case 2: return dice.Chance(50) ? 0 : (1 << 30);
    default: return rig.CellPoint(dice.Int(1, 10), dice.Int(1, 6));
    }
}

// Changes the grid behind the recorder's back in half of its calls: cases 3 to 5 do nothing. This
// runs outside the armed call, so none of its work counts as the server's.
void MoveGridAtRandom(Rig& rig, Dice& dice)
{
    switch (dice.Int(0, 5)) {
    case 0: rig.grid.SetActive(dice.Int(1, 12), dice.Int(1, 8)); break;
    case 1: rig.grid.SwitchSheet(dice.Int(1, 3)); break;
    case 2: rig.grid.ScrollTo(dice.Int(1, 3), dice.Int(1, 3)); break;
    default: break;
    }
}

// Holds one ProcessMessage answer to rules that do not depend on the grid's state. For the grid's
// own windows these are a known status and well-formed steps; null and foreign windows have a
// fixed answer. All are plain checks, so they apply after a failed allocation too.
void CheckMessage(Rig& rig, HWND window, UINT message, HRESULT hr, tagTavRecordMsgStatus status, size_t recordedBefore,
                  Findings& findings)
{
    const std::string what = "message " + Hex(message) + " to " + Hex(reinterpret_cast<ULONG_PTR>(window));
    findings.Check(status == TAV_REC_MSG_HANDLED || status == TAV_REC_MSG_DEFAULT || status == TAV_REC_MSG_CONTINUE,
                   what + ": status " + std::to_string(status));
    if (!window)
        findings.Check(hr == E_FAIL && status == TAV_REC_MSG_HANDLED, what + ": a null window answered " +
                                                                          Hex(static_cast<ULONG>(hr)));
    // The grid, its editor and the grid's child windows may answer in several ways. Any other
    // window must get S_OK and the continue status, with nothing recorded.
    const bool grids = window == rig.grid.Window() || window == rig.grid.Editor();
    if (window && !grids && !IsChild(rig.grid.Window(), window))
        findings.Check(hr == S_OK && status == TAV_REC_MSG_CONTINUE && rig.host.recorded.size() == recordedBefore,
                       what + ": another window's message was not passed on");
    // Looks only at the steps this message added; earlier ones were checked after their own
    // message.
    for (size_t k = recordedBefore; k < rig.host.recorded.size(); ++k) {
        const std::string wrong = Malformed(rig.host.recorded[k]);
        findings.Check(wrong.empty(), what + ": " + wrong);
    }
}

// Sends 1 to 20 messages to one recorder and moves the grid between some of them, so that its idea
// of the selection can go stale. Each message is checked right after it was handled, the trace and
// the ledger once at the end.
void RecorderOnce(Dice& dice, Findings& findings, Gadgets& gadgets, TraceCheck& trace, Report& report,
                  long iteration)
{
    Rig rig;
    Arena arena(dice, gadgets);
    alloc::Session ledger(FailingPoint(dice));
    findings.ledger = &ledger;
    Mischief mischief{dice, arena};
    mischief.Arrange(rig);
    CComPtr<ITavCustomRecord> recorder = rig.Recorder();
    const long linesBefore = trace.lines;
    const int messages = dice.Int(1, 20);
    for (int m = 0; m < messages; ++m) {
        ++report.calls;
        if (dice.Chance(30))
            MoveGridAtRandom(rig, dice);
        const HWND window = RandomWindow(rig, dice);
        const UINT message = dice.Chance(90) ? dice.Pick(kMessages) : dice.Bits();
        const WPARAM wParam = dice.Bits();
        const LPARAM lParam = RandomPoint(rig, dice);
        const size_t recordedBefore = rig.host.recorded.size();
        // A value outside the three known ones, so a status that the server forgot to set is
        // caught by CheckMessage.
        tagTavRecordMsgStatus status = static_cast<tagTavRecordMsgStatus>(-1);
        HRESULT hr = E_UNEXPECTED;
        rig.session = &ledger;
        try {
            hr = rig.Call([&] {
                // The interface takes the window as a LONG. Window handles have only 32
                // significant bits on 64-bit Windows as well, so a real handle survives the cast.
                return recorder->ProcessMessage(static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)), message,
                                                wParam, lParam, &status);
            });
        } catch (...) {
            findings.Add("ProcessMessage: an exception left the server");
        }
        rig.session = nullptr;
        CheckMessage(rig, window, message, hr, status, recordedBefore, findings);
    }
    // Let go before Settle, which expects no host reference to be left and would otherwise see
    // those the recorder still holds.
    recorder.Release();
    CheckTrace(rig, trace, linesBefore, findings);
    findings.ledger = nullptr;
    Settle(rig, ledger, findings, iteration % 25 == 0);
}

// ---- Registry scripts

const wchar_t kFuzzKey[] = L"Software\\QuorlinFuzz";

// Lists the direct subkeys in the order the registry gives them. A key that cannot be opened gives
// an empty list, the same as one without subkeys.
std::vector<std::wstring> KeyNames(HKEY root, const wchar_t* path)
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call replaces the length with that of the name found, so it is set to the full
        // buffer again each time. 256 characters hold the longest key name, 255, and its
        // terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// Everything the fuzz may not touch: the other keys beside and above its own.
std::vector<std::wstring> Outside()
{
    std::vector<std::wstring> names = KeyNames(HKEY_CURRENT_USER, L"");
    // The fuzz's own key is left out, whatever its case, because key names ignore case and a
    // script may create it anew. Only names on these two levels are compared, not values or deeper
    // keys.
    for (const std::wstring& name : KeyNames(HKEY_CURRENT_USER, L"Software"))
        if (CompareStringOrdinal(name.c_str(), -1, L"QuorlinFuzz", -1, TRUE) != CSTR_EQUAL)
            names.push_back(L"Software\\" + name);
    return names;
}

// Writes random registrar scripts as a list of tokens: a well-formed body, in four of ten cases
// damaged by Mutate, then balanced and wrapped in the fixed outer keys.
class ScriptMaker {
public:
    explicit ScriptMaker(Dice& dice) : dice_(dice) {}

    // The fuzz's own key always stands outermost; nothing in the body can close it, so whatever
    // the registrar applies lands under it.
    std::wstring Script()
    {
        std::vector<std::wstring> tokens;
        Body(tokens, 0);
        if (dice_.Chance(40))
            Mutate(tokens);
        // Has to follow Mutate, which can add a closing brace or remove the opening one it
        // belonged to. Surplus opening braces stay, so a script may also end with a key still
        // open.
        Balance(tokens);
        std::wstring script = L"HKCU {\r\n NoRemove Software {\r\n  NoRemove QuorlinFuzz {";
        for (const std::wstring& token : tokens)
            script += Space() + token;
        if (dice_.Chance(3))
            script += L" '";  // a quote that never ends: the rest is unreadable
        return script + L"\r\n  }\r\n }\r\n}\r\n";
    }

private:
    std::wstring Space()
    {
        static const std::vector<std::wstring> spaces = {L" ", L"\r\n", L"\t", L"\r\n\t\t"};
        return dice_.Pick(spaces);
    }

    std::wstring Name()
    {
        static const std::vector<std::wstring> names = {
            L"a", L"b", L"Key1", L"{4A8D8E4D-F3FA-4993-8E7D-947940F57F85}", L"x.y", L"val2", L"'with space'",
            L"'it''s'", L"'NoRemove'", L"'val'", L"'%R%'", L"'%%'", L"'%UNKNOWN%'", L"''", L"'a\\b'", L"'\\lead'",
            L"%R%", L"'trail\\'", L"'a\\\\b'", L"Delete2",
        };
        // Lengths from 250 to 300 lie on both sides of the registry's limit of 255 characters for
        // a key name.
        if (dice_.Chance(5))
            return L"'" + std::wstring(static_cast<size_t>(dice_.Int(250, 300)), L'n') + L"'";
        return dice_.Pick(names);
    }

    std::wstring Value()
    {
        // Valid values stand next to broken ones: 0xFFFFFFFF is the largest that fits a DWORD,
        // 0x100000000 and 4294967296 are both one more, and ABC has an odd number of hex digits.
        static const std::vector<std::wstring> values = {
            L"s 'text'", L"s '%R%'", L"s ''", L"s 'it''s'", L"d 7", L"d 0xFFFFFFFF", L"d 0x100000000", L"d -1",
            L"d 0x", L"d 4294967296", L"b 0A0B", L"b ABC", L"b ''", L"x 'y'", L"S 'upper'", L"d '12'", L"s %R%",
        };
        return dice_.Pick(values);
    }

    // Adds up to four entries at the top and three below. One in five is a named value, the rest
    // are keys, with an optional flag, value and nested body.
    void Body(std::vector<std::wstring>& tokens, int depth)
    {
        static const std::vector<std::wstring> flags = {L"NoRemove", L"ForceRemove", L"Delete", L"noremove",
                                                        L"FORCEREMOVE"};
        const int entries = dice_.Int(0, depth == 0 ? 4 : 3);
        for (int e = 0; e < entries; ++e) {
            if (dice_.Chance(20)) {
                tokens.insert(tokens.end(), {L"val", Name(), L"=", Value()});
                continue;
            }
            if (dice_.Chance(35))
                tokens.push_back(dice_.Pick(flags));
            tokens.push_back(Name());
            if (dice_.Chance(40))
                tokens.insert(tokens.end(), {L"=", Value()});
            // Bounds the recursion: a body at depth 4 opens no further one.
            if (depth < 4 && dice_.Chance(50)) {
                tokens.push_back(L"{");
                Body(tokens, depth + 1);
                tokens.push_back(L"}");
            }
        }
    }

    // Makes one to three edits: drop a token, double one, swap two neighbours or insert a stray
    // one. The result may still be a valid script, so the checks do not expect a refusal.
    void Mutate(std::vector<std::wstring>& tokens)
    {
        static const std::vector<std::wstring> inserts = {L"{", L"}", L"=", L"val", L"NoRemove", L"ForceRemove",
                                                          L"Delete", L"s", L"d", L"'x'", L"word", L"%R%", L"%"};
        for (int m = dice_.Int(1, 3); m > 0; --m) {
            // With no tokens left the position is 0, where inserting is still allowed; the other
            // three edits guard themselves.
            const size_t at = tokens.empty() ? 0 : static_cast<size_t>(dice_.Int(0, static_cast<int>(tokens.size()) - 1));
            switch (dice_.Int(0, 3)) {
            case 0: if (!tokens.empty()) tokens.erase(tokens.begin() + at); break;
            case 1: if (!tokens.empty()) tokens.insert(tokens.begin() + at, tokens[at]); break;
            case 2: if (at + 1 < tokens.size()) std::swap(tokens[at], tokens[at + 1]); break;
            default: tokens.insert(tokens.begin() + at, dice_.Pick(inserts)); break;
            }
        }
    }

    // A closing brace the body did not open would close the fuzz's own key: it goes.
    static void Balance(std::vector<std::wstring>& tokens)
    {
        int open = 0;
        for (auto token = tokens.begin(); token != tokens.end();) {
            if (*token == L"{")
                ++open;
            // The count is compared before it is lowered. For the tokens } a { } } the first brace
            // finds 0 and goes, the second finds 1 and stays, and the third finds 0 and goes. A
            // removed brace has pushed the count to -1, so it is put back to 0, and erase already
            // gives the next token.
            if (*token == L"}" && open-- == 0) {
                open = 0;
                token = tokens.erase(token);
                continue;
            }
            ++token;
        }
    }

    Dice& dice_;
};

void ScriptOnce(Dice& dice, Findings& findings, const std::vector<std::wstring>& outside, long iteration)
{
    // Between these resets the scripts work on what earlier ones left. To repeat a finding, start
    // from the last multiple of 40: for iteration 93 that means running 80 to 93.
    if (iteration % 40 == 0)
        DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    static const std::vector<std::wstring> items = {L"plain", L"}", L"{", L"'", L"C:\\dir\\file.dll", L"", L"%",
                                                    L"a b", L"..\\up"};
    ScriptMaker maker(dice);
    const std::wstring script = maker.Script();
    const bool registering = dice.Chance(70);
    const std::string before = RegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    HRESULT hr = E_UNEXPECTED;
    {
        CRegObject registrar;
        // In the other fifth of the cases %R% has no replacement. Some replacements are braces, a
        // quote or a percent sign, so that their text meets the script's own syntax.
        if (dice.Chance(80))
            registrar.AddReplacement(L"R", dice.Pick(items).c_str());
        hr = registering ? registrar.StringRegister(script.c_str()) : registrar.StringUnregister(script.c_str());
    }
    const std::string what = std::string(registering ? "register " : "unregister ") + Escaped(script);
    // A refused script must have changed nothing, even if the fault comes after entries that were
    // fine. This applies to unregistering as well as registering.
    if (FAILED(hr))
        findings.Check(before == RegistryTree(HKEY_CURRENT_USER, kFuzzKey),
                       "refused (" + Hex(static_cast<ULONG>(hr)) + ") but changed the registry: " + what);
    findings.Check(outside == Outside(), "wrote outside its key: " + what);
}

// ---- Registration counts through the exports

typedef HRESULT(STDAPICALLTYPE* RegistrationFn)();

const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_Quorlin);
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QUORLINLib);
// Index 0 is the class and index 1 the type library. CountsOnce relies on this order when it works
// out the answer and names the count in its findings.
const std::wstring kCountKeys[] = {kClassKey + L"\\InprocServer32", kLibraryKey + L"\\1.0\\0\\" + kTypeLibPlatform};
// Registering the type library also writes the marshalling keys of its two dual interfaces.
const std::wstring kOwnKeys[] = {kClassKey, L"Corvane.FormulaGridSupport.1", L"Corvane.FormulaGridSupport",
                                 kLibraryKey, L"Interface\\" + GuidText(IID_ITavCustTableReplay),
                                 L"Interface\\" + GuidText(IID_ITavCustomReplay)};

// A registry value as it stands, with its type and raw bytes, so that counts stored in the wrong
// type or length can be written and compared too.
struct Stored {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const Stored& other) const
    {
        // Two absent values are equal whatever their other fields hold.
        return present == other.present && (!present || (type == other.type && data == other.data));
    }
};

std::string Text(const Stored& value)
{
    if (!value.present)
        return "absent";
    return "type " + std::to_string(value.type) + " " + Bytes(value.data.data(), value.data.size());
}

// A missing key and a missing value both read as absent. After an unregistration that is the
// wanted result, as the key may have gone with its count.
Stored ReadCount(const std::wstring& path)
{
    Stored value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    // The first query fetches type and size, the second the data, so a value of any type and
    // length comes back unchanged.
    if (RegQueryValueExW(key, L"RefCount", nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.present = true;
        value.data.resize(size);
        RegQueryValueExW(key, L"RefCount", nullptr, &value.type, value.data.data(), &size);
    }
    RegCloseKey(key);
    return value;
}

void WriteCount(const std::wstring& path, const Stored& value)
{
    HKEY key = nullptr;
    // Opens the key but does not create it, so nothing is written if it is missing. CountsOnce
    // registers first for that reason.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (value.present)
        RegSetValueExW(key, L"RefCount", 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    else
        RegDeleteValueW(key, L"RefCount");
    RegCloseKey(key);
}

Stored Dword(DWORD count)
{
    Stored value;
    value.present = true;
    value.type = REG_DWORD;
    // Takes the four bytes as they lie in memory, which is how the registry stores a REG_DWORD: 7
    // becomes 07 00 00 00.
    value.data.assign(reinterpret_cast<const BYTE*>(&count), reinterpret_cast<const BYTE*>(&count + 1));
    return value;
}

// Of seven draws one gives no value and two a proper count; the rest give a string, a REG_DWORD of
// random length, binary data or another numeric type.
Stored RandomCount(Dice& dice)
{
    static const std::vector<DWORD> counts = {0, 1, 2, 3, 7, 0xFFFFFFFE, 0xFFFFFFFF};
    Stored value;
    value.present = true;
    switch (dice.Int(0, 6)) {
    case 0: return Stored();
    case 1: case 2: return Dword(dice.Chance(80) ? dice.Pick(counts) : dice.Bits());
    // The text "7" with its terminator is four bytes in UTF-16, as long as a DWORD, so only the
    // type tells that it is no count.
    case 3: value.type = REG_SZ; value.data = {'7', 0, 0, 0}; return value;
    case 4: value.type = REG_DWORD; break;  // a REG_DWORD of the wrong length
    case 5: value.type = REG_BINARY; break;
    default: value.type = dice.Chance(50) ? REG_QWORD : REG_DWORD_BIG_ENDIAN; break;
    }
    const int size = dice.Int(0, 8);
    // Small bytes keep short values readable as low counts: a REG_DWORD of the two bytes 02 00
    // counts as 2, one of five bytes or more as 0.
    for (int i = 0; i < size; ++i)
        value.data.push_back(static_cast<BYTE>(dice.Int(0, 3)));
    return value;
}

// The count a stored value stands for: a REG_DWORD of four bytes or fewer read into a zeroed
// four-byte buffer; anything else is 0.
DWORD CountOf(const Stored& value)
{
    // Bytes that are missing stay zero: the two bytes 02 01 give 0x0102, which is 258.
    DWORD count = 0;
    if (value.present && value.type == REG_DWORD && value.data.size() <= 4)
        std::copy(value.data.begin(), value.data.end(), reinterpret_cast<BYTE*>(&count));
    return count;
}

// The count table: registering stores count + 1; unregistering stores count - 1 from 2 up, deletes
// a 1, and leaves anything that counts 0 as it was. When a count ends at 0 on unregistration, what
// it guards goes, its key and value with it.
Stored After(const Stored& before, bool registering)
{
    const DWORD count = CountOf(before);
    // The addition wraps, so a stored 0xFFFFFFFF is expected to become 0 on registering. Unusable
    // values count as 0 and are expected to become a proper 1.
    if (registering)
        return Dword(count + 1);
    if (count >= 2)
        return Dword(count - 1);
    return Stored();
}

struct Exports {
    // Members are initialised in the order they are declared, and Export reads module, so this one
    // must stay first. If the library does not load, both functions are null and
    // RegistrationCounts reports that instead of calling them.
    HMODULE module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
    RegistrationFn registerServer = Export("DllRegisterServer");
    RegistrationFn unregisterServer = Export("DllUnregisterServer");

    ~Exports()
    {
        if (module)
            FreeLibrary(module);
    }
    RegistrationFn Export(const char* name) const
    {
        return module ? reinterpret_cast<RegistrationFn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    }
};

// Removes the whole trees, so a registration of the server that was there before the run goes as
// well. Results are ignored because some of the keys are often missing.
void CleanRegistration()
{
    for (const std::wstring& key : kOwnKeys)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

// Registers once to have the keys, puts random counts in place, then registers or unregisters once
// more and compares the answer and both counts with After.
void CountsOnce(Exports& exports, Dice& dice, Findings& findings)
{
    CleanRegistration();
    if (exports.registerServer() != S_OK) {
        findings.Add("the first registration failed");
        // Leaves without cleaning up; the next iteration does that at its start, and
        // RegistrationCounts at its end.
        return;
    }
    Stored before[2];
    for (int k = 0; k < 2; ++k) {
        before[k] = RandomCount(dice);
        WriteCount(kCountKeys[k], before[k]);
    }
    const bool registering = dice.Chance(50);
    const HRESULT hr = registering ? exports.registerServer() : exports.unregisterServer();
    // Only the library's count decides the answer to unregistering. A count of 3 leaves 2, which
    // gives S_FALSE; a count of 1 leaves nothing, which gives S_OK. The class count changes on its
    // own and does not enter.
    const DWORD libraryLeft = CountOf(After(before[1], false));
    const HRESULT wanted = registering ? S_OK : libraryLeft > 0 ? S_FALSE : S_OK;
    const std::string what = std::string(registering ? "register" : "unregister") + " with class count " +
                             Text(before[0]) + " and library count " + Text(before[1]);
    findings.Check(hr == wanted, what + " answered " + Hex(static_cast<ULONG>(hr)));
    for (int k = 0; k < 2; ++k) {
        const Stored got = ReadCount(kCountKeys[k]);
        const Stored want = After(before[k], registering);
        findings.Check(got == want, what + ": " + (k ? "library" : "class") + " count " + Text(got) + ", wanted " +
                                        Text(want));
    }
    CleanRegistration();
}

// Writes into the caller's Report, so that once can add to the same one, and returns a copy of it
// at the end. A single iteration is repeated by passing its number as first and 1 as the count.
template <class Once>
Report Run(Report& report, const char* fuzzer, unsigned seed, long first, long iterations, Once&& once)
{
    Findings findings(report, fuzzer, seed);
    const DWORD start = GetTickCount();
    for (long i = first; i < first + iterations; ++i) {
        findings.Start(i);
        Dice dice(seed, i);
        once(dice, findings, i);
    }
    // Unsigned subtraction stays right when the tick counter wraps once during the run.
    report.milliseconds = GetTickCount() - start;
    g_now = Now();
    return report;
}

// For campaigns whose iterations do not touch the Report themselves.
template <class Once>
Report Run(const char* fuzzer, unsigned seed, long first, long iterations, Once&& once)
{
    Report report;
    return Run(report, fuzzer, seed, first, iterations, once);
}

} // namespace

// Either pointer may be null if the caller does not want that number. Between runs the name is an
// empty string and both numbers are 0.
const char* Current(unsigned* seed, long* iteration)
{
    if (seed)
        *seed = g_now.seed;
    if (iteration)
        *iteration = g_now.iteration;
    return g_now.fuzzer;
}

Report Replay(unsigned seed, long first, long iterations)
{
    // Shared by the iterations and never reset, so a reference lost in one is reported by those
    // after it as well; the first such finding is the one to follow.
    Gadgets gadgets;
    TraceCheck trace;
    Report report;
    Report done = Run(report, "replay", seed, first, iterations, [&](Dice& dice, Findings& findings, long i) {
        ReplayOnce(dice, findings, gadgets, trace, report, i);
        // Checked after ReplayOnce has returned, because its rig and arena still hold counted
        // copies of the objects until they are destroyed.
        findings.Check(gadgets.Back(), "an object in a VARIANT was not released");
    });
    // Run returned a copy, so the line count has to go into that copy and not into report.
    done.traceLines = trace.lines;
    return done;
}

Report Recorder(unsigned seed, long first, long iterations)
{
    Gadgets gadgets;
    TraceCheck trace;
    Report report;
    Report done = Run(report, "recorder", seed, first, iterations, [&](Dice& dice, Findings& findings, long i) {
        RecorderOnce(dice, findings, gadgets, trace, report, i);
        // As in Replay, this has to wait until the iteration's rig and arena are gone.
        findings.Check(gadgets.Back(), "an object in a VARIANT was not released");
    });
    done.traceLines = trace.lines;
    return done;
}

Report RegistryScripts(unsigned seed, long first, long iterations)
{
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    // Taken once, before the first script. A key that another program adds or removes at these
    // levels during the run shows up as a finding too.
    const std::vector<std::wstring> outside = Outside();
    Report report = Run("registry scripts", seed, first, iterations, [&](Dice& dice, Findings& findings, long i) {
        ScriptOnce(dice, findings, outside, i);
    });
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    return report;
}

Report RegistrationCounts(unsigned seed, long first, long iterations)
{
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    // The registered bare file name is resolved against the current folder on unregistration.
    SetCurrentDirectoryW(BesideTestProgram(L"").c_str());
    // Loaded once for the whole campaign and freed on return, after the last cleanup below.
    Exports exports;
    Report report;
    if (!exports.registerServer || !exports.unregisterServer) {
        report.findings.push_back("registration counts: Quorlin.dll's exports not found");
    } else {
        report = Run("registration counts", seed, first, iterations,
                     [&](Dice& dice, Findings& findings, long) { CountsOnce(exports, dice, findings); });
    }
    CleanRegistration();
    // The current folder belongs to the whole process, so it is put back for whatever runs next.
    SetCurrentDirectoryW(folder);
    return report;
}

} // namespace fuzz
} // namespace quorlin_test
