#pragma once
// A registry subtree as text, for before-and-after comparisons: every key path and value (name,
// type, bytes; a well-formed string as its text in quotes), sorted, one per line; "<absent>" when the
// key is not there. VIEW picks the registry view on 64-bit Windows (KEY_WOW64_32KEY or _64KEY).
#include <windows.h>

#include <string>

namespace quorlin_test {

std::string RegistryTree(HKEY root, const std::wstring& path, REGSAM view = 0);
void DeleteRegistryTree(HKEY root, const std::wstring& path);

} // namespace quorlin_test
