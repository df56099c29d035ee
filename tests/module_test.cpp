// The DLL as a host meets it: loaded by path, reached through its exports only. Each test loads a
// fresh copy, so the class object and the lock count start from nothing.
#include "Quorlin.h"
#include "TavHost.h"
#include "platform/ComPtr.h"
#include "support/CountedUnknowns.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

using quorlin_test::Outer;

class ModuleTest : public ::testing::Test {
public:
    void SetUp() override
    {
        module = LoadLibraryW(BesideTestProgram(L"Quorlin.dll").c_str());
        ASSERT_NE(nullptr, module);
        getClassObject = Export<GetClassObjectFn>(module, "DllGetClassObject");
        canUnloadNow = Export<CanUnloadNowFn>(module, "DllCanUnloadNow");
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }
    void TearDown() override
    {
        // Whatever a test took it gave back: the host may now unload the DLL.
        if (canUnloadNow) {
            EXPECT_EQ(S_OK, canUnloadNow());
        }
        if (module)
            FreeLibrary(module);
        EXPECT_EQ(nullptr, GetModuleHandleW(L"Quorlin.dll")) << "the next test would not start fresh";
    }

    CComPtr<IClassFactory> Factory()
    {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, getClassObject(CLSID_Quorlin, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
        return factory;
    }
    // A server object through a class object that is let go at once.
    CComPtr<IUnknown> Create(IUnknown* outer)
    {
        CComPtr<IUnknown> object;
        if (CComPtr<IClassFactory> factory = Factory()) {
            EXPECT_EQ(S_OK, factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)));
        }
        return object;
    }

    HMODULE module = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
};

// ---- DllGetClassObject

struct ClassObjectCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
};

const ClassObjectCase kClassObjectCases[] = {
    {"IUnknown", &CLSID_Quorlin, &IID_IUnknown, S_OK},
    {"IClassFactory", &CLSID_Quorlin, &IID_IClassFactory, S_OK},
    {"IDispatch", &CLSID_Quorlin, &IID_IDispatch, E_NOINTERFACE},
    {"TypeLibraryId", &LIBID_QUORLINLib, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    {"NullClassId", &CLSID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
};

class ClassObject : public ModuleTest, public ::testing::WithParamInterface<ClassObjectCase> {};

TEST_P(ClassObject, AnswersTheCachedObjectOrNothing)
{
    const ClassObjectCase& c = GetParam();
    void* got = &got;
    EXPECT_EQ(c.hr, getClassObject(*c.clsid, *c.iid, &got));
    if (FAILED(c.hr)) {
        EXPECT_EQ(nullptr, got);
        return;
    }
    CComPtr<IUnknown> held;
    held.Attach(static_cast<IUnknown*>(got));
    // The class object's identity is its IClassFactory, and a later request gets the same object.
    EXPECT_EQ(static_cast<IUnknown*>(Factory().p), held.p);
}

INSTANTIATE_TEST_SUITE_P(Requests, ClassObject, ::testing::ValuesIn(kClassObjectCases),
                         [](const ::testing::TestParamInfo<ClassObjectCase>& info) { return info.param.name; });

TEST_F(ModuleTest, ClassObjectWithoutOutPointerIsRefused)
{
    EXPECT_EQ(E_POINTER, getClassObject(CLSID_Quorlin, IID_IClassFactory, nullptr));
}

TEST_F(ModuleTest, ThreadsAskingAtOnceShareOneClassObject)
{
    const int kThreads = 8;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<void*> got(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            results[i] = getClassObject(CLSID_Quorlin, IID_IClassFactory, &got[i]);
        });
    SetEvent(go);
    for (std::thread& thread : threads)
        thread.join();
    CloseHandle(go);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(S_OK, results[i]) << i;
        EXPECT_EQ(got[0], got[i]) << i;
        if (got[i])
            static_cast<IUnknown*>(got[i])->Release();
    }
}

// ---- DllCanUnloadNow: each thing a host may hold keeps the DLL loaded until it is let go

using LetGo = std::function<void()>;

LetGo Holding(IUnknown* object)
{
    CComPtr<IUnknown> held(object);
    return [held]() mutable { held.Release(); };
}

struct HoldCase {
    const char* name;
    LetGo (*take)(ModuleTest& test);
};

LetGo TakeClassObject(ModuleTest& test)
{
    return Holding(test.Factory());
}

// A third reference going back to two leaves the lock in place.
LetGo TakeClassObjectTwiceGiveOneBack(ModuleTest& test)
{
    CComPtr<IClassFactory> first = test.Factory();
    CComPtr<IClassFactory> second = test.Factory();
    second.Release();
    return Holding(first);
}

LetGo TakeServerLock(ModuleTest& test)
{
    if (CComPtr<IClassFactory> factory = test.Factory()) {
        EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    }
    return [&test] {
        if (CComPtr<IClassFactory> factory = test.Factory()) {
            EXPECT_EQ(S_OK, factory->LockServer(FALSE));
        }
    };
}

LetGo TakeServerObject(ModuleTest& test)
{
    return Holding(test.Create(nullptr));
}

LetGo TakeAggregatedServerObject(ModuleTest& test)
{
    auto outer = std::make_shared<Outer>();
    CComPtr<IUnknown> inner = test.Create(outer.get());
    return [outer, inner]() mutable { inner.Release(); };
}

