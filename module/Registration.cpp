// Self-registration under relative paths, with counted registrations: each registration adds one
// to a "RefCount" value under the class's InprocServer32 key and under the type library's key,
// and only the unregistration that brings a count to 0 removes what that count guards.
// CQuorlin::UpdateRegistry counts the class (UpdateCount), DllRegisterServer and
// DllUnregisterServer the type library (UnregisterLibrary on the last one); the key names come from
// CountKeys.h.
#include "module/CountKeys.h"
#include "module/Module.h"
#include "platform/ComPtr.h"
#include "platform/IgnoreResult.h"
#include "platform/RegKey.h"
#include "platform/TypeDesc.h"
#include "server/QuorlinObject.h"

#include <cwchar>

namespace {

// A failed relative registration of the type library is tried once more after this pause.
const DWORD kTypeLibRetryMs = 172;

// The DLL's own file name without its folder, or an empty string.
void BareFileName(wchar_t (&name)[MAX_PATH])
{
    wchar_t path[MAX_PATH];
    name[0] = 0;
    if (FAILED(_Module.GetModulePath(path)))
        return;
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    lstrcpynW(name, slash ? slash + 1 : path, MAX_PATH);
}

// Reads the count (0 when absent or not a REG_DWORD), updates it and answers the new count. A
// failed write is not reported: the count answers as if it had been stored.
DWORD UpdateCount(HKEY key, bool registering)
{
    DWORD count = 0;
    DWORD type = 0;
    DWORD size = sizeof(count);
    if (RegQueryValueExW(key, kRefCount, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        count = 0;
    if (!registering && count <= 1) {
        if (count == 1)
            IgnoreResult(RegDeleteValueW(key, kRefCount));
        return 0;
    }
    count = registering ? count + 1 : count - 1;
    IgnoreResult(RegSetValueExW(key, kRefCount, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count)));
    return count;
}

void ClassKeyPath(wchar_t (&path)[MAX_PATH])
{
    wchar_t clsid[40];
    StringFromGUID2(CLSID_Quorlin, clsid, 40);
    wsprintfW(path, L"CLSID\\%ls", clsid);
}

LONG OpenClassCountKey(CRegKey& key, REGSAM access = KEY_ALL_ACCESS)
{
    wchar_t path[MAX_PATH];
    ClassKeyPath(path);
    lstrcatW(path, L"\\InprocServer32");
    return key.Open(HKEY_CLASSES_ROOT, path, access);
}

// 64-bit Windows keeps the class's registration in two views of the registry, one for each bitness,
// while both share the ProgIDs and the type library's key. The view of the other bitness, or 0 on
// a system with one view.
REGSAM OtherView()
{
#ifdef _WIN64
    return KEY_WOW64_32KEY;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
#endif
}

// The server of the other bitness is registered: its view holds the class's count key.
bool OtherBitnessHoldsClass()
{
    const REGSAM view = OtherView();
    CRegKey key;
    return view && OpenClassCountKey(key, KEY_READ | view) == ERROR_SUCCESS;
}

// The last unregistration of this bitness's class. The script's unregistration also takes away the
// shared ProgIDs, which a registered server of the other bitness still needs; so while there is one,
// only this view's class key goes.
void UnregisterClass(const _ATL_REGMAP_ENTRY* replacements)
{
    if (!OtherBitnessHoldsClass()) {
        IgnoreResult(_Module.UpdateRegistryFromResource(IDR_QUORLIN, FALSE, replacements));
        return;
    }
    wchar_t path[MAX_PATH];
    ClassKeyPath(path);
    IgnoreResult(RegDeleteTreeW(HKEY_CLASSES_ROOT, path));
}

SYSKIND OtherSysKind(SYSKIND kind)
{
    return kind == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64;
}

// The library count sits in the key that the library's registration makes for its system kind: a
// 32-bit and a 64-bit server each count their own registrations of the one library.
void LibraryCountKeyPath(const TLIBATTR& attr, SYSKIND kind, wchar_t (&path)[MAX_PATH])
{
    wchar_t libid[40];
    StringFromGUID2(attr.guid, libid, 40);
    wsprintfW(path, L"TypeLib\\%s\\%d.%d\\%d\\%s", libid, attr.wMajorVerNum, attr.wMinorVerNum,
              static_cast<int>(attr.lcid), PlatformKeyName(kind));
}

LONG OpenLibraryCountKey(CRegKey& key, const TLIBATTR& attr, SYSKIND kind)
{
    wchar_t path[MAX_PATH];
    LibraryCountKeyPath(attr, kind, path);
    return key.Open(HKEY_CLASSES_ROOT, path);
}

LONG OpenLibraryCountKey(CRegKey& key, const TLIBATTR& attr)
{
    return OpenLibraryCountKey(key, attr, attr.syskind);
}

// The library's registration with the bare file name, so that its registered path is relative.
HRESULT RegisterTypeLibRelative(ITypeLib* lib)
{
    wchar_t bare[MAX_PATH];
    BareFileName(bare);
    wchar_t noHelpDir[] = L"";
    return RegisterTypeLib(lib, bare, noHelpDir);
}

// UnRegisterTypeLib loads the library from its registered path before it removes anything, and a
// bare file name is found only where the caller's search order reaches the DLL. Registered once more
// under the DLL's full path just before, the library is found from any current folder. Should the
// removal fail all the same, the registered path goes back to the bare file name.
HRESULT UnregisterTypeLibFromAnywhere(ITypeLib* lib, const TLIBATTR& attr)
{
    wchar_t path[MAX_PATH];
    wchar_t noHelpDir[] = L"";
    // Best effort, both: the removal is tried all the same, and its own result is the answer.
    if (SUCCEEDED(_Module.GetModulePath(path)))
        IgnoreResult(RegisterTypeLib(lib, path, noHelpDir));
    HRESULT hr = UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
    if (FAILED(hr))
        IgnoreResult(RegisterTypeLibRelative(lib));
    return hr;
}

// The last unregistration of this system kind's library. Removing the library's registration also
// removes the interfaces' marshalling keys, which a registration of the other system kind still
// needs; so while there is one, only this system kind's key (its path and count) goes.
HRESULT UnregisterLibrary(ITypeLib* lib, const TLIBATTR& attr)
{
    CRegKey other;
    if (OpenLibraryCountKey(other, attr, OtherSysKind(attr.syskind)) != ERROR_SUCCESS)
        return UnregisterTypeLibFromAnywhere(lib, attr);
    wchar_t path[MAX_PATH];
    LibraryCountKeyPath(attr, attr.syskind, path);
    return HRESULT_FROM_WIN32(RegDeleteTreeW(HKEY_CLASSES_ROOT, path));
}

} // namespace

HRESULT WINAPI CQuorlin::UpdateRegistry(BOOL bRegister)
{
    wchar_t bare[MAX_PATH];
    BareFileName(bare);
    const _ATL_REGMAP_ENTRY replacements[] = {{L"RELATIVE_PATH", bare}, {nullptr, nullptr}};
    HRESULT hr = S_OK;
    if (bRegister && FAILED(hr = _Module.UpdateRegistryFromResource(IDR_QUORLIN, TRUE, replacements)))
        return hr;
    CRegKey key;
    if (OpenClassCountKey(key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD count = UpdateCount(key, bRegister != FALSE);
    key.Close();
    // The removal of the class's entries is not reported.
    if (!bRegister && count == 0)
        UnregisterClass(replacements);
    return hr;
}

STDAPI DllRegisterServer()
{
    HRESULT hr = _Module.RegisterServer(TRUE);
    if (FAILED(hr))
        return hr;
    CComPtr<ITypeLib> lib;
    if (FAILED(hr = _Module.LoadOwnTypeLib(&lib)))
        return hr;
    // The relative path is best effort: these attempts do not decide the result.
    if (FAILED(RegisterTypeLibRelative(lib))) {
        Sleep(kTypeLibRetryMs);
        IgnoreResult(RegisterTypeLibRelative(lib));
    }
    CLibAttr attr;
    if (FAILED(hr = attr.Read(lib)))
        return hr;
    CRegKey key;
    if (OpenLibraryCountKey(key, *attr) != ERROR_SUCCESS)
        return E_FAIL;
    IgnoreResult(UpdateCount(key, true));  // a registration answers S_OK whatever the count
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    CComPtr<ITypeLib> lib;
    CLibAttr attr;
    HRESULT hr = _Module.LoadOwnTypeLib(&lib);
    if (FAILED(hr) || FAILED(hr = attr.Read(lib)))
        return hr;
    CRegKey key;
    if (OpenLibraryCountKey(key, *attr) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD libraryCount = UpdateCount(key, false);
    key.Close();
    // The class's entries go with its own count; the type library's step below gives the result.
    IgnoreResult(_Module.UnregisterServer(FALSE));
    if (libraryCount > 0)
        hr = RegisterTypeLibRelative(lib);
    else
        hr = UnregisterLibrary(lib, *attr);
    if (SUCCEEDED(hr))
        hr = libraryCount > 0 ? S_FALSE : S_OK;
    return hr;
}
