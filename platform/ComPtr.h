/*
 * CComPtr adds a reference to a raw pointer it is constructed from or assigned, while Attach and
 * Detach move an existing reference in or out without adding one. The member p is the whole state,
 * null when nothing is held. CComQIPtr fills p differently: it asks the given object for T and
 * keeps the reference that query returns.
 */
#pragma once
// Smart interface pointers: each holds one reference and gives it back on every way out.
#include <windows.h>
#include <unknwn.h>
#include <memory>

template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(T* lp) noexcept : p(lp) { AddRefIf(p); }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* lp) noexcept
    {
        // The new reference comes before the old one goes, so assigning the pointer already held
        // is harmless: a count of 1 rises to 2 and falls back to 1.
        AddRefIf(lp);
        Attach(lp);
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other))
            Attach(other.Detach());
        return *this;
    }

    operator T*() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }
    // For out parameters: whatever was held is given back first, so nothing leaks.
    T** operator&() noexcept
    {
        Release();
        return &p;
    }

    void Release() noexcept
    {
        T* old = p;
        // Cleared before the call below, so a release that leads back to this holder finds null
        // and can't give the reference back twice.
        p = nullptr;
        if (old)
            old->Release();
    }
    void Attach(T* lp) noexcept
    {
        T* old = p;
        p = lp;
        if (old)
            old->Release();
    }
    T* Detach() noexcept
    {
        T* held = p;
        p = nullptr;
        return held;
    }
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = p;
        AddRefIf(p);
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const noexcept
    {
        // Needs a non-null p; on success the caller owns the reference in out.
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
    }

    T* p = nullptr;

private:
    static void AddRefIf(T* lp) noexcept
    {
        if (lp)
            lp->AddRef();
    }
};

// An interface pointer obtained by QueryInterface from whatever it is given. The identifier is
// piid when given, the interface's own otherwise.
template <class T, const IID* piid = nullptr>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(IUnknown* lp) noexcept { Query(lp); }
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    CComQIPtr& operator=(IUnknown* lp) noexcept
    {
        // The old reference is kept until the query is done, since lp may be an object that only
        // this holder keeps alive. A null lp or a failed query leaves the holder null.
        T* previous = this->Detach();
        Query(lp);
        if (previous)
            previous->Release();
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }

private:
    void Query(IUnknown* lp) noexcept
    {
        void* found = nullptr;
        if (lp && SUCCEEDED(lp->QueryInterface(piid ? *piid : __uuidof(T), &found)))
            this->p = static_cast<T*>(found);
    }
};
