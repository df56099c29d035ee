#pragma once
// The exception that the platform's holders throw when an allocation or a copy fails, and the
// boundary that turns every exception into an HRESULT before it can reach a caller's frames.
#include <windows.h>
#include <new>

class CAtlException {
public:
    explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }
    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

// Runs body and answers its HRESULT; an exception becomes the HRESULT it carries, E_OUTOFMEMORY for
// memory, E_UNEXPECTED for anything else. Every COM-visible entry point runs its work through this:
// an exception that unwound into the host's frames would end the host's process.
template <class Body>
HRESULT ComBoundary(Body&& body) noexcept
{
    try {
        return body();
    } catch (const CAtlException& e) {
        return FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
