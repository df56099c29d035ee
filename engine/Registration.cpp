#include "engine/Registration.h"

#include "Quorlin.h"
#include "engine/Console.h"
#include "engine/Program.h"
#include "platform/Handle.h"

#include <windows.h>

#include <vector>

namespace quorlin_host {
namespace {

bool SystemIs64()
{
    if (sizeof(void*) == 8)
        return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring OtherBitness()
{
    return sizeof(void*) == 8 ? L"32-bit" : L"64-bit";
}

// The DLL's path as registered in one view of the registry; empty when there is none.
std::wstring RegisteredPath(REGSAM view)
{
    wchar_t clsid[40];
    StringFromGUID2(CLSID_Quorlin, clsid, 40);
    const std::wstring key = L"CLSID\\" + std::wstring(clsid) + L"\\InprocServer32";
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    std::wstring path = value;
    if (path.size() > 1 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    return path;
}

// A bare name is found where the loader looks for it: beside the host first.
std::wstring Located(const std::wstring& path)
{
    wchar_t found[MAX_PATH];
    const DWORD length = SearchPathW(nullptr, path.c_str(), nullptr, MAX_PATH, found, nullptr);
    return length && length < MAX_PATH ? std::wstring(found, length) : std::wstring();
}

std::wstring OwnPath()
{
    return RegisteredPath(0);
}

std::wstring OtherPath()
{
    if (!SystemIs64())
        return std::wstring();
    return RegisteredPath(sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
}

// The regsvr32 that registers a DLL for hosts of this one's bitness.
std::wstring OwnRegsvr32()
{
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring folder = length && length < MAX_PATH ? std::wstring(windows, length) : L"C:\\windows";
    const bool wow = sizeof(void*) == 4 && SystemIs64();
    return folder + (wow ? L"\\syswow64" : L"\\system32") + L"\\regsvr32.exe";
}

std::wstring Remedy()
{
    return L": register the " + HostBitness() + L" Quorlin.dll by running " + OwnRegsvr32() +
           L" Quorlin.dll in the folder that holds it";
}

std::wstring FileVersion(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof(*info))
        return L"of no version";
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

}  // namespace

std::wstring HostBitness()
{
    return sizeof(void*) == 8 ? L"64-bit" : L"32-bit";
}

std::wstring RegistrationProblem()
{
    const std::wstring own = OwnPath();
    if (own.empty()) {
        const std::wstring other = OtherPath();
        if (other.empty())
            return L"Quorlin.dll is not registered" + Remedy();
        return L"Quorlin.dll is registered for " + OtherBitness() + L" hosts only (" + other + L"), and this host is " +
               HostBitness() + Remedy();
    }
    const std::wstring file = Located(own);
    if (file.empty())
        return L"the Quorlin.dll registered for " + HostBitness() + L" hosts, " + own + L", is not there" + Remedy();
    const std::wstring bitness = BitnessOf(file);
    if (bitness != HostBitness())
        return L"the Quorlin.dll registered for " + HostBitness() + L" hosts, " + file + L", is " +
               (bitness.empty() ? L"no DLL this host can load" : L"a " + bitness + L" DLL") + L": put the " +
               HostBitness() + L" Quorlin.dll in its place";
    return std::wstring();
}

std::wstring RegisteredDllText()
{
    const std::wstring problem = RegistrationProblem();
    if (!problem.empty())
        return L"Quorlin.dll: " + problem;
    const std::wstring path = Located(OwnPath());
    return L"Quorlin.dll " + FileVersion(path) + L" (" + path + L")";
}

}  // namespace quorlin_host
