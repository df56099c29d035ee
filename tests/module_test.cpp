// The DLL as a host meets it: loaded by path, reached through its exports only. Each test loads a
// fresh copy, so the class object and the lock count start from nothing. The class object's
// requests, the unload steps and the interface map are the contract test's rows (ContractRows.h).
#include "Quorlin.h"
#include "TavHost.h"
#include "platform/ComPtr.h"
#include "platform/Handle.h"
#include "support/ContractRows.h"
#include "support/CountedUnknowns.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

using quorlin_test::ContractRows;
using quorlin_test::Outer;
using quorlin_test::RowName;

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

class ClassObject : public ModuleTest, public ::testing::WithParamInterface<ClassObjectRow> {};

TEST_P(ClassObject, AnswersTheCachedObjectOrNothing)
{
    const ClassObjectRow& row = GetParam();
    void* got = &got;
    HRESULT hr = getClassObject(*row.clsid, *row.iid, row.nullResult ? nullptr : &got);
    EXPECT_EQ(row.hr, hr);
    if (row.nullResult)
        return;
    if (FAILED(hr)) {
        EXPECT_EQ(nullptr, got);
        return;
    }
    CComPtr<IUnknown> held;
    held.Attach(static_cast<IUnknown*>(got));
    // The class object's identity is its IClassFactory, and a later request gets the same object.
    EXPECT_EQ(static_cast<IUnknown*>(Factory().p), held.p);
}

INSTANTIATE_TEST_SUITE_P(Requests, ClassObject,
                         ::testing::ValuesIn(ContractRows(kClassObjectRows, kClassObjectRowCount)),
                         [](const ::testing::TestParamInfo<ClassObjectRow>& info) {
                             return RowName(info.param.label);
                         });

TEST_F(ModuleTest, ThreadsAskingAtOnceShareOneClassObject)
{
    const int kThreads = 8;
    const CHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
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
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(S_OK, results[i]) << i;
        EXPECT_EQ(got[0], got[i]) << i;
        if (got[i])
            static_cast<IUnknown*>(got[i])->Release();
    }
}

// ---- DllCanUnloadNow: each thing a host may hold keeps the DLL loaded until it is let go

// What the host holds between the steps; the outer object outlives the aggregate inside it.
struct Holds {
    Outer outer;
    CComPtr<IClassFactory> factory;
    CComPtr<IUnknown> object;
};

HRESULT CreateHeld(IClassFactory* factory, IUnknown* outer, CComPtr<IUnknown>& object)
{
    return factory ? factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)) : E_UNEXPECTED;
}

// Creation outside the map is refused, and whatever was wrongly made is let go at once.
HRESULT CreateRefused(IClassFactory* factory)
{
    CComPtr<IUnknown> object;
    HRESULT hr = factory ? factory->CreateInstance(nullptr, IID_ITavCustTableReplay, reinterpret_cast<void**>(&object))
                         : E_UNEXPECTED;
    return hr == E_NOINTERFACE && !object ? S_OK : E_FAIL;
}

// One step of the host's; S_OK when the host could take it.
HRESULT TakeStep(ModuleTest& test, UnloadStep step, Holds& holds)
{
    switch (step) {
    case U_NOTHING: return S_OK;
    case U_GET_FACTORY: holds.factory = test.Factory(); return holds.factory ? S_OK : E_FAIL;
    case U_SECOND_REFERENCE: return holds.factory && test.Factory() ? S_OK : E_FAIL;
    case U_RELEASE_FACTORY: holds.factory.Release(); return S_OK;
    case U_CREATE: return CreateHeld(holds.factory, nullptr, holds.object);
    case U_CREATE_AGGREGATED: return CreateHeld(holds.factory, &holds.outer, holds.object);
    case U_RELEASE_OBJECT: holds.object.Release(); return S_OK;
    case U_LOCK: return holds.factory ? holds.factory->LockServer(TRUE) : E_UNEXPECTED;
    case U_UNLOCK: return holds.factory ? holds.factory->LockServer(FALSE) : E_UNEXPECTED;
    case U_CREATE_REFUSED: return CreateRefused(holds.factory);
    }
    return E_UNEXPECTED;
}

TEST_F(ModuleTest, UnloadFollowsWhatTheHostHolds)
{
    Holds holds;
    for (const UnloadRow& row : ContractRows(kUnloadRows, kUnloadRowCount)) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(S_OK, TakeStep(*this, row.step, holds));
        EXPECT_EQ(row.canUnload, canUnloadNow());
    }
}

// ---- IClassFactory::CreateInstance

// Every identifier of the interface map, asked alone and by an outer object: alone it is created
// when the map answers it, aggregated only as IUnknown.
struct CreateCase {
    MapRow row;
    bool aggregated;

    HRESULT Expected() const
    {
        if (aggregated)
            return IsEqualIID(*row.iid, IID_IUnknown) ? S_OK : CLASS_E_NOAGGREGATION;
        return row.face != FACE_NONE ? S_OK : E_NOINTERFACE;
    }
};

std::vector<CreateCase> CreateCases()
{
    std::vector<CreateCase> cases;
    for (const MapRow& row : ContractRows(kInterfaceMap, kInterfaceMapCount)) {
        cases.push_back({row, false});
        cases.push_back({row, true});
    }
    return cases;
}

class Creation : public ModuleTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(Creation, CreatesOnlyWhatItCanHandOut)
{
    const CreateCase& c = GetParam();
    Outer outer;
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    void* got = &got;
    HRESULT hr = factory->CreateInstance(c.aggregated ? &outer : nullptr, *c.row.iid, &got);
    EXPECT_EQ(c.Expected(), hr);
    factory.Release();
    if (FAILED(hr)) {
        EXPECT_EQ(nullptr, got);
        // No object was left behind holding a lock.
        EXPECT_EQ(S_OK, canUnloadNow());
    } else {
        EXPECT_EQ(S_FALSE, canUnloadNow());
        static_cast<IUnknown*>(got)->Release();
    }
    EXPECT_EQ(1u, outer.refs);
}

INSTANTIATE_TEST_SUITE_P(Requests, Creation, ::testing::ValuesIn(CreateCases()),
                         [](const ::testing::TestParamInfo<CreateCase>& info) {
                             return RowName(info.param.row.name) + (info.param.aggregated ? "Aggregated" : "");
                         });

TEST_F(ModuleTest, CreationWithoutOutPointerIsRefused)
{
    CComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
}

// ---- The server object's interface map

// Equal answers give equal pointers, different ones differ; the identity is the object's IUnknown.
TEST_F(ModuleTest, InterfaceMap)
{
    CComPtr<IUnknown> object = Create(nullptr);
    ASSERT_TRUE(object);
    std::map<Face, void*> pointers = {{FACE_IDENTITY, object.p}};
    for (const MapRow& row : ContractRows(kInterfaceMap, kInterfaceMapCount)) {
        SCOPED_TRACE(row.name);
        void* got = &got;
        HRESULT hr = object->QueryInterface(*row.iid, &got);
        if (row.face == FACE_NONE) {
            EXPECT_EQ(E_NOINTERFACE, hr);
            EXPECT_EQ(nullptr, got);
            continue;
        }
        ASSERT_EQ(S_OK, hr);
        static_cast<IUnknown*>(got)->Release();
        EXPECT_EQ(pointers.emplace(row.face, got).first->second, got);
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
