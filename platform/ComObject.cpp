/*
 * Answers QueryInterface from a class's interface table: the matching entry's offset is added to
 * the object's address, and the resulting pointer goes out with a reference of its own.
 */
#include "platform/ComObject.h"

namespace {

IUnknown* InterfaceAt(void* object, const _ATL_INTMAP_ENTRY& entry) noexcept
{
    return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(object) + entry.dw);
}

} // namespace

HRESULT WINAPI CComObjectRootBase::InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries,
                                                          REFIID iid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const _ATL_INTMAP_ENTRY* found = IsEqualIID(iid, IID_IUnknown) ? entries : nullptr;
    for (const _ATL_INTMAP_ENTRY* entry = entries; !found && entry->piid; ++entry)
        if (IsEqualIID(*entry->piid, iid))
            found = entry;
    if (!found)
        return E_NOINTERFACE;
    IUnknown* itf = InterfaceAt(object, *found);
    // Called through the interface found, so for a class contained in an aggregate the reference
    // lands on the outer object.
    itf->AddRef();
    *ppv = itf;
    return S_OK;
}
