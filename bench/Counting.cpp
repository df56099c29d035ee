#include "bench/Counting.h"

#include "platform/ImportTable.h"

#include <cstring>
#include <memory>

namespace bench {

namespace {

// Written by the generated code below; only the benchmark's thread counts.
volatile LONG g_heapBlocks = 0;
volatile LONG g_heapBytes = 0;
volatile LONG g_ownRequests = 0;
volatile LONG g_traceLines = 0;
DWORD g_thread = 0;

struct AllocatorImport {
    const char* dll;
    const char* name;
};

const AllocatorImport kAllocators[] = {
    {"msvcrt.dll", "malloc"}, {"msvcrt.dll", "calloc"}, {"msvcrt.dll", "realloc"},
    {"msvcrt.dll", "_strdup"}, {"msvcrt.dll", "_wcsdup"},
    {"kernel32.dll", "HeapAlloc"}, {"kernel32.dll", "HeapReAlloc"}, {"kernel32.dll", "LocalAlloc"},
    {"kernel32.dll", "GlobalAlloc"},
    {"ole32.dll", "CoTaskMemAlloc"}, {"ole32.dll", "CoTaskMemRealloc"},
    {"oleaut32.dll", "SysAllocString"}, {"oleaut32.dll", "SysAllocStringLen"},
    {"oleaut32.dll", "SysAllocStringByteLen"}, {"oleaut32.dll", "SysReAllocString"},
    {"oleaut32.dll", "SysReAllocStringLen"},
    {"oleaut32.dll", "SafeArrayCreate"}, {"oleaut32.dll", "SafeArrayCreateEx"},
    {"oleaut32.dll", "SafeArrayCreateVector"}, {"oleaut32.dll", "SafeArrayCreateVectorEx"},
    {"oleaut32.dll", "SafeArrayAllocDescriptor"}, {"oleaut32.dll", "SafeArrayAllocDescriptorEx"},
    {"oleaut32.dll", "SafeArrayAllocData"}, {"oleaut32.dll", "SafeArrayCopy"},
    {"oleaut32.dll", "SafeArrayRedim"},
};
const int kAllocatorCount = sizeof(kAllocators) / sizeof(kAllocators[0]);

// Machine code is written by hand into one executable block: the counting thunks of the imports,
// the stubs, and the heap entry's detour. In 64-bit code an absolute address is reached through
// r11, which is volatile and carries no argument at a function's entry.
class CodePage {
public:
    bool Ready()
    {
        if (!m_base)
            m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        return m_base != nullptr;
    }
    BYTE* Here() const { return m_base + m_end; }
    void Byte(BYTE value) { m_base[m_end++] = value; }
    void Word(DWORD value) { Bytes(&value, sizeof(value)); }
#ifdef _WIN64
    void Address(const volatile void* address)
    {
        const DWORD_PTR value = reinterpret_cast<DWORD_PTR>(address);
        Bytes(&value, sizeof(value));
    }
    // mov r11, address
    void LoadScratch(const volatile void* address)
    {
        Byte(0x49);
        Byte(0xBB);
        Address(address);
    }
    // inc dword ptr [counter]
    void Increment(const volatile LONG* counter)
    {
        LoadScratch(counter);
        Byte(0x41);
        Byte(0xFF);
        Byte(0x03);
    }
    // jmp qword ptr [cell]
    void JumpThrough(void* const* cell)
    {
        LoadScratch(cell);
        Byte(0x41);
        Byte(0xFF);
        Byte(0x23);
    }
    // jmp qword ptr [rip]; the target follows
    void JumpTo(const BYTE* target)
    {
        Byte(0xFF);
        Byte(0x25);
        Word(0);
        Address(target);
    }
    // ret
    void Return() { Byte(0xC3); }
#else
    void Address(const volatile void* address) { Word(static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(address))); }
    // inc dword ptr [counter]
    void Increment(const volatile LONG* counter)
    {
        Byte(0xFF);
        Byte(0x05);
        Address(counter);
    }
    // jmp dword ptr [cell]
    void JumpThrough(void* const* cell)
    {
        Byte(0xFF);
        Byte(0x25);
        Address(cell);
    }
    // jmp rel32
    void JumpTo(const BYTE* target)
    {
        Byte(0xE9);
        Word(static_cast<DWORD>(target - (Here() + 4)));
    }
    // ret with the bytes of the stdcall arguments
    void Return(WORD argumentBytes)
    {
        Byte(0xC2);
        Bytes(&argumentBytes, sizeof(argumentBytes));
    }
#endif

private:
    // Far more than the thunks of every import (12 bytes each), the stubs and the detour need.
    static const SIZE_T kSize = 64 * 1024;
    void Bytes(const void* bytes, SIZE_T size)
    {
        std::memcpy(m_base + m_end, bytes, size);
        m_end += size;
    }

