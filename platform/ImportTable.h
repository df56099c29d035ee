#pragma once
// A loaded image's imports by name, for the programs that put their own functions in the image's
// import address table (the allocation faults of the tests, the benchmark's counters):
// ForEachImport(module, visit) calls visit(dll, name, slot) for each, slot being the table's entry
// the image calls through, and stops when visit answers true. Imports by ordinal are skipped.
#include <windows.h>

template <class Visit>
void ForEachImport(HMODULE module, Visit&& visit)
{
    auto base = reinterpret_cast<BYTE*>(module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress)
        return;
    for (auto import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        if (!import->OriginalFirstThunk)
            continue;
        auto dll = reinterpret_cast<const char*>(base + import->Name);
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto slots = reinterpret_cast<void**>(base + import->FirstThunk);
        for (int k = 0; names[k].u1.AddressOfData; ++k) {
            if (IMAGE_SNAP_BY_ORDINAL(names[k].u1.Ordinal))
                continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[k].u1.AddressOfData);
            if (visit(dll, reinterpret_cast<const char*>(byName->Name), &slots[k]))
                return;
        }
    }
}
