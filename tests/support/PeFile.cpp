/*
 * Loads a whole file into memory and reads the bytes in place as a PE image. The constructor sets
 * m_nt only once the signatures, the header bounds and the optional header's magic have passed;
 * the header accessors and the lookups built on them use it unchecked, so Valid must be true
 * before they are called. m_nt points into m_bytes, which does not change afterwards.
 */
#include "support/PeFile.h"

#include "platform/Handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorlin_test {

PeFile::PeFile(const std::wstring& path)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid())
        return;
    DWORD size = GetFileSize(file, nullptr), read = 0;
    m_bytes.resize(size);
    BOOL ok = size != INVALID_FILE_SIZE && ReadFile(file, m_bytes.data(), size, &read, nullptr) && read == size;
    if (!ok || size < sizeof(IMAGE_DOS_HEADER))
        return;
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_bytes.data());
    // e_lfanew is signed, so a negative value is refused before the cast to size_t would turn it
    // into a huge offset.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > size)
        return;
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(m_bytes.data() + dos->e_lfanew);
    // The magic constant follows the bitness of the build, so an image of the other bitness, whose
    // optional header is laid out differently, leaves the object invalid.
    if (nt->Signature == IMAGE_NT_SIGNATURE && nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC)
        m_nt = nt;
}

WORD PeFile::DllCharacteristics() const { return m_nt->OptionalHeader.DllCharacteristics; }

const IMAGE_DATA_DIRECTORY& PeFile::Directory(int index) const { return m_nt->OptionalHeader.DataDirectory[index]; }

std::vector<IMAGE_SECTION_HEADER> PeFile::Sections() const
{
    const IMAGE_SECTION_HEADER* first = IMAGE_FIRST_SECTION(m_nt);
    return std::vector<IMAGE_SECTION_HEADER>(first, first + m_nt->FileHeader.NumberOfSections);
}

// A name of more than eight characters is "/N", N its offset in the string table.
std::string PeFile::SectionName(const IMAGE_SECTION_HEADER& section) const
{
    // A name of eight characters fills the field and has no terminator, hence the cap: ".textbss"
    // comes back whole.
    std::string name(reinterpret_cast<const char*>(section.Name), strnlen(reinterpret_cast<const char*>(section.Name), 8));
    if (name.size() < 2 || name[0] != '/')
        return name;
    return StringTableText(std::strtoul(name.c_str() + 1, nullptr, 10));
}

// The string table follows the symbol table; a name in it ends with a zero byte.
std::string PeFile::StringTableText(size_t offset) const
{
    const IMAGE_FILE_HEADER& header = m_nt->FileHeader;
    if (header.PointerToSymbolTable == 0)
        return {};
    // With the symbol table at 1000, ten symbols of 18 bytes and offset 4, the text starts at
    // 1184.
    size_t at = header.PointerToSymbolTable + header.NumberOfSymbols * sizeof(IMAGE_SYMBOL) + offset;
    if (at >= m_bytes.size())
        return {};
    const char* text = reinterpret_cast<const char*>(&m_bytes[at]);
    return std::string(text, strnlen(text, m_bytes.size() - at));
}

std::vector<BYTE> PeFile::SectionBytes(const IMAGE_SECTION_HEADER& section) const
{
    // Raw data is padded to the file alignment: 0x200 raw bytes with a virtual size of 0x134 give
    // 0x134 bytes.
    DWORD size = std::min(section.SizeOfRawData, section.Misc.VirtualSize);
    if (section.PointerToRawData + static_cast<size_t>(size) > m_bytes.size())
        return {};
    return std::vector<BYTE>(m_bytes.begin() + section.PointerToRawData, m_bytes.begin() + section.PointerToRawData + size);
}

std::vector<BYTE> PeFile::SectionBytes(const char* name) const
{
    for (const IMAGE_SECTION_HEADER& section : Sections())
        if (SectionName(section) == name)
            return SectionBytes(section);
    return {};
}

const BYTE* PeFile::Address(DWORD rva, DWORD size) const
{
    for (const IMAGE_SECTION_HEADER& section : Sections()) {
        // The first test keeps the subtraction from wrapping below zero. The limit is the raw
        // size, so an RVA in a section's zero-filled tail is not found. With a section at RVA
        // 0x1000 and file offset 0x400, RVA 0x1010 is read at 0x410.
        if (rva < section.VirtualAddress || rva - section.VirtualAddress + size > section.SizeOfRawData)
            continue;
        size_t at = section.PointerToRawData + (rva - section.VirtualAddress);
        return at + size <= m_bytes.size() ? &m_bytes[at] : nullptr;
    }
    return nullptr;
}

std::string PeFile::SymbolName(const IMAGE_SYMBOL& symbol) const
{
    if (symbol.N.Name.Short == 0)
        return StringTableText(symbol.N.Name.Long);
    return std::string(reinterpret_cast<const char*>(symbol.N.ShortName), strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8));
}

DWORD PeFile::SymbolRva(const std::string& name) const
{
    const IMAGE_FILE_HEADER& header = m_nt->FileHeader;
    if (header.PointerToSymbolTable == 0 ||
        header.PointerToSymbolTable + static_cast<size_t>(header.NumberOfSymbols) * sizeof(IMAGE_SYMBOL) > m_bytes.size())
        return 0;
    auto symbols = reinterpret_cast<const IMAGE_SYMBOL*>(&m_bytes[header.PointerToSymbolTable]);
    std::vector<IMAGE_SECTION_HEADER> sections = Sections();
    // Auxiliary records take up slots in the same array and are no symbols, so they are stepped
    // over.
    for (DWORD i = 0; i < header.NumberOfSymbols; i += 1 + symbols[i].NumberOfAuxSymbols) {
        const IMAGE_SYMBOL& symbol = symbols[i];
        // Symbols numbered zero or below lie in no section. The others count from 1: number 2,
        // with the second section at 0x3000 and Value 0x20, gives 0x3020.
        if (symbol.SectionNumber <= 0 || symbol.SectionNumber > static_cast<SHORT>(sections.size()))
            continue;
        if (SymbolName(symbol) == name)
            return sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value;
    }
    return 0;
}

} // namespace quorlin_test
