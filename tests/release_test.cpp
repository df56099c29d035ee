// The shipped DLL held to the rules that Windows shops check before they ship a binary: how it is
// relocated and protected, what it exports and imports, its version, where its debug information
// went, and, for x86, that it claims no exception handler. The file is read as it lies on disk;
// the table prints each rule with what was found. ShippedDll holds the tests: a table of Rule rows,
// each a check on the PeFile, and the stack guard drawn anew in each process.
#include "QuorlinVersion.h"
#include "support/Bitness.h"
#include "support/PeFile.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using quorlin_test::PeFile;

#ifdef _WIN64
// Follows the bitness of the test program itself. It decides which rows of the rule table apply
// and how wide the fallback canary is; the machine check in MeetsEveryReleaseRule ensures the DLL
// has the same bitness.
const bool kX64 = true;
const char kSymbolPrefix[] = "";
#else
const bool kX64 = false;
// 32-bit x86 puts an underscore before C names in the symbol table, so __stack_chk_fail is looked
// up there as ___stack_chk_fail.
const char kSymbolPrefix[] = "_";
#endif

// The outcome of one check. The text in found is filled for a pass as well as a failure, because
// the table prints it either way.
struct Verdict {
    bool pass;
    std::string found;
};

// One row of the release table. The check is a std::function so that a row can be a plain function
// or a lambda that also captures the DLL's path or the debug file.
struct Rule {
    const char* name;
    enum { Both, X64Only, X86Only } applies;
    std::function<Verdict(const PeFile&)> check;
};

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// True only when all bits of flag are set, so a mask of several bits is not satisfied by one of
// them.
bool Has(WORD flags, WORD flag) { return (flags & flag) == flag; }

Verdict Relocatable(const PeFile& pe)
{
    const IMAGE_DATA_DIRECTORY& relocations = pe.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // The DYNAMIC_BASE bit is only a promise: without relocation data the loader cannot move the
    // image. So the bit must be set, the stripped mark clear and the table non-empty.
    bool pass = Has(pe.DllCharacteristics(), IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) &&
                !(pe.FileHeader().Characteristics & IMAGE_FILE_RELOCS_STRIPPED) && relocations.Size > 0;
    return {pass, "DYNAMIC_BASE " + std::string(Has(pe.DllCharacteristics(), IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) ? "set" : "clear") +
                      ", relocation table of " + std::to_string(relocations.Size) + " bytes"};
}

Verdict Flag(const PeFile& pe, WORD flag, const char* name)
{
    bool set = Has(pe.DllCharacteristics(), flag);
    return {set, std::string(name) + (set ? " set" : " clear")};
}

// Sections whose characteristics hold every one of the flags.
Verdict NoSectionWith(const PeFile& pe, DWORD flags)
{
    std::string offending;
    for (const IMAGE_SECTION_HEADER& section : pe.Sections())
        if ((section.Characteristics & flags) == flags)
            offending += " " + pe.SectionName(section);
    // Each offending name was added with a blank before it, so "in" followed by " .data" reads "in
    // .data". A section offends only when it has all the flags together: one that is writable but
    // not executable passes the write-and-execute rule.
    return {offending.empty(), offending.empty() ? std::to_string(pe.Sections().size()) + " sections, none" : "in" + offending};
}

// A call (E8 rel32) from the code to the address of a symbol, counted over the code section.
int CallsTo(const PeFile& pe, DWORD targetRva)
{
    const IMAGE_SECTION_HEADER* text = nullptr;
    // Kept in a local because text points into this vector and is still used after the loop.
    std::vector<IMAGE_SECTION_HEADER> sections = pe.Sections();
    for (const IMAGE_SECTION_HEADER& section : sections)
        if (pe.SectionName(section) == ".text")
            text = &section;
    std::vector<BYTE> code = pe.SectionBytes(".text");
    if (!text || targetRva == 0)
        return 0;
    int calls = 0;
    // Tries each byte offset instead of decoding instructions, so an E8 inside another instruction
    // is looked at too; it counts only if the four bytes after it happen to lead to the target.
    // The bound keeps those four bytes inside the section.
    for (size_t i = 0; i + 5 <= code.size(); ++i) {
        if (code[i] != 0xE8)
            continue;
        LONG offset = 0;
        // Copied because the displacement can lie at any alignment. It is signed, since a call may
        // go backwards.
        std::memcpy(&offset, &code[i + 1], 4);
        // The displacement counts from the end of the five-byte call. With .text at 0x1000, an E8
        // at i = 0x20 and an offset of 0x3DB, the target is 0x1000 + 0x20 + 5 + 0x3DB = 0x1400. A
        // negative offset works through unsigned wraparound.
        if (text->VirtualAddress + i + 5 + offset == targetRva)
            ++calls;
    }
    return calls;
}

