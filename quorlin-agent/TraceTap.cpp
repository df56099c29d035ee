#include "quorlin-agent/TraceTap.h"

#include "engine/Console.h"
#include "platform/ImportTable.h"

#include <atomic>
#include <cstring>

namespace quorlin_host {
namespace {

typedef void(WINAPI* Writer)(const wchar_t* text);

// The thread that hears, and its tap: read on other threads only to find that they are not it.
std::atomic<DWORD> g_hearing{0};
TraceTap* g_tap = nullptr;
// What the entry named before: kept once known, for a call that comes after the entry is put back.
std::atomic<Writer> g_next{nullptr};
std::atomic<long> g_callers{0};

void** EntryOf(HMODULE module)
{
    void** found = nullptr;
    ForEachImport(module, [&found](const char* dll, const char* name, void** entry) {
        if (_stricmp(dll, "kernel32.dll") != 0 || std::strcmp(name, "OutputDebugStringW") != 0)
            return false;
        found = entry;
        return true;
    });
    return found;
}

// False, with nothing written, when the entry's page can't be made writable.
bool Write(void** entry, void* value)
{
    DWORD was = 0;
    if (!VirtualProtect(entry, sizeof(*entry), PAGE_READWRITE, &was))
        return false;
    InterlockedExchangePointer(entry, value);
    VirtualProtect(entry, sizeof(*entry), was, &was);
    return true;
}

}  // namespace

// Runs in the module's frames, on any of the process's threads: nothing may be thrown from here.
void WINAPI Tapped(const wchar_t* text)
{
    ++g_callers;
    if (text && GetCurrentThreadId() == g_hearing.load()) {
        try {
            g_tap->hear_(text);
        } catch (...) {
        }
    }
    g_next.load()(text);
    --g_callers;
}

TraceTap::TraceTap(const void* inModule, std::function<void(const std::wstring& line)> hear) : hear_(std::move(hear))
{
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<const wchar_t*>(inModule), &module_))
        throw HostError(kExitSystem, L"cannot hear the server's trace: " + ErrorText(GetLastError()));
    entry_ = EntryOf(module_);
    if (!entry_) {
        FreeLibrary(module_);
        throw HostError(kExitSystem, L"cannot hear the server's trace: the server does not call OutputDebugStringW");
    }
    g_next = reinterpret_cast<Writer>(*entry_);
    g_tap = this;
    g_hearing = GetCurrentThreadId();
    if (!Write(entry_, reinterpret_cast<void*>(&Tapped))) {
        const DWORD error = GetLastError();
        g_hearing = 0;
        g_tap = nullptr;
        FreeLibrary(module_);
        throw HostError(kExitSystem, L"cannot hear the server's trace: " + ErrorText(error));
    }
}

TraceTap::~TraceTap()
{
    Write(entry_, reinterpret_cast<void*>(g_next.load()));
    g_hearing = 0;
    g_tap = nullptr;
    FreeLibrary(module_);
}

void TraceTap::AwaitCallers()
{
    while (g_callers.load())
        SwitchToThread();
}

}  // namespace quorlin_host
