// Many threads on the real DLL's entry points. A program of its own: under heap validation it
// runs with the heap's tail, free and parameter checks but without the walk of the whole heap at
// every call, which Wine 8 makes while other threads change the heap and so reports blocks that are
// sound (tools/heap-check.sh). Each block a thread frees is validated at the free, and every heap
// once the threads are done (support/HeapChecks.h).
#include "Quorlin.h"
#include "TavHost.h"
#include "platform/Handle.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace quorlin_test {
namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

struct ThreadTally {
    std::atomic<long> failures{0};
    std::atomic<long> unloadWhileHeld{0};  // DllCanUnloadNow answering S_OK while the thread held a lock
    std::atomic<long> rounds{0};
};

// One thread's round: the class object, an object through it, a lock, the unload question with
// everything still held, and everything let go.
void Round(GetClassObjectFn getClassObject, CanUnloadNowFn canUnloadNow, std::set<void*>& factories,
           ThreadTally& tally)
{
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(CLSID_Quorlin, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory) {
        ++tally.failures;
        return;
    }
    factories.insert(factory);
    IUnknown* object = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_ITavCustomSupportServer, reinterpret_cast<void**>(&object))))
        ++tally.failures;
    if (FAILED(factory->LockServer(TRUE)))
        ++tally.failures;
    if (canUnloadNow() != S_FALSE)
        ++tally.unloadWhileHeld;
    if (object)
        object->Release();
    factory->LockServer(FALSE);
    factory->Release();
    ++tally.rounds;
}

TEST(Threads, ManyThreadsOnTheEntryPointsShareOneClassObjectAndCountRight)
{
    HMODULE module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
    ASSERT_NE(nullptr, module);
    auto getClassObject = Export<GetClassObjectFn>(module, "DllGetClassObject");
    auto canUnloadNow = Export<CanUnloadNowFn>(module, "DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);
    ASSERT_EQ(S_OK, canUnloadNow());

    const int kThreads = 16, kRounds = 400;
    CHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ThreadTally tally;
    std::vector<std::set<void*>> factories(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            for (int round = 0; round < kRounds; ++round)
                Round(getClassObject, canUnloadNow, factories[i], tally);
        });
    SetEvent(go);
    for (std::thread& thread : threads)
        thread.join();

    std::set<void*> all;
    for (const std::set<void*>& seen : factories)
        all.insert(seen.begin(), seen.end());
    EXPECT_EQ(1u, all.size()) << "threads were handed different class objects";
    EXPECT_EQ(0, tally.failures.load());
    EXPECT_EQ(0, tally.unloadWhileHeld.load());
    EXPECT_EQ(kThreads * kRounds, tally.rounds.load());
    EXPECT_EQ(S_OK, canUnloadNow()) << "the lock count did not come back to 0";
    FreeLibrary(module);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"Quorlin.dll"));
}

} // namespace
} // namespace quorlin_test