// The guard symbol alone would show only that the support code was linked in; at least one direct
// call of the failure routine shows that functions were compiled with the check. A symbol address
// of 0 is taken as absent, and CallsTo then returns 0.
Verdict StackProtector(const PeFile& pe)
{
    DWORD fail = pe.SymbolRva(std::string(kSymbolPrefix) + "__stack_chk_fail");
    DWORD guard = pe.SymbolRva(std::string(kSymbolPrefix) + "__stack_chk_guard");
    int calls = CallsTo(pe, fail);
    return {guard != 0 && calls > 0,
            std::to_string(calls) + " calls of __stack_chk_fail, guard " + (guard ? "present" : "absent")};
}

Verdict ExportsFourEntryPoints(const PeFile& pe)
{
    auto exports = pe.At<IMAGE_EXPORT_DIRECTORY>(pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    if (!exports)
        return {false, "no export directory"};
    // In the order of the export name table, which PE keeps sorted by name; the position here also
    // gives the ordinal expected, 1 to 4.
    const char* want[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    auto names = pe.At<DWORD>(exports->AddressOfNames);
    auto ordinals = pe.At<WORD>(exports->AddressOfNameOrdinals);
    bool pass = exports->Base == 1 && exports->NumberOfFunctions == 4 && exports->NumberOfNames == 4 && names && ordinals;
    std::string found;
    for (DWORD i = 0; names && ordinals && i < exports->NumberOfNames; ++i) {
        const char* name = pe.TextAt(names[i]);
        // The ordinal table holds indexes into the function table, so the base is added to get the
        // public ordinal: index 2 with base 1 is @3.
        std::string entry = std::string(name ? name : "?") + " @" + std::to_string(ordinals[i] + exports->Base);
        // The test of i < 4 comes before want[i] is read, since a DLL with more names still runs
        // through the whole loop to list them in found.
        pass = pass && i < 4 && name && entry == std::string(want[i]) + " @" + std::to_string(i + 1);
        found += (found.empty() ? "" : ", ") + entry;
    }
    return {pass, found};
}

Verdict SystemImportsOnly(const PeFile& pe)
{
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
                                          "user32.dll", "gdi32.dll", "advapi32.dll"};
    auto import = pe.At<IMAGE_IMPORT_DESCRIPTOR>(pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    bool pass = import != nullptr;
    std::string found;
    // The import table has no count; a descriptor with a zero Name ends it. Names are lowered
    // before the lookup because their case varies, as in KERNEL32.dll. A table without entries
    // leaves found empty and fails the rule.
    for (; import && import->Name; ++import) {
        const char* name = pe.TextAt(import->Name);
        std::string dll = Lower(name ? name : "?");
        pass = pass && system.count(dll);
        found += (found.empty() ? "" : " ") + dll;
    }
    return {pass && !found.empty(), found};
}

// Every function the DLL imports by name, as "dll!name".
std::vector<std::string> ImportedFunctions(const PeFile& pe)
{
    std::vector<std::string> functions;
    auto import = pe.At<IMAGE_IMPORT_DESCRIPTOR>(pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    for (; import && import->Name; ++import) {
        const char* dll = pe.TextAt(import->Name);
        // The lookup table named by OriginalFirstThunk may be missing; in a file on disk
        // FirstThunk then holds the same entries.
        DWORD thunk = import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk;
        // Each entry is resolved again from its RVA, so the walk ends at the zero entry or when At
        // gives null. An entry is 4 bytes on x86 and 8 on x64, which is why the DLL must match the
        // test's bitness.
        for (auto entry = pe.At<IMAGE_THUNK_DATA>(thunk); entry && entry->u1.AddressOfData;
             entry = pe.At<IMAGE_THUNK_DATA>(thunk += sizeof(IMAGE_THUNK_DATA))) {
            // An import by ordinal carries a number where the others carry the RVA of a name, so
            // there is no name to read.
            if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal))
                continue;
            auto name = pe.At<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(entry->u1.AddressOfData));
            functions.push_back(Lower(dll ? dll : "?") + "!" + (name ? reinterpret_cast<const char*>(name->Name) : "?"));
        }
    }
    return functions;
}

