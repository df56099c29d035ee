#pragma once
// The argument array: a SAFEARRAY of VARIANTs with two dimensions, one element by N. Argument k is
// the element at the index vector {0, k}, the k-th VARIANT of the data block.
#include "platform/ComError.h"

#include <oleauto.h>
#include <stdexcept>

// Thrown when an array can't be allocated; it carries E_OUTOFMEMORY for the COM boundary.
class CTavSafeArrayError : public std::runtime_error, public CAtlException {
public:
    CTavSafeArrayError() : std::runtime_error("CTavSafeArray"), CAtlException(E_OUTOFMEMORY) {}
};

class CTavSafeArray {
public:
    CTavSafeArray(long count, long count2, VARTYPE vt);
    ~CTavSafeArray();
    CTavSafeArray(const CTavSafeArray&) = delete;
    CTavSafeArray& operator=(const CTavSafeArray&) = delete;

    // Replaces the array held by a new one; throws CTavSafeArrayError when it can't be allocated.
    void Create(long count, long count2, VARTYPE vt);
    void Destroy() noexcept;
    HRESULT Lock() noexcept;
    HRESULT Unlock() noexcept;

    // Whether the elements are VARIANTs in one or two dimensions, as arguments are: a callee may
    // have put an array of another kind in place.
    bool HoldsArguments() const noexcept;
    long GetCount() const noexcept;   // the arguments (rgsabound[0])
    long GetCount2() const noexcept;  // rgsabound[1]; 1 for an array of one dimension
    HRESULT Resize(long count) noexcept;

    // index counts the arguments, index2 the other dimension (always 0 for an argument array).
    // The element receives a copy; the caller keeps its own value.
    HRESULT PutElement(const void* value, long index, long index2) noexcept;
    // The destination is released first and receives a copy that the caller owns.
    HRESULT GetElement(void* value, long index, long index2) noexcept;

    operator SAFEARRAY*() const noexcept { return m_array; }
    // For callees that may change the elements or replace the array; a replacement is held and
    // destroyed in its turn.
    operator SAFEARRAY**() noexcept { return &m_array; }

private:
    bool InRange(long index, long index2) const noexcept;

    SAFEARRAY* m_array = nullptr;
    bool m_owns = true;
};
