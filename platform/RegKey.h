#pragma once
// An open registry key, closed on every way out.
#include <windows.h>

class CRegKey {
public:
    CRegKey() noexcept = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // An existing key only: nothing is created.
    LONG Open(HKEY parent, LPCWSTR path, REGSAM access = KEY_ALL_ACCESS) noexcept
    {
        Close();
        return RegOpenKeyExW(parent, path, 0, access, &m_hKey);
    }
    // For the registry calls that open or create into a handle; whatever was open is closed first.
    HKEY* Receive() noexcept
    {
        Close();
        return &m_hKey;
    }
    void Close() noexcept
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    operator HKEY() const noexcept { return m_hKey; }

    HKEY m_hKey = nullptr;
};