    BYTE* m_base = nullptr;
    SIZE_T m_end = 0;
};

CodePage g_code;

void WriteCode(void* at, const void* bytes, SIZE_T size)
{
    DWORD old = 0;
    VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(at, bytes, size);
    VirtualProtect(at, size, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, size);
}

// One entry of the benchmark's import address table.
struct ImportSlot {
    void** entry = nullptr;
    void* original = nullptr;
    void* thunk = nullptr;
    void Point(void* target) { WriteCode(entry, &target, sizeof(target)); }
};

// The benchmark's own entry for one import.
void** FindImport(const char* dll, const char* name)
{
    void** found = nullptr;
    ForEachImport(GetModuleHandleW(nullptr), [&](const char* module, const char* function, void** entry) {
        if (lstrcmpiA(module, dll) == 0 && std::strcmp(function, name) == 0)
            found = entry;
        return found != nullptr;
    });
    return found;
}

// One counter per import, for profiles; built on the first profile.
struct ProfiledImport {
    ImportSlot slot;
    std::string function;
    volatile LONG calls;
};
std::vector<std::unique_ptr<ProfiledImport>> g_profiled;

ImportSlot g_allocators[kAllocatorCount];
int g_allocatorSlots = 0;
ImportSlot g_traceOutput;
void* g_traceStub = nullptr;
bool g_traceStubbed = false;
ImportSlot g_isChild;
void* g_isChildStub = nullptr;

// A thunk that counts the call and goes on to the imported function.
void* CountingThunk(ImportSlot& slot, const volatile LONG* counter)
{
    void* thunk = g_code.Here();
    g_code.Increment(counter);
    g_code.JumpThrough(&slot.original);
    return thunk;
}

void BuildProfile()
{
    ForEachImport(GetModuleHandleW(nullptr), [](const char* dll, const char* name, void** entry) {
        auto import = std::make_unique<ProfiledImport>();
        import->slot.entry = entry;
        import->slot.original = entry == g_traceOutput.entry ? g_traceOutput.original
                                : entry == g_isChild.entry   ? g_isChild.original
                                                             : *entry;
        import->function = std::string(dll) + "!" + name;
        import->calls = 0;
        import->slot.thunk = CountingThunk(import->slot, &import->calls);
        g_profiled.push_back(std::move(import));
        return false;
    });
}

void InstallAllocators()
{
    for (const AllocatorImport& import : kAllocators) {
        ImportSlot& slot = g_allocators[g_allocatorSlots];
        slot.entry = FindImport(import.dll, import.name);
        if (!slot.entry)
            continue;
        slot.original = *slot.entry;
        slot.thunk = CountingThunk(slot, &g_ownRequests);
        ++g_allocatorSlots;
    }
}

// The stub counts too, and returns (past its one stdcall argument in 32-bit code).
void InstallTraceOutput()
{
    g_traceOutput.entry = FindImport("kernel32.dll", "OutputDebugStringW");
    if (!g_traceOutput.entry)
        return;
    g_traceOutput.original = *g_traceOutput.entry;
    g_traceOutput.thunk = CountingThunk(g_traceOutput, &g_traceLines);
    g_traceStub = g_code.Here();
    g_code.Increment(&g_traceLines);
#ifdef _WIN64
    g_code.Return();
#else
    g_code.Return(4);
#endif
}

// The stub answers FALSE: xor eax, eax; ret (past two stdcall arguments in 32-bit code).
void InstallIsChild()
{
    g_isChild.entry = FindImport("user32.dll", "IsChild");
    if (!g_isChild.entry)
        return;
    g_isChild.original = *g_isChild.entry;
    g_isChildStub = g_code.Here();
    g_code.Byte(0x31);
    g_code.Byte(0xC0);
#ifdef _WIN64
    g_code.Return();
#else
    g_code.Return(8);
#endif
}

// RtlAllocateHeap under Wine starts with the no-op that hot patching expects, after padding: the
// padding takes a long jump to the detour and the start of the no-op a short jump back onto it, so
// the detour resumes just past the no-op.
#ifdef _WIN64
const BYTE kHotPatchEntry[] = {0x48, 0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00};  // lea rsp, [rsp]
const BYTE kShortJumpBack[] = {0xEB, 0xF0};
const int kPadding = 14;
#else
const BYTE kHotPatchEntry[] = {0x8B, 0xFF};  // mov edi, edi
const BYTE kShortJumpBack[] = {0xEB, 0xF9};
const int kPadding = 5;
#endif

BYTE* g_heapEntry = nullptr;
BYTE g_heapPadding[kPadding];

bool Patchable(const BYTE* entry)
{
    if (std::memcmp(entry, kHotPatchEntry, sizeof(kHotPatchEntry)) != 0)
        return false;
    for (int k = 1; k <= kPadding; ++k)
        if (entry[-k] != 0xCC && entry[-k] != 0x90)
            return false;
    return true;
}

// The detour: counts the block and its requested size when on the benchmark's thread.
#ifdef _WIN64
// The size is the third argument, in r8.
void BuildHeapDetour(const BYTE* entry)
{
    g_code.Byte(0x50);                                          // push rax
    g_code.Byte(0x65); g_code.Byte(0x8B); g_code.Byte(0x04); g_code.Byte(0x25);
    g_code.Word(0x48);                                          // mov eax, gs:[0x48] (the thread id)
    g_code.LoadScratch(&g_thread);
    g_code.Byte(0x41); g_code.Byte(0x3B); g_code.Byte(0x03);    // cmp eax, [r11]
    g_code.Byte(0x75); g_code.Byte(0x1A);                       // jne over the next 26 bytes
    g_code.Increment(&g_heapBlocks);                            // 13 bytes
    g_code.LoadScratch(&g_heapBytes);
    g_code.Byte(0x45); g_code.Byte(0x01); g_code.Byte(0x03);    // add [r11], r8d
    g_code.Byte(0x58);                                          // pop rax
    g_code.JumpTo(entry + sizeof(kHotPatchEntry));
}

#else
// The size is the third stdcall argument, 16 bytes up once eax is saved.
void BuildHeapDetour(const BYTE* entry)
{
    g_code.Byte(0x50);                                         // push eax
    g_code.Byte(0x64); g_code.Byte(0xA1); g_code.Word(0x24);   // mov eax, fs:[0x24] (the thread id)
    g_code.Byte(0x3B); g_code.Byte(0x05); g_code.Address(&g_thread);  // cmp eax, [g_thread]
    g_code.Byte(0x75); g_code.Byte(0x10);                      // jne over the next 16 bytes
    g_code.Increment(&g_heapBlocks);                           // 6 bytes
    g_code.Byte(0x8B); g_code.Byte(0x44); g_code.Byte(0x24); g_code.Byte(0x10);  // mov eax, [esp+16]
    g_code.Byte(0x01); g_code.Byte(0x05); g_code.Address(&g_heapBytes);          // add [g_heapBytes], eax
    g_code.Byte(0x58);                                         // pop eax
    g_code.JumpTo(entry + sizeof(kHotPatchEntry));
}
#endif

BYTE* g_heapDetour = nullptr;

#ifdef _WIN64
// jmp qword ptr [rip]; the detour's address follows
void LongJump(BYTE (&jump)[kPadding], const BYTE*)
{
    const DWORD_PTR detour = reinterpret_cast<DWORD_PTR>(g_heapDetour);
    jump[0] = 0xFF;
    jump[1] = 0x25;
    std::memset(jump + 2, 0, 4);
    std::memcpy(jump + 6, &detour, sizeof(detour));
}
#else
// jmp rel32 from the padding
void LongJump(BYTE (&jump)[kPadding], const BYTE* at)
{
    const DWORD distance = static_cast<DWORD>(g_heapDetour - (at + kPadding));
    jump[0] = 0xE9;
    std::memcpy(jump + 1, &distance, sizeof(distance));
}
#endif

void InstallHeapDetour()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto entry = reinterpret_cast<BYTE*>(ntdll ? GetProcAddress(ntdll, "RtlAllocateHeap") : nullptr);
    if (!entry || !Patchable(entry))
        return;
    g_heapEntry = entry;
    std::memcpy(g_heapPadding, entry - kPadding, kPadding);
    g_heapDetour = g_code.Here();
    BuildHeapDetour(entry);
}

