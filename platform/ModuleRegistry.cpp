/*
 * Registers or unregisters the module from a script in its own resources, after giving the
 * registrar the module's path as MODULE and then the caller's map entries, which end at a null
 * key.
 */
#include "platform/ComModule.h"
#include "platform/Registrar.h"

HRESULT CComModule::UpdateRegistryFromResource(UINT id, BOOL bRegister, const _ATL_REGMAP_ENTRY* map) noexcept
{
    wchar_t path[MAX_PATH];
    HRESULT hr = GetModulePath(path);
    if (FAILED(hr))
        return hr;
    CRegObject registrar;
    hr = registrar.AddReplacement(L"MODULE", path);
    for (const _ATL_REGMAP_ENTRY* entry = map; SUCCEEDED(hr) && entry && entry->szKey; ++entry)
        hr = registrar.AddReplacement(entry->szKey, entry->szData);
    if (FAILED(hr))
        return hr;
    return bRegister ? registrar.ResourceRegister(m_hInst, id, L"REGISTRY")
                     : registrar.ResourceUnregister(m_hInst, id, L"REGISTRY");
}
