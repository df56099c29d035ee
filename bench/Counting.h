#pragma once
// What one call of a path allocates, and how many trace lines it writes. Three counters:
//
// - heap blocks: every RtlAllocateHeap on the benchmark's thread, from any module (msvcrt's malloc,
//   CoTaskMemAlloc under oleaut32's strings and arrays, kernelbase's own), counted at ntdll's entry
//   point, which is hot-patched for the length of a count. Strings that oleaut32 hands out from its
//   cache of freed strings reach no heap and are not counted here.
// - our requests: calls that the code linked into the benchmark (the server's and the floors') makes
//   to the allocating functions it imports (malloc and operator new, HeapAlloc, CoTaskMemAlloc, the
//   Sys*String and SafeArray allocators), counted through the benchmark's own import address table.
//   What a system function allocates inside (a conversion's string) is not a request of ours.
// - trace lines: calls to OutputDebugStringW through the same table.
#include <windows.h>

#include <string>
#include <vector>

namespace bench {

// Calls per call of the path to one function the benchmark imports, "dll!name".
struct ImportCalls {
    std::string function;
    double perCall;
};

struct PerCall {
    double heapBlocks = 0;
    double heapBytes = 0;
    double ownRequests = 0;
    double traceLines = 0;
};

class Counting {
public:
    // Once, before any count; says which counters work.
    static void Install();
    static bool HeapCounted();
    static bool OwnCounted();

    // While stubbed, OutputDebugStringW and IsChild called from the benchmark's code return at once
    // (IsChild answering FALSE), so that what remains of a path is the server's own work.
    static void StubSystemCalls(bool stubbed);

    template <class Fn>
    static PerCall Count(Fn&& fn, long iterations)
    {
        Begin();
        for (long i = 0; i < iterations; ++i)
            fn();
        return End(iterations);
    }

    // Every imported function the code linked into the benchmark calls, with its calls per call:
    // a profile of what a path asks of the system. Trace output keeps its stub when stubbed.
    template <class Fn>
    static std::vector<ImportCalls> CountImports(Fn&& fn, long iterations)
    {
        BeginImports();
        for (long i = 0; i < iterations; ++i)
            fn();
        return EndImports(iterations);
    }

private:
    static void Begin();
    static PerCall End(long iterations);
    static void BeginImports();
    static std::vector<ImportCalls> EndImports(long iterations);
};

} // namespace bench
