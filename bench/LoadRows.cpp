// Loading the server DLL as COM does for the host's first object, against loading a DLL that does
// nothing; and the memory one server object takes.
#include "bench/Bench.h"

#include <cstdio>

namespace bench {

namespace {

// The entry point is looked up by name at run time, so this type has to match DllGetClassObject in
// signature and calling convention; the cast below hides any mismatch from the compiler.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// Load, class object, one object, everything released, unload.
HRESULT LoadAndCreate(const wchar_t* path)
{
    HMODULE dll = LoadLibraryW(path);
    if (!dll)
        return HRESULT_FROM_WIN32(GetLastError());
    auto getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    // A DLL without the export yields E_FAIL and a null factory, and control then falls through to
    // FreeLibrary.
    HRESULT hr = getClassObject ? getClassObject(CLSID_Quorlin, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                                : E_FAIL;
    IUnknown* object = nullptr;
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    // Object and factory go before FreeLibrary, because the code of their Release lives in the DLL
    // being unloaded.
    if (object)
        object->Release();
    if (factory)
        factory->Release();
    FreeLibrary(dll);
    return hr;
}

// Makes one trial run and puts its outcome into words; an empty string means no warning. E_FAIL,
// for one, reads "creating the object answered 80004005". If the path still names a loaded module
// afterwards, further LoadLibraryW calls would only raise its reference count.
std::string LoadWarning(const wchar_t* path)
{
    HRESULT hr = LoadAndCreate(path);
    char text[160] = "";
    if (FAILED(hr))
        std::snprintf(text, sizeof(text), "creating the object answered %08lX", static_cast<unsigned long>(hr));
    else if (GetModuleHandleW(path))
        std::snprintf(text, sizeof(text), "the DLL stays loaded after FreeLibrary: the figure is not of a load");
    return text;
}

} // namespace

void BesideBenchmark(const wchar_t* file, wchar_t (&path)[MAX_PATH])
{
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* name = path + length;
    // Stops just after the last separator. For C:\b\bench.exe name ends at offset 5, which leaves
    // 255 characters for file and its terminator.
    while (name > path && name[-1] != L'\\' && name[-1] != L'/')
        --name;
    lstrcpynW(name, file, static_cast<int>(MAX_PATH - (name - path)));
}

void AddLoadRows(Bench& bench)
{
    const char* const name = "DLL load, class object, first CreateInstance";
    if (!bench.options.Wanted(name))
        return;
    // Static storage lets the lambdas below use both paths without a capture.
    static wchar_t server[MAX_PATH];
    static wchar_t empty[MAX_PATH];
    BesideBenchmark(L"Quorlin.dll", server);
    BesideBenchmark(L"quorlin_bench_empty.dll", empty);
    std::string warning = LoadWarning(server);
    HMODULE floorDll = LoadLibraryW(empty);
    if (!floorDll)
        warning = "the empty DLL does not load";
    FreeLibrary(floorDll);
    Row row = Measure(
        name, LoadIterations(bench.options), bench.options.rounds,
        [] { LoadAndCreate(server); },
        [] {
            HMODULE dll = LoadLibraryW(empty);
            FreeLibrary(dll);
        });
    row.warning = warning;
    row.ownCounted = false;
    bench.rows.push_back(row);
}

// The object is built the way the class object builds it, and let go at once.
void NoteObjectMemory(Bench& bench)
{
    // The counts are averages over these runs; each object is released within its run, so they
    // tell what construction requests, not what stays allocated.
    const long n = 100;
    PerCall made = Counting::Count(
        [] {
            IUnknown* object = nullptr;
            if (SUCCEEDED(CQuorlin::_CreatorClass::CreateInstance(nullptr, IID_IUnknown,
                                                                  reinterpret_cast<void**>(&object))))
                object->Release();
        },
        n);
    char text[300];
    std::snprintf(text, sizeof(text),
                  "server object: sizeof(CComObject<CQuorlin>) = %u bytes; one construction allocates %.2f heap "
                  "blocks of %.0f bytes in all, from %.2f requests of ours",
                  static_cast<unsigned>(sizeof(CComObject<CQuorlin>)), made.heapBlocks, made.heapBytes,
                  made.ownRequests);
    bench.notes.push_back(text);
}

} // namespace bench