// The guard comes from no cryptographic provider, which would be a module loaded into every host.
Verdict NoCryptographicProvider(const PeFile& pe)
{
    const std::vector<std::string> functions = ImportedFunctions(pe);
    std::string found;
    for (const std::string& function : functions)
        if (function.find("!Crypt") != std::string::npos)
            found += (found.empty() ? "" : " ") + function;
    // An empty list fails, otherwise an import table that could not be read would pass as one
    // without Crypt functions.
    return {!functions.empty() && found.empty(),
            found.empty() ? std::to_string(functions.size()) + " functions imported, none of them Crypt*" : found};
}

// Asks the Windows version API about the file by path, not through PeFile. The pointers that
// VerQueryValueW hands back point into block, so block has to live as long as they are used.
Verdict VersionMatches(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        return {false, "no version resource"};
    const DWORD ms = MAKELONG(QUORLIN_VERSION_MINOR, QUORLIN_VERSION_MAJOR), ls = MAKELONG(0, QUORLIN_VERSION_PATCH);
    bool pass = fixed->dwSignature == VS_FFI_SIGNATURE && fixed->dwFileType == VFT_DLL && fixed->dwFileVersionMS == ms &&
                fixed->dwFileVersionLS == ls && fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls;
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {{L"OriginalFilename", L"Quorlin.dll"},
                   {L"FileDescription", L"Vantrel support for Formula 1 grid"},
                   {L"FileVersion", L"" QUORLIN_VERSION_TEXT},
                   {L"ProductVersion", L"" QUORLIN_VERSION_TEXT},
                   {L"OLESelfRegister", L""}};
    std::string found = "file " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) +
                        "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    for (const auto& want : strings) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + want.name;
        wchar_t* value = nullptr;
        length = 0;
        // A string that is missing from this language block counts as different, just like one
        // with another text.
        bool same = VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value &&
                    std::wstring(value) == want.value;
        pass = pass && same;
        if (!same)
            found += ", " + std::string(want.name, want.name + wcslen(want.name)) + " differs";
    }
    return {pass, found + ", strings " + (pass ? "match" : "differ") + " " QUORLIN_VERSION_TEXT};
}

