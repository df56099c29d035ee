#pragma once
// The registrar: applies a registry script (keys nested in braces under a root key, with the
// NoRemove, ForceRemove, Delete and val words and %NAME% replacements) in register or unregister
// mode. A script is read whole before the first registry write, so a script that cannot be read
// changes nothing.
#include <windows.h>
#include <objbase.h>
#include <map>
#include <string>

// Replacement names are looked up without regard to case, so %Module% and %MODULE% are one name.
struct RegistrarNameLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const noexcept;
};
using RegistrarReplacements = std::map<std::wstring, std::wstring, RegistrarNameLess>;

class CRegObject {
public:
    // %key% in a script stands for item; adding a key again replaces its item.
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept;
    HRESULT ClearReplacements() noexcept;

    // A script that cannot be read answers DISP_E_EXCEPTION.
    HRESULT StringRegister(LPCOLESTR script) noexcept;
    HRESULT StringUnregister(LPCOLESTR script) noexcept;

    // The script as an 8-bit text resource of module (read with the ANSI code page).
    HRESULT ResourceRegister(HMODULE module, UINT id, LPCWSTR type) noexcept;
    HRESULT ResourceUnregister(HMODULE module, UINT id, LPCWSTR type) noexcept;

private:
    enum class Mode { Register, Unregister };
    HRESULT ApplyString(LPCOLESTR script, Mode mode) const;
    HRESULT ApplyResource(HMODULE module, UINT id, LPCWSTR type, Mode mode) const;

    RegistrarReplacements m_replacements;
};