const HoldCase kHolds[] = {
    {"ClassObject", TakeClassObject},
    {"ClassObjectAfterASecondReferenceWentBack", TakeClassObjectTwiceGiveOneBack},
    {"LockServer", TakeServerLock},
    {"ServerObject", TakeServerObject},
    {"AggregatedServerObject", TakeAggregatedServerObject},
};

class ModuleHold : public ModuleTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(ModuleHold, KeepsTheModuleLoadedUntilLetGo)
{
    ASSERT_EQ(S_OK, canUnloadNow());
    LetGo letGo = GetParam().take(*this);
    EXPECT_EQ(S_FALSE, canUnloadNow());
    letGo();
    EXPECT_EQ(S_OK, canUnloadNow());
}

INSTANTIATE_TEST_SUITE_P(Holds, ModuleHold, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// ---- IClassFactory::CreateInstance

struct CreateCase {
    const char* name;
    bool aggregated;
    const IID* iid;
    HRESULT hr;
};

const CreateCase kCreateCases[] = {
    {"IUnknown", false, &IID_IUnknown, S_OK},
    {"ITavCustomRecord", false, &IID_ITavCustomRecord, S_OK},
    {"OutsideTheInterfaceMap", false, &IID_ITavCustTableReplay, E_NOINTERFACE},
    {"AggregatedIUnknown", true, &IID_IUnknown, S_OK},
    {"AggregatedOtherThanIUnknown", true, &IID_ITavCustomRecord, CLASS_E_NOAGGREGATION},
};

class Creation : public ModuleTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(Creation, CreatesOnlyWhatItCanHandOut)
{
    const CreateCase& c = GetParam();
    Outer outer;
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    void* got = &got;
    EXPECT_EQ(c.hr, factory->CreateInstance(c.aggregated ? &outer : nullptr, *c.iid, &got));
    factory.Release();
    if (FAILED(c.hr)) {
        EXPECT_EQ(nullptr, got);
        // No object was left behind holding a lock.
        EXPECT_EQ(S_OK, canUnloadNow());
    } else {
        EXPECT_EQ(S_FALSE, canUnloadNow());
        static_cast<IUnknown*>(got)->Release();
    }
    EXPECT_EQ(1u, outer.refs);
}

INSTANTIATE_TEST_SUITE_P(Requests, Creation, ::testing::ValuesIn(kCreateCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

TEST_F(ModuleTest, CreationWithoutOutPointerIsRefused)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
}

// ---- The server object's interface map

// Which pointer an identifier answers with; equal answers give equal pointers, different ones differ.
enum class Answer { Identity, TableReplay, Record, None };

struct InterfaceCase {
    const char* name;
    const IID* iid;
    Answer answer;
};

const InterfaceCase kInterfaceMap[] = {
    {"IUnknown", &IID_IUnknown, Answer::Identity},
    {"ITavCustomSupportServer", &IID_ITavCustomSupportServer, Answer::Identity},
    {"ITavCustomReplay", &IID_ITavCustomReplay, Answer::TableReplay},
    {"IDispatch", &IID_IDispatch, Answer::TableReplay},
    {"ITavCustomRecord", &IID_ITavCustomRecord, Answer::Record},
    {"ITavCustTableReplay", &IID_ITavCustTableReplay, Answer::None},
    {"ITavAcxDriverClient", &IID_ITavAcxDriverClient, Answer::None},
};

TEST_F(ModuleTest, InterfaceMap)
{
    CComPtr<IUnknown> object = Create(nullptr);
    ASSERT_TRUE(object);
    std::map<Answer, void*> pointers = {{Answer::Identity, object.p}};
    for (const InterfaceCase& c : kInterfaceMap) {
        SCOPED_TRACE(c.name);
        void* got = &got;
        HRESULT hr = object->QueryInterface(*c.iid, &got);
        if (c.answer == Answer::None) {
            EXPECT_EQ(E_NOINTERFACE, hr);
            EXPECT_EQ(nullptr, got);
            continue;
        }
        ASSERT_EQ(S_OK, hr);
        static_cast<IUnknown*>(got)->Release();
        EXPECT_EQ(pointers.emplace(c.answer, got).first->second, got);
    }
    std::set<void*> distinct;
    for (const auto& answer : pointers)
        distinct.insert(answer.second);
    EXPECT_EQ(pointers.size(), distinct.size());
}

TEST_F(ModuleTest, AggregateHandsOutInterfacesCountedOnItsOuterObject)
{
    Outer outer;
    CComPtr<IUnknown> inner = Create(&outer);
    ASSERT_TRUE(inner);
    EXPECT_NE(static_cast<IUnknown*>(&outer), inner.p);
    EXPECT_EQ(1u, outer.refs);

    CComPtr<IUnknown> innerAgain;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerAgain)));
    EXPECT_EQ(inner.p, innerAgain.p);

    CComPtr<ITavCustomRecord> record;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&record)));
    EXPECT_EQ(2u, outer.refs);
    record->AddRef();
    EXPECT_EQ(3u, outer.refs);
    record->Release();
    EXPECT_EQ(2u, outer.refs);

    CComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, record->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity.p);
    identity.Release();
    record.Release();
    EXPECT_EQ(1u, outer.refs);
}

} // namespace