void PatchHeap(bool on)
{
    if (!g_heapEntry)
        return;
    if (on) {
        BYTE jump[kPadding];
        LongJump(jump, g_heapEntry - kPadding);
        WriteCode(g_heapEntry - kPadding, jump, kPadding);
        WriteCode(g_heapEntry, kShortJumpBack, sizeof(kShortJumpBack));
    } else {
        WriteCode(g_heapEntry, kHotPatchEntry, sizeof(kHotPatchEntry));
        WriteCode(g_heapEntry - kPadding, g_heapPadding, kPadding);
    }
}

// A stubbed entry keeps its stub while a profile counts.
bool Stubbed(void** entry)
{
    return g_traceStubbed && (entry == g_traceOutput.entry || entry == g_isChild.entry);
}

void PointTraceOutput(bool counting)
{
    if (!g_traceOutput.entry)
        return;
    if (g_traceStubbed)
        g_traceOutput.Point(g_traceStub);
    else
        g_traceOutput.Point(counting ? g_traceOutput.thunk : g_traceOutput.original);
}

} // namespace

void Counting::Install()
{
    g_thread = GetCurrentThreadId();
    if (!g_code.Ready())
        return;
    InstallAllocators();
    InstallTraceOutput();
    InstallIsChild();
    InstallHeapDetour();
}

