#pragma once
// COM object plumbing: reference counting models, the interface map, the objects that supply
// IUnknown around a class (stand-alone with or without a module lock, aggregated, cached), the
// creators, the class factory and the class's own identity.
#include "platform/ComModule.h"

#include <climits>
#include <new>

class CComSingleThreadModel {
public:
    static ULONG Increment(LONG* value) noexcept { return ++*value; }
    static ULONG Decrement(LONG* value) noexcept { return --*value; }
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* value) noexcept { return InterlockedIncrement(value); }
    static ULONG Decrement(LONG* value) noexcept { return InterlockedDecrement(value); }
};

typedef CComMultiThreadModel CComGlobalsThreadModel;

// One interface of a class: its identifier and where that interface's vtable pointer sits.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    DWORD_PTR dw;
};

class CComObjectRootBase {
public:
    CComObjectRootBase() noexcept : m_dwRef(0) {}

    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}
    void SetVoid(void*) noexcept {}
    static void WINAPI ObjectMain(bool) noexcept {}

    ULONG OuterAddRef() noexcept { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() noexcept { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) noexcept { return m_pOuterUnknown->QueryInterface(iid, ppv); }

    // The first entry is the object's identity: IUnknown answers with it.
    static HRESULT WINAPI InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                                 void** ppv) noexcept;

    // Stand-alone, the reference count; aggregated, the controlling outer object.
    union {
        LONG m_dwRef;
        IUnknown* m_pOuterUnknown;
    };
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }
};

// Where base's vtable pointer sits inside derived.
#define offsetofclass(base, derived) \
    (reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(8))) - 8)

// The interface map, listed in the order QueryInterface tries it. The class is left abstract:
// IUnknown's members come from the object that wraps it (CComObject, CComAggObject, ...).
#define BEGIN_COM_MAP(x)                                                                    \
public:                                                                                     \
    typedef x _ComMapClass;                                                                 \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) noexcept                        \
    {                                                                                       \
        return InternalQueryInterface(this, _GetEntries(), iid, ppv);                       \
    }                                                                                       \
    IUnknown* _GetRawUnknown() noexcept                                                     \
    {                                                                                       \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(this) + _GetEntries()->dw); \
    }                                                                                       \
    static const _ATL_INTMAP_ENTRY* WINAPI _GetEntries() noexcept                           \
    {                                                                                       \
        static const _ATL_INTMAP_ENTRY entries[] = {
#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), offsetofclass(x, _ComMapClass)},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass)},
// Interface x reached through base x2, for an x that several bases share.
#define COM_INTERFACE_ENTRY2(x, x2) \
    {&__uuidof(x), reinterpret_cast<DWORD_PTR>(static_cast<x*>(static_cast<x2*>(reinterpret_cast<_ComMapClass*>(8)))) - 8},
#define END_COM_MAP()                                               \
        {nullptr, 0}};                                              \
        return entries;                                             \
    }                                                               \
    STDMETHOD_(ULONG, AddRef)() = 0;                                \
    STDMETHOD_(ULONG, Release)() = 0;                               \
    STDMETHOD(QueryInterface)(REFIID, void**) = 0;

// The stand-alone object that holds no module lock: it owns its count as CComObject does, for an
// object whose life doesn't keep the module loaded.
template <class Base>
class CComObjectNoLock : public Base {
public:
    CComObjectNoLock(void* = nullptr) {}
    virtual ~CComObjectNoLock()
    {
        this->m_dwRef = -(LONG_MAX / 2);
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// The stand-alone object: owns its count, holds a module lock while it lives.
template <class Base>
class CComObject : public CComObjectNoLock<Base> {
public:
    CComObject(void* = nullptr) { _pAtlModule->Lock(); }
    ~CComObject() override { _pAtlModule->Unlock(); }
};

// The class inside an aggregate: every interface's IUnknown members go to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* outer) noexcept { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }
    IUnknown* GetControllingUnknown() noexcept { return this->m_pOuterUnknown; }
};

// The aggregate: its own IUnknown (the inner unknown the outer object keeps) owns the count and
// answers every other identifier from the contained class's interface map.
template <class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel> {
public:
    explicit CComAggObject(void* outer) : m_contained(outer) { _pAtlModule->Lock(); }
    virtual ~CComAggObject()
    {
        _pAtlModule->Unlock();
        this->m_dwRef = -(LONG_MAX / 2);
        m_contained.FinalRelease();
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }

    CComContainedObject<Contained> m_contained;
};

// The object a module caches (its class object): the reference the module keeps doesn't lock the
// module, every further one does.
template <class Base>
class CComObjectCached : public Base {
public:
    CComObjectCached(void* = nullptr) noexcept {}
    virtual ~CComObjectCached()
    {
        this->m_dwRef = -(LONG_MAX / 2);
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        ULONG count = this->InternalAddRef();
        if (count == 2)
            _pAtlModule->Lock();
        return count;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        else if (count == 1)
            _pAtlModule->Unlock();
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// Builds a T, runs its final construction and asks it for riid; an object that refuses is
// destroyed at once. pv is the outer object for an aggregate, the instance creator for a factory.
template <class T>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        T* object = Construct(pv);
        if (!object)
            return E_OUTOFMEMORY;
        object->SetVoid(pv);
        HRESULT hr = object->FinalConstruct();
        if (hr == S_OK)
            hr = object->QueryInterface(riid, ppv);
        if (hr != S_OK)
            delete object;
        return hr;
    }

private:
    static T* Construct(void* pv) noexcept
    {
        try {
            return new (std::nothrow) T(pv);
        } catch (...) {
            return nullptr;
        }
    }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* outer, REFIID riid, void** ppv) noexcept
    {
        return outer ? T2::CreateInstance(outer, riid, ppv) : T1::CreateInstance(outer, riid, ppv);
    }
};

typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        if (lock)
            _pAtlModule->Lock();
        else
            _pAtlModule->Unlock();
        return S_OK;
    }
    void SetVoid(void* creator) noexcept { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(creator); }

    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// The class's identity: its class identifier, a class object that caches itself in the module,
// and a creator that builds a stand-alone object or, with an outer object, an aggregate.
template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    typedef CComCreator<CComObjectCached<CComClassFactory>> _ClassFactoryCreatorClass;
    typedef CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>> _CreatorClass;

    static const CLSID& WINAPI GetObjectCLSID() noexcept { return *pclsid; }
    static LPCWSTR WINAPI GetObjectDescription() noexcept { return nullptr; }
    static const struct _ATL_CATMAP_ENTRY* GetCategoryMap() noexcept { return nullptr; }
};