// The CRC that a GNU debug link carries: CRC-32 (the polynomial of zip and PNG) of the whole file.
DWORD Crc32(const std::vector<BYTE>& bytes)
{
    DWORD crc = 0xFFFFFFFF;
    for (BYTE b : bytes) {
        crc ^= b;
        // The subtraction makes a mask of all ones when the low bit is set and of zeros when it is
        // clear, so the polynomial is applied without a branch: 1 becomes 0xEDB88320, 2 becomes 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// No DWARF left in the DLL; its debug link names the file beside it and that file's CRC.
Verdict DebugInformationBeside(const PeFile& pe, const PeFile& debug)
{
    int dwarf = 0;
    for (const IMAGE_SECTION_HEADER& section : pe.Sections())
        dwarf += pe.SectionName(section).rfind(".debug_", 0) == 0;
    std::vector<BYTE> link = pe.SectionBytes(".gnu_debuglink");
    std::string name(link.begin(), std::find(link.begin(), link.end(), 0));
    // The link holds the name, a zero byte, padding to a multiple of four, then the CRC.
    // Quorlin.dll.debug has 17 characters, so the CRC starts at (17 + 4) & ~3 = 20.
    size_t crcAt = (name.size() + 4) & ~size_t(3);
    DWORD crc = 0;
    if (crcAt + 4 <= link.size())
        std::memcpy(&crc, &link[crcAt], 4);
    // Valid is asked first because the test does not assert that the debug file could be read; a
    // missing one shows up here as a CRC that differs.
    bool crcMatches = debug.Valid() && crc == Crc32(debug.Bytes());
    return {dwarf == 0 && name == "Quorlin.dll.debug" && crcMatches,
            std::to_string(dwarf) + " DWARF sections; link to \"" + name + "\", CRC " + (crcMatches ? "matches" : "differs")};
}

// mov fs:[0], r32 or imm32, or pop fs:[0]: how x86 code puts a handler at the head of the SEH chain.
int SehChainWrites(const std::vector<BYTE>& code)
{
    // True when the four bytes at i are there and all zero, the address 0 in fs:[0].
    auto zeroAt = [&](size_t i) { return i + 4 <= code.size() && !code[i] && !code[i + 1] && !code[i + 2] && !code[i + 3]; };
    int writes = 0;
    for (size_t i = 0; i + 2 < code.size(); ++i) {
        if (code[i] != 0x64)
            continue;
        // 0x64 is the fs prefix. A3 stores eax and has the address right after the opcode; 89, C7
        // and 8F have a ModRM byte first. Masking with 0xC7 drops its register field and leaves 05
        // for a bare 32-bit address: 64 89 0D 00 00 00 00, mov fs:[0], ecx, has 0D & C7 = 05 and
        // counts.
        BYTE op = code[i + 1], modrm = code[i + 2];
        if (op == 0xA3 && zeroAt(i + 2))
            ++writes;
        else if ((op == 0x89 || op == 0xC7 || op == 0x8F) && (modrm & 0xC7) == 0x05 && zeroAt(i + 3))
            ++writes;
    }
    return writes;
}

int SehChainWrites(const PeFile& pe)
{
    int writes = 0;
    for (const IMAGE_SECTION_HEADER& section : pe.Sections())
        if (section.Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE))
            writes += SehChainWrites(pe.SectionBytes(section));
    return writes;
}

// The flag and the code must agree: with NO_SEH set, Windows does not call a handler that lies in
// this image, so code that still installed one would lose it without notice.
Verdict NoSehHandler(const PeFile& pe)
{
    bool noSeh = Has(pe.DllCharacteristics(), IMAGE_DLLCHARACTERISTICS_NO_SEH);
    int writes = SehChainWrites(pe);
    return {noSeh && writes == 0, std::string("NO_SEH ") + (noSeh ? "set" : "clear") + ", " + std::to_string(writes) +
                                      " writes of fs:[0] in the code (no SafeSEH table: the toolchain makes none)"};
}

// The PE header's time stamp is the commit's, as the build was given it.
Verdict CommitTimeStamp(const PeFile& pe)
{
    char epoch[32] = "";
    // An unset variable leaves epoch empty, and the rule then fails; without the test of epoch[0],
    // a stamp of 0 would match the 0 that strtoul makes of empty text.
    GetEnvironmentVariableA("QUORLIN_SOURCE_DATE_EPOCH", epoch, sizeof epoch);
    DWORD stamp = pe.FileHeader().TimeDateStamp;
    return {epoch[0] && stamp == std::strtoul(epoch, nullptr, 10),
            "TimeDateStamp " + std::to_string(stamp) + ", the commit's " + (epoch[0] ? epoch : "(not given)")};
}

TEST(ShippedDll, MeetsEveryReleaseRule)
{
    const std::wstring path = BesideTestProgram(L"Quorlin.dll");
    PeFile pe(path);
    PeFile debug(BesideTestProgram(L"Quorlin.dll.debug"));
    ASSERT_TRUE(pe.Valid());
    // Stops here on a DLL of the other bitness, for which the choice of rules and the size of the
    // import entries would be wrong.
    ASSERT_EQ(quorlin_test::kImageMachine, pe.FileHeader().Machine);
    const Rule rules[] = {
        {"relocatable", Rule::Both, Relocatable},
        {"NX_COMPAT", Rule::Both, [](const PeFile& f) { return Flag(f, IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"); }},
        {"HIGH_ENTROPY_VA", Rule::X64Only,
         [](const PeFile& f) { return Flag(f, IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"); }},
        {"no section writable and executable", Rule::Both,
         [](const PeFile& f) { return NoSectionWith(f, IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE); }},
        {"no shared writable section", Rule::Both,
         [](const PeFile& f) { return NoSectionWith(f, IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_SHARED); }},
        {"stack protector in the code", Rule::Both, StackProtector},
        {"the four exports and nothing else", Rule::Both, ExportsFourEntryPoints},
        {"imports from system DLLs only", Rule::Both, SystemImportsOnly},
        {"no cryptographic provider imported", Rule::Both, NoCryptographicProvider},
        {"version resource of this version", Rule::Both, [&](const PeFile&) { return VersionMatches(path); }},
        {"debug information in Quorlin.dll.debug", Rule::Both,
         [&](const PeFile& f) { return DebugInformationBeside(f, debug); }},
        {"no SEH handler, and NO_SEH", Rule::X86Only, NoSehHandler},
        {"time stamp of the commit", Rule::Both, CommitTimeStamp},
    };
    std::printf("release rules for %ls (%s, %zu bytes):\n", path.c_str(), kX64 ? "x64" : "x86", pe.Bytes().size());
    for (const Rule& rule : rules) {
        // A rule for the other bitness is left out of the printed table, not shown as passed.
        if ((rule.applies == Rule::X64Only && !kX64) || (rule.applies == Rule::X86Only && kX64))
            continue;
        Verdict verdict = rule.check(pe);
        std::printf("  %-40s %s  %s\n", rule.name, verdict.pass ? "pass" : "FAIL", verdict.found.c_str());
        // EXPECT, not ASSERT, so one broken rule does not keep the later ones from being checked
        // and printed.
        EXPECT_TRUE(verdict.pass) << rule.name << ": " << verdict.found;
    }
}

// The canary is drawn when the DLL starts in a process: two processes that load it hold different
// values, neither of them the fixed one that the protector falls back to without a random source.
TEST(ShippedDll, StackGuardDiffersFromOneProcessToTheNext)
{
    PeFile pe(BesideTestProgram(L"Quorlin.dll"));
    ASSERT_TRUE(pe.Valid());
    // An RVA is the same wherever the DLL is loaded, so the value found in the file serves both
    // probe processes.
    DWORD guard = pe.SymbolRva(std::string(kSymbolPrefix) + "__stack_chk_guard");
    ASSERT_NE(0u, guard);
    wchar_t command[64];
    swprintf(command, 64, L"guard_probe.exe %lx", static_cast<unsigned long>(guard));
    const std::wstring folder = BesideTestProgram(L"");
    std::vector<std::string> values;
    for (int run = 0; run < 2; ++run) {
        quorlin_test::Finished probe = quorlin_test::RunIn(folder, command, 30000);
        ASSERT_EQ(0u, probe.exitCode) << probe.output;
        std::vector<std::string> lines = quorlin_test::Lines(probe.output);
        ASSERT_EQ(1u, lines.size()) << probe.output;
        values.push_back(lines[0]);
    }
    const unsigned long long fallback = kX64 ? 0xFF0A000000000000ull : 0xFF0A0000ull;
    std::printf("stack guard in two processes: %s, %s\n", values[0].c_str(), values[1].c_str());
    EXPECT_NE(values[0], values[1]);
    for (const std::string& value : values) {
        // strtoull gives 0 for text that does not start with a hex number, so the check against 0
        // also catches a probe line that is no value.
        unsigned long long number = std::strtoull(value.c_str(), nullptr, 16);
        EXPECT_NE(0ull, number) << value;
        EXPECT_NE(fallback, number) << value;
    }
}

} // namespace
