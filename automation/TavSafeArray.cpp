/*
 * Wraps a platform SAFEARRAY that carries call arguments, from allocation through element access
 * to release. Create lays out two dimensions with the argument count in rgsabound[0], and the
 * counting, range check and resizing rely on that place. Element access reads dimensions and
 * feature flags from the descriptor itself, because m_array may by then be a callee's replacement.
 * Calls made while no array is held report an error or a neutral count.
 */
#include "automation/TavSafeArray.h"
#include "platform/SafeArrayLock.h"

namespace {

// These flags tell the platform how to copy and release elements; a type not listed, such as
// VT_I4, is handled as raw bytes.
USHORT FeaturesFor(VARTYPE vt) noexcept
{
    switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
    }
}

// The index vector {index2, index}; an array of one dimension (a callee's replacement) takes the
// argument index alone.
LONG* IndicesFor(const SAFEARRAY* array, LONG (&indices)[2]) noexcept
{
    // For argument 3 the vector is {0, 3}; with one dimension the platform reads a single index,
    // so the pointer skips to the 3.
    return array->cDims == 1 ? &indices[1] : indices;
}

const USHORT kElementKindMask = 0x0F77;  // the feature flags less FADF_HAVEVARTYPE and FADF_HAVEIID

} // namespace

CTavSafeArray::CTavSafeArray(long count, long count2, VARTYPE vt)
{
    Create(count, count2, vt);
}

CTavSafeArray::~CTavSafeArray()
{
    if (m_owns)
        Destroy();
}

// The descriptor comes from SafeArrayAllocDescriptorEx, which records the element type where the
// platform keeps it, so SafeArrayGetVartype reports it.
void CTavSafeArray::Create(long count, long count2, VARTYPE vt)
{
    if (m_owns)
        Destroy();
    SAFEARRAY* array = nullptr;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, 2, &array)))
        throw CTavSafeArrayError();
    m_owns = true;
    array->rgsabound[0].cElements = count;
    array->rgsabound[0].lLbound = 0;
    array->rgsabound[1].cElements = count2;
    array->rgsabound[1].lLbound = 0;
    array->cbElements = sizeof(VARIANT);
    array->fFeatures = FeaturesFor(vt);
    if (FAILED(SafeArrayAllocData(array))) {
        // Only the descriptor exists at this point, and m_array takes the new array only once its
        // data is allocated.
        SafeArrayDestroyDescriptor(array);
        m_array = nullptr;
        throw CTavSafeArrayError();
    }
    m_array = array;
}

void CTavSafeArray::Destroy() noexcept
{
    if (!m_array)
        return;
    // SafeArrayDestroyData refuses a locked array, so outstanding locks are undone first; a
    // failing unlock ends the loop.
    while (m_array->cLocks > 0 && SUCCEEDED(SafeArrayUnlock(m_array))) {
    }
    SafeArrayDestroyData(m_array);
    SafeArrayDestroyDescriptor(m_array);
    m_array = nullptr;
}

HRESULT CTavSafeArray::Lock() noexcept
{
    return SafeArrayLock(m_array);
}

HRESULT CTavSafeArray::Unlock() noexcept
{
    return SafeArrayUnlock(m_array);
}

bool CTavSafeArray::HoldsArguments() const noexcept
{
    return m_array && (m_array->fFeatures & FADF_VARIANT) && m_array->cbElements == sizeof(VARIANT) &&
           m_array->cDims >= 1 && m_array->cDims <= 2;
}

long CTavSafeArray::GetCount() const noexcept
{
    return m_array ? static_cast<long>(m_array->rgsabound[0].cElements) : 0;
}

long CTavSafeArray::GetCount2() const noexcept
{
    return m_array && m_array->cDims >= 2 ? static_cast<long>(m_array->rgsabound[1].cElements) : 1;
}

HRESULT CTavSafeArray::Resize(long count) noexcept
{
    if (!m_array)
        return E_POINTER;
    if (count == GetCount())
        return S_OK;
    SAFEARRAYBOUND bound = {static_cast<ULONG>(count), 0};
    // SafeArrayRedim changes only the dimension in rgsabound[0], the arguments. Shrinking from 5
    // to 2 keeps elements 0 and 1 and releases the rest.
    return SafeArrayRedim(m_array, &bound);
}

bool CTavSafeArray::InRange(long index, long index2) const noexcept
{
    // With no array GetCount is 0, so no index passes.
    return index >= 0 && index < GetCount() && index2 >= 0 && index2 < GetCount2();
}

HRESULT CTavSafeArray::PutElement(const void* value, long index, long index2) noexcept
{
    if (!m_array)
        return E_UNEXPECTED;
    if (!value)
        return E_POINTER;
    if (!InRange(index, index2))
        return E_INVALIDARG;
    LONG indices[2] = {index2, index};
    LONG* at = IndicesFor(m_array, indices);
    // A VARIANT array made here has flags 0x0880, which the mask reduces to 0x0800, FADF_VARIANT.
    // Further kept flags, such as FADF_FIXEDSIZE, match no case and give E_FAIL.
    switch (m_array->fFeatures & kElementKindMask) {
    case 0:
    case FADF_VARIANT:
        return SafeArrayPutElement(m_array, at, const_cast<void*>(value));
    case FADF_BSTR:
    case FADF_UNKNOWN:
    case FADF_DISPATCH:
        // The platform expects the string or interface pointer itself here, while value is the
        // address of the caller's variable.
        return SafeArrayPutElement(m_array, at, *static_cast<void* const*>(value));
    default:
        return E_FAIL;
    }
}

HRESULT CTavSafeArray::GetElement(void* value, long index, long index2) noexcept
{
    if (!m_array)
        return E_UNEXPECTED;
    if (!value)
        return E_POINTER;
    // Locked for the length of the access unless it is locked already.
    CSafeArrayLock lock(m_array->cLocks == 0 ? m_array : nullptr);
    if (!InRange(index, index2))
        return E_INVALIDARG;
    LONG indices[2] = {index2, index};
    LONG* at = IndicesFor(m_array, indices);
    // The platform overwrites a VARIANT destination without releasing what it held.
    if (m_array->fFeatures & FADF_VARIANT) {
        // This comes after the range check, so a bad index leaves the destination untouched. The
        // destination must be an initialised VARIANT.
        HRESULT hr = VariantClear(static_cast<VARIANT*>(value));
        if (FAILED(hr))
            return hr;
    }
    return SafeArrayGetElement(m_array, at, value);
}