bool Counting::HeapCounted()
{
    return g_heapEntry != nullptr;
}

bool Counting::OwnCounted()
{
    return g_allocatorSlots > 0;
}

void Counting::StubSystemCalls(bool stubbed)
{
    g_traceStubbed = stubbed && g_traceStub;
    PointTraceOutput(false);
    if (g_isChild.entry)
        g_isChild.Point(stubbed ? g_isChildStub : g_isChild.original);
}

void Counting::Begin()
{
    g_heapBlocks = 0;
    g_heapBytes = 0;
    g_ownRequests = 0;
    g_traceLines = 0;
    for (int k = 0; k < g_allocatorSlots; ++k)
        g_allocators[k].Point(g_allocators[k].thunk);
    PointTraceOutput(true);
    PatchHeap(true);
}

void Counting::BeginImports()
{
    if (g_profiled.empty())
        BuildProfile();
    for (auto& import : g_profiled) {
        import->calls = 0;
        if (!Stubbed(import->slot.entry))
            import->slot.Point(import->slot.thunk);
    }
}

// The counts are taken before the entries are put back, since putting them back calls imports too.
std::vector<ImportCalls> Counting::EndImports(long iterations)
{
    double n = iterations > 0 ? iterations : 1;
    std::vector<ImportCalls> calls;
    for (auto& import : g_profiled)
        if (import->calls)
            calls.push_back({import->function, import->calls / n});
    for (auto& import : g_profiled)
        if (!Stubbed(import->slot.entry))
            import->slot.Point(import->slot.original);
    return calls;
}

PerCall Counting::End(long iterations)
{
    PatchHeap(false);
    PointTraceOutput(false);
    for (int k = 0; k < g_allocatorSlots; ++k)
        g_allocators[k].Point(g_allocators[k].original);
    PerCall counts;
    double n = iterations > 0 ? iterations : 1;
    counts.heapBlocks = g_heapBlocks / n;
    counts.heapBytes = g_heapBytes / n;
    counts.ownRequests = g_ownRequests / n;
    counts.traceLines = g_traceLines / n;
    return counts;
}

} // namespace bench
