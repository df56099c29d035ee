#pragma once
// A registry subtree as text, for before-and-after comparisons: every key path and value (name,
// type, bytes), sorted, one per line; "<absent>" when the key is not there.
#include <windows.h>

#include <string>

namespace quorlin_test {

std::string RegistryTree(HKEY root, const std::wstring& path);
void DeleteRegistryTree(HKEY root, const std::wstring& path);

} // namespace quorlin_test
