#pragma once
// A PE file read from disk as it was shipped (PeFile): its headers, sections, directories and COFF
// symbols, addressed by RVA through the section table (the loader's view is not needed, nor wanted:
// the loader changes the image it maps).
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_test {

class PeFile {
public:
    explicit PeFile(const std::wstring& path);

    bool Valid() const { return m_nt != nullptr; }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }
    const IMAGE_FILE_HEADER& FileHeader() const { return m_nt->FileHeader; }
    WORD DllCharacteristics() const;
    const IMAGE_DATA_DIRECTORY& Directory(int index) const;
    std::vector<IMAGE_SECTION_HEADER> Sections() const;
    std::string SectionName(const IMAGE_SECTION_HEADER& section) const;
    // The section's bytes as the file holds them; empty when there is none of that name.
    std::vector<BYTE> SectionBytes(const char* name) const;
    std::vector<BYTE> SectionBytes(const IMAGE_SECTION_HEADER& section) const;

    // What lies at an RVA, or null when no section's file bytes hold it.
    template <class T> const T* At(DWORD rva) const
    {
        return reinterpret_cast<const T*>(Address(rva, sizeof(T)));
    }
    const char* TextAt(DWORD rva) const { return At<char>(rva); }

    // The RVA of a COFF symbol that the image still carries; 0 when it has none of that name.
    DWORD SymbolRva(const std::string& name) const;

private:
    const BYTE* Address(DWORD rva, DWORD size) const;
    std::string SymbolName(const IMAGE_SYMBOL& symbol) const;
    std::string StringTableText(size_t offset) const;

    std::vector<BYTE> m_bytes;
    const IMAGE_NT_HEADERS* m_nt = nullptr;
};

} // namespace quorlin_test
