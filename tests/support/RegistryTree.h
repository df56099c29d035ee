#pragma once
// A registry subtree as text, for before-and-after comparisons and for whoever reads a test's
// output. RegistryTree lists every key path (from the subtree's root) and every value, sorted, one
// per line, or "<absent>" when the key is not there. A value reads "path : name = TYPE:DATA": a
// well-formed string's DATA is its text in quotes, any other value's its bytes in hexadecimal, so
// that two listings are equal only when the values are; names and texts are written as Escaped
// writes them. view is KEY_WOW64_32KEY or KEY_WOW64_64KEY for one view of the registry on 64-bit
// Windows, 0 for the program's own. DeleteRegistryTree removes a key and everything under it, in
// the view given the same way.
#include <windows.h>

#include <string>

namespace quorlin_test {

std::string RegistryTree(HKEY root, const std::wstring& path, REGSAM view = 0);
void DeleteRegistryTree(HKEY root, const std::wstring& path, REGSAM view = 0);

} // namespace quorlin_test
