#pragma once
// The keys under HKEY_CLASSES_ROOT that the server's registration writes (RegisteredRoots), each
// with its subtree, and their listing as the calling process's own view of the registry shows
// them (RegisteredKeysListing).
#include "Quorlin.h"
#include "support/RegistryTree.h"
#include "support/TestPaths.h"

#include <string>
#include <vector>

namespace quorlin_test {

inline std::vector<std::wstring> RegisteredRoots()
{
    return {L"CLSID\\" + GuidText(CLSID_Quorlin),         L"Corvane.FormulaGridSupport",
            L"Corvane.FormulaGridSupport.1",              L"Typelib\\" + GuidText(LIBID_QUORLINLib),
            L"Interface\\" + GuidText(IID_ITavCustomReplay), L"Interface\\" + GuidText(IID_ITavCustTableReplay)};
}

inline std::string RegisteredKeysListing()
{
    std::string listing;
    for (const std::wstring& root : RegisteredRoots()) {
        listing += "key ";
        for (wchar_t c : root)
            listing += static_cast<char>(c);
        listing += "\n" + RegistryTree(HKEY_CLASSES_ROOT, root);
    }
    return listing;
}

} // namespace quorlin_test
