// The platform layer with small classes of the tests' own: holders, COM objects and aggregation,
// the class factory, the module's lock count and class objects, dispatch from the type library,
// the exception boundary, the listed IUnknown of the test doubles, and the type-info holders.
// CTestObject and CTableDispatch are the COM objects; Lender lends descriptions to the holders as a
// type info would (kDescHolderCases).
#include "Quorlin.h"
#include "TavHost.h"
#include "platform/ComBSTR.h"
#include "platform/ComError.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"
#include "platform/DispatchImpl.h"
#include "platform/Handle.h"
#include "platform/TypeDesc.h"
#include "platform/UnknownOf.h"
#include "platform/Utf8.h"
#include "support/CountedUnknowns.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

// Runs small local classes through the COM plumbing and compares reference counts, returned
// pointers, HRESULTs and the module's lock count step by step. CTestObject counts its live
// instances in a static, and ObjectFixture compares that count and the lock count around a test,
// so a leaked reference fails in TearDown even when the body passed. ModuleFixture lends the
// shared _Module a one-entry object map and has to take it away again. The holder tests work on
// stack objects whose count starts at 1, so an expected 2 means one reference held by a holder.
// The dispatch tests call by DISPID through Invoke, and the last ones convert text both ways.
extern CComModule _Module;

// {0E7B1C55-2D4F-4B8A-9A61-5C3D2E1F0A77}
extern const CLSID CLSID_PlatformTestObject;
// A const at namespace scope has internal linkage unless it was declared extern first. The
// declaration above gives this one external linkage, so its address can be a template argument of
// CComCoClass in older language versions too.
const CLSID CLSID_PlatformTestObject = {0x0e7b1c55, 0x2d4f, 0x4b8a, {0x9a, 0x61, 0x5c, 0x3d, 0x2e, 0x1f, 0x0a, 0x77}};

namespace {

using quorlin_test::Counted;
using quorlin_test::Outer;

// Two interface bases give the object two IUnknown parts at different addresses. The identity
// checks rely on this: a query for IUnknown must give the same one of them whichever interface it
// is asked through.
class CTestObject : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CTestObject, &CLSID_PlatformTestObject>,
                    public ITavAcxDriverClient,
                    public ITavCustomRecord {
public:
    // Static, because the tests mostly hold interface pointers and could not read a member through
    // them. It is a plain int without synchronisation, so instances must be created and destroyed
    // on one thread at a time.
    static int live;
    // Lets a test make creation fail after the constructor has run. The object then exists
    // already, and the creator has to destroy it and pass this code on.
    static HRESULT finalConstructResult;

    CTestObject() { ++live; }
    ~CTestObject() { --live; }
    HRESULT FinalConstruct() { return finalConstructResult; }
    // An ATL object map entry names the class's UpdateRegistry, so a class listed in TestObjectMap
    // needs one. This one registers nothing.
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

    // The order of the entries matters: the tests expect a query for IUnknown to answer with the
    // first one, the ITavAcxDriverClient part. Swapping the two would break the identity
    // comparisons.
    BEGIN_COM_MAP(CTestObject)
    COM_INTERFACE_ENTRY(ITavAcxDriverClient)
    COM_INTERFACE_ENTRY(ITavCustomRecord)
    END_COM_MAP()

    STDMETHOD(SetDriver)(IUnknown*) override { return S_OK; }
    // Message 1 throws a COM error, 2 runs out of memory, 3 throws something else.
    STDMETHOD(ProcessMessage)(LONG, UINT message, UINT_PTR, LONG_PTR, tagTavRecordMsgStatus* status) override
    {
        // An exception must not leave a COM method, so the body runs inside the boundary, which
        // turns it into an HRESULT. The status is written after the throwing branches, so a call
        // that throws leaves the caller's value as it was.
        return ComBoundary([&]() -> HRESULT {
            if (message == 1)
                AtlThrow(E_INVALIDARG);
            if (message == 2)
                throw std::bad_alloc();
            if (message == 3)
                throw std::runtime_error("unexpected");
            *status = TAV_REC_MSG_HANDLED;
            return S_OK;
        });
    }
};
int CTestObject::live = 0;
HRESULT CTestObject::finalConstructResult = S_OK;

// Compares with the lock count found at the start rather than with zero, so locks held elsewhere
// in the program do not matter. TearDown runs after the test body's locals are gone, so smart
// pointers have let go by then; raw pointers must be released in the body.
struct ObjectFixture : ::testing::Test {
    void SetUp() override
    {
        // Both statics outlive a test, so a test that failed halfway could otherwise pass its
        // leftovers on to the next one.
        CTestObject::live = 0;
        CTestObject::finalConstructResult = S_OK;
        lockCount = _Module.GetLockCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, CTestObject::live);
        EXPECT_EQ(lockCount, _Module.GetLockCount());
    }
    LONG lockCount = 0;
};

TEST_F(ObjectFixture, StandAloneObjectCountsAndDestroysItself)
{
    void* raw = nullptr;
    // The creator hands out the object with a count of 1, held by raw. That is why the AddRef
    // below answers 2 and the Release after it 1.
    ASSERT_EQ(S_OK, CTestObject::_CreatorClass::CreateInstance(nullptr, IID_ITavCustomRecord, &raw));
    auto record = static_cast<ITavCustomRecord*>(raw);
    EXPECT_EQ(1, CTestObject::live);
    EXPECT_EQ(lockCount + 1, _Module.GetLockCount());
    EXPECT_EQ(2u, record->AddRef());
    EXPECT_EQ(1u, record->Release());

    IUnknown* identity = nullptr;
    IUnknown* again = nullptr;
    ITavAcxDriverClient* first = nullptr;
    ASSERT_EQ(S_OK, record->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    ASSERT_EQ(S_OK, record->QueryInterface(IID_ITavAcxDriverClient, reinterpret_cast<void**>(&first)));
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
    // COM identity: IUnknown asked through either interface must be the same pointer. It equals
    // the ITavAcxDriverClient part and differs from the ITavCustomRecord part, which lies at
    // another address in the object.
    EXPECT_EQ(static_cast<IUnknown*>(first), identity);
    EXPECT_EQ(identity, again);
    EXPECT_NE(static_cast<IUnknown*>(record), identity);

    // Starts as a non-null value, so the check below shows that a refused query writes null and
    // does not merely leave the pointer alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, record->QueryInterface(IID_IDispatch, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, record->QueryInterface(IID_IUnknown, nullptr));

    // Three successful queries raised the count from 1 to 4, so the four releases answer 3, 2, 1
    // and 0. The last one destroys the object, which live shows.
    EXPECT_EQ(3u, again->Release());
    EXPECT_EQ(2u, first->Release());
    EXPECT_EQ(1u, identity->Release());
    EXPECT_EQ(0u, record->Release());
    EXPECT_EQ(0, CTestObject::live);
}

TEST_F(ObjectFixture, ObjectWithoutModuleLockCountsAndDestroysItselfLeavingTheLockCountAlone)
{
    // The new object starts at a count of 0 and the CComPtr takes the first reference, so the
    // AddRef below answers 2. A raw pointer in its place would hold no reference at all.
    CComPtr<ITavCustomRecord> record = new CComObjectNoLock<CTestObject>();
    EXPECT_EQ(1, CTestObject::live);
    EXPECT_EQ(lockCount, _Module.GetLockCount());
    EXPECT_EQ(2u, record->AddRef());
    EXPECT_EQ(1u, record->Release());

    CComPtr<ITavAcxDriverClient> driver;
    ASSERT_EQ(S_OK, record.QueryInterface(&driver));
    CComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, record.QueryInterface(&identity));
    EXPECT_EQ(static_cast<IUnknown*>(driver.p), identity.p);
    identity.Release();
    record.Release();
    EXPECT_EQ(1, CTestObject::live);  // the driver interface still holds the object
    // Detach gives up the pointer without releasing it, so the last Release can be called by hand
    // and its answer of 0 checked.
    EXPECT_EQ(0u, driver.Detach()->Release());
    EXPECT_EQ(0, CTestObject::live);
    EXPECT_EQ(lockCount, _Module.GetLockCount());
}

TEST_F(ObjectFixture, AggregateDelegatesToOuterAndOwnsItsCount)
{
    Outer outer;
    void* raw = nullptr;
    // An aggregate must be created asking for IUnknown. What comes back is the inner object's own
    // IUnknown, which counts for the inner object, while the other interfaces send their counting
    // and queries to the outer one.
    ASSERT_EQ(S_OK, CTestObject::_CreatorClass::CreateInstance(&outer, IID_IUnknown, &raw));
    auto inner = static_cast<IUnknown*>(raw);
    // Must be set before a query goes through record or driver: those queries end up at outer,
    // which needs the inner object to find interfaces it doesn't have itself. The test keeps the
    // inner reference and releases it at the end.
    outer.inner = inner;
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(lockCount + 1, _Module.GetLockCount());

    IUnknown* self = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)));
    EXPECT_EQ(inner, self);
    EXPECT_EQ(1, outer.refs);
    self->Release();

    ITavCustomRecord* record = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&record)));
    EXPECT_EQ(2, outer.refs);  // the interface's reference belongs to the outer object
    record->AddRef();
    EXPECT_EQ(3, outer.refs);
    ITavAcxDriverClient* driver = nullptr;
    ASSERT_EQ(S_OK, record->QueryInterface(IID_ITavAcxDriverClient, reinterpret_cast<void**>(&driver)));
    EXPECT_EQ(4, outer.refs);
    IUnknown* controlling = nullptr;
    ASSERT_EQ(S_OK, driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&controlling)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), controlling);
    // By now outer has 5 references: its own, two from record, one from driver and one from
    // controlling. The four releases bring it back to 1 and leave the inner object's own count
    // untouched.
    controlling->Release();
    driver->Release();
    record->Release();
    record->Release();
    EXPECT_EQ(1, outer.refs);

    // This goes to the inner object's own count, which still stands at the 1 from creation, so it
    // destroys the object without touching outer.
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(0, CTestObject::live);
}

TEST_F(ObjectFixture, ClassFactoryCreateInstanceResults)
{
    CComObjectCached<CComClassFactory> factory;
    // The factory doesn't know which class it makes; it is given the creator function as an
    // untyped pointer. The function must have the signature the factory casts it back to, as no
    // compiler check covers the cast.
    factory.SetVoid(reinterpret_cast<void*>(CTestObject::_CreatorClass::CreateInstance));
    Outer outer;
    struct Case {
        const char* what;
        IUnknown* outer;
        const IID* iid;
        HRESULT finalConstruct;
        HRESULT want;
    };
    // COM lets an aggregate be asked for IUnknown alone at creation, since the outer object needs
    // the inner one's own IUnknown to control its life; hence CLASS_E_NOAGGREGATION for the third
    // case. In the last two cases the object is built before creation fails, so live must be back
    // at 0.
    const Case cases[] = {
        {"plain", nullptr, &IID_ITavCustomRecord, S_OK, S_OK},
        {"aggregate asks IUnknown", &outer, &IID_IUnknown, S_OK, S_OK},
        {"aggregate asks another interface", &outer, &IID_ITavCustomRecord, S_OK, CLASS_E_NOAGGREGATION},
        {"interface outside the map", nullptr, &IID_IDispatch, S_OK, E_NOINTERFACE},
        {"final construction fails", nullptr, &IID_ITavCustomRecord, E_ACCESSDENIED, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, so the failure of one case doesn't reach the next.
        CTestObject::finalConstructResult = c.finalConstruct;
        // A non-null start value shows that a failing creation clears the result.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.want, factory.CreateInstance(c.outer, *c.iid, &out));
        EXPECT_EQ(SUCCEEDED(c.want), out != nullptr);
        EXPECT_EQ(SUCCEEDED(c.want) ? 1 : 0, CTestObject::live);
        // For the aggregate case this is the inner object's own IUnknown, so one Release destroys
        // the object there too and outer's count plays no part.
        if (out)
            static_cast<IUnknown*>(out)->Release();
        EXPECT_EQ(0, CTestObject::live);
        EXPECT_EQ(lockCount, _Module.GetLockCount());
    }
    EXPECT_EQ(E_POINTER, factory.CreateInstance(nullptr, IID_IUnknown, nullptr));
}

TEST_F(ObjectFixture, ExceptionsInsideAMethodComeBackAsHResults)
{
    CComPtr<ITavCustomRecord> record;
    ASSERT_EQ(S_OK, CTestObject::_CreatorClass::CreateInstance(nullptr, IID_ITavCustomRecord,
                                                               reinterpret_cast<void**>(&record)));
    // Starts with a value other than the HANDLED that a successful call writes, so the last check
    // can tell that the fourth call wrote it.
    tagTavRecordMsgStatus status = TAV_REC_MSG_CONTINUE;
    EXPECT_EQ(E_INVALIDARG, record->ProcessMessage(0, 1, 0, 0, &status));
    EXPECT_EQ(E_OUTOFMEMORY, record->ProcessMessage(0, 2, 0, 0, &status));
    EXPECT_EQ(E_UNEXPECTED, record->ProcessMessage(0, 3, 0, 0, &status));
    EXPECT_EQ(S_OK, record->ProcessMessage(0, 0, 0, 0, &status));
    EXPECT_EQ(TAV_REC_MSG_HANDLED, status);
}

BEGIN_OBJECT_MAP(TestObjectMap)
OBJECT_ENTRY(CLSID_PlatformTestObject, CTestObject)
END_OBJECT_MAP()

// The module with a one-entry map of the tests' own class.
struct ModuleFixture : ObjectFixture {
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // The module is closed before it is opened again with another map. The base SetUp has
        // noted the lock count by then, so the swap itself must leave that count unchanged too.
        _Module.Term();
        _Module.Init(TestObjectMap, GetModuleHandleW(nullptr));
    }
    void TearDown() override
    {
        _Module.Term();
        // Leaves the module without a map, so later tests in the program do not find this class.
        // The base checks run last, when the class objects of the map are gone.
        _Module.Init(nullptr, GetModuleHandleW(nullptr));
        ObjectFixture::TearDown();
    }
};

TEST_F(ModuleFixture, LockCountFollowsObjectsLockServerAndClassObjectReferences)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, _Module.GetClassObject(CLSID_PlatformTestObject, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(lockCount + 1, _Module.GetLockCount());  // the class object's count went 1 -> 2
    IClassFactory* second = nullptr;
    ASSERT_EQ(S_OK, _Module.GetClassObject(CLSID_PlatformTestObject, IID_IClassFactory,
                                           reinterpret_cast<void**>(&second)));
    EXPECT_EQ(factory, second);
    // A second reference takes the class object's count from 2 to 3, which must not lock again;
    // the step from 1 to 2 is the one that locks.
    EXPECT_EQ(lockCount + 1, _Module.GetLockCount());
    second->Release();

    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(lockCount + 2, _Module.GetLockCount());
    ITavCustomRecord* record = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITavCustomRecord, reinterpret_cast<void**>(&record)));
    EXPECT_EQ(lockCount + 3, _Module.GetLockCount());
    // At this point the lock count is 3 above the start: one for the class object's references,
    // one for LockServer(TRUE) and one for the live object. Release, LockServer(FALSE) and the
    // factory's Release take these away one by one, in the order 2, 1, 0.
    record->Release();
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(lockCount + 1, _Module.GetLockCount());
    factory->Release();  // back to the module's own reference, which doesn't lock
    EXPECT_EQ(lockCount, _Module.GetLockCount());

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, _Module.GetClassObject(CLSID_PlatformTestObject, IID_IDispatch, &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<void*>(1);
    // An interface ID serves as a class ID the map doesn't list; both are GUIDs, so the compiler
    // accepts it.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, _Module.GetClassObject(IID_IDispatch, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, _Module.GetClassObject(CLSID_PlatformTestObject, IID_IUnknown, nullptr));
}

TEST_F(ModuleFixture, TwoThreadsAskingAtOnceGetTheSameClassObject)
{
    struct Ask {
        // Borrowed from the test, which keeps the event open until both threads have ended.
        HANDLE start;
        IUnknown* got = nullptr;
        static DWORD WINAPI Run(void* self)
        {
            auto ask = static_cast<Ask*>(self);
            WaitForSingleObject(ask->start, INFINITE);
            // The HRESULT is dropped on purpose of the check outside: got stays null on a failure,
            // and the test looks at it after the threads are done.
            _Module.GetClassObject(CLSID_PlatformTestObject, IID_IUnknown, reinterpret_cast<void**>(&ask->got));
            return 0;
        }
    };
    for (int round = 0; round < 20; ++round) {
        // Closing and reopening the module makes it forget its class object, so the two threads
        // race to create it in every round and not just in the first.
        _Module.Term();
        _Module.Init(TestObjectMap, GetModuleHandleW(nullptr));
        // A manual-reset event: one SetEvent lets both threads go, and a thread that starts to
        // wait only afterwards passes as well. An auto-reset event would release one and leave the
        // other waiting for good.
        CHandle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        Ask a{start}, b{start};
        CHandle first(CreateThread(nullptr, 0, Ask::Run, &a, 0, nullptr));
        CHandle second(CreateThread(nullptr, 0, Ask::Run, &b, 0, nullptr));
        const HANDLE threads[2] = {first, second};
        SetEvent(start);
        // Both threads must have ended before got is read and before the two Ask objects on this
        // stack go away.
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        ASSERT_NE(nullptr, a.got);
        EXPECT_EQ(a.got, b.got);
        // Both references must go back before the next round closes the module, or before TearDown
        // compares the lock count.
        a.got->Release();
        b.got->Release();
    }
}

TEST(Holders, ComPtrKeepsCountsRightOnEveryPath)
{
    Counted object, other;
    {
        CComPtr<IUnknown> a(&object);
        EXPECT_EQ(2, object.refs);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(3, object.refs);
        // A move hands the reference over: the count stays at 3 and b becomes null, so b releases
        // nothing later.
        CComPtr<IUnknown> c(std::move(b));
        EXPECT_EQ(3, object.refs);
        EXPECT_EQ(nullptr, b.p);
        c = &other;
        EXPECT_EQ(2, object.refs);
        EXPECT_EQ(2, other.refs);
        // Assigning a pointer to itself must not release the object before taking the new
        // reference; the count has to end where it began.
        c = c;
        EXPECT_EQ(2, other.refs);
        IUnknown** out = &c;  // an out parameter gives the old reference back first
        EXPECT_EQ(1, other.refs);
        *out = &other;        // and takes over what the callee hands out
        // Plays the callee, which by COM rules hands out a pointer with a reference already taken.
        // c releases that reference at the end of the block.
        other.AddRef();
        IUnknown* detached = a.Detach();
        EXPECT_EQ(2, object.refs);
        a.Attach(detached);
        EXPECT_EQ(2, object.refs);
        IUnknown* copy = nullptr;
        EXPECT_EQ(S_OK, a.CopyTo(&copy));
        EXPECT_EQ(3, object.refs);
        copy->Release();
    }
    // At the end of the block a gives back its reference on object and c its reference on other; b
    // is null since the move. Both counts return from 2 to the starting 1.
    EXPECT_EQ(1, object.refs);
    EXPECT_EQ(1, other.refs);
}

bool StillOpen(HANDLE h)
{
    DWORD flags = 0;
    // The call fails for a value that is no open handle. Windows may give a closed value to the
    // next handle it creates, so ask right after the close, before anything else is opened.
    return GetHandleInformation(h, &flags) != FALSE;
}

TEST(Holders, HandleClosesWhatItHoldsOnceAndNothingElse)
{
    const HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        CHandle held(first);
        EXPECT_TRUE(held.IsValid());
        EXPECT_EQ(first, static_cast<HANDLE>(held));
        // Attach must close the handle held before, and the end of the block then closes the
        // second one. Each is checked straight after its close.
        held.Attach(second);
        EXPECT_FALSE(StillOpen(first));
        EXPECT_TRUE(StillOpen(second));
    }
    EXPECT_FALSE(StillOpen(second));

    CHandle kept(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        CHandle lent(kept.m_h);
        // kept and lent hold the same handle for a moment. Without Detach, lent would close it at
        // the end of the block and kept would be left with a dead value.
        EXPECT_EQ(kept.m_h, lent.Detach());
        EXPECT_FALSE(lent.IsValid());
    }
    EXPECT_TRUE(StillOpen(kept));
    kept.Close();
    EXPECT_FALSE(kept.IsValid());

    // Win32 has two ways of saying there is no handle: CreateEvent answers null on failure and
    // CreateFile INVALID_HANDLE_VALUE. The holder must treat both as holding nothing.
    for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE})
        EXPECT_FALSE(CHandle(none).IsValid());
}

TEST(Holders, ComQIPtrQueriesAndReleases)
{
    Counted object;
    {
        CComQIPtr<IUnknown> unknown(&object);
        EXPECT_EQ(2, object.refs);
        // The object doesn't offer IDispatch, so the query fails, the holder stays null and the
        // count stays at 2.
        CComQIPtr<IDispatch> none(&object);
        EXPECT_EQ(nullptr, none.p);
        unknown = static_cast<IUnknown*>(&object);
        EXPECT_EQ(2, object.refs);
    }
    EXPECT_EQ(1, object.refs);
}

TEST(Holders, ComVariantReleasesWhatItHolds)
{
    Counted object;
    {
        // A plain VARIANT that only names the object: no reference is taken for it and none may be
        // given back, so it is never cleared.
        VARIANT source;
        V_VT(&source) = VT_UNKNOWN;
        V_UNKNOWN(&source) = &object;
        CComVariant copy(source);
        EXPECT_EQ(2, object.refs);
        CComVariant second;
        second = copy;
        EXPECT_EQ(3, object.refs);
        EXPECT_EQ(S_OK, second.Clear());
        EXPECT_EQ(2, object.refs);
        VARIANT moved;
        VariantInit(&moved);
        // The reference travels from copy to the plain VARIANT and on to second. The count stays
        // at 2 throughout, and a source that has handed over is VT_EMPTY, so nothing is released
        // twice.
        EXPECT_EQ(S_OK, copy.Detach(&moved));
        EXPECT_EQ(VT_EMPTY, copy.vt);
        EXPECT_EQ(S_OK, second.Attach(&moved));
        EXPECT_EQ(VT_EMPTY, V_VT(&moved));
        EXPECT_EQ(2, object.refs);
    }
    EXPECT_EQ(1, object.refs);

    CComVariant text(L"abc");
    EXPECT_EQ(VT_BSTR, text.vt);
    EXPECT_STREQ(L"abc", text.bstrVal);
    EXPECT_EQ(S_OK, text.ChangeType(VT_BSTR));
    CComVariant number(L"12");
    EXPECT_EQ(S_OK, number.ChangeType(VT_I4));
    EXPECT_EQ(12, number.lVal);
}

TEST(Holders, ComVariantMovesTheContentAndLeavesTheSourceEmpty)
{
    Counted object, other;
    {
        VARIANT source;
        V_VT(&source) = VT_UNKNOWN;
        V_UNKNOWN(&source) = &object;
        CComVariant first(source);
        EXPECT_EQ(2, object.refs);
        CComVariant moved(std::move(first));
        EXPECT_EQ(VT_EMPTY, first.vt);
        EXPECT_EQ(VT_UNKNOWN, moved.vt);
        EXPECT_EQ(static_cast<IUnknown*>(&object), moved.punkVal);
        EXPECT_EQ(2, object.refs);  // handed over, not copied

        V_UNKNOWN(&source) = &other;
        CComVariant target(source);
        EXPECT_EQ(2, other.refs);
        target = std::move(moved);  // what target held is given back
        EXPECT_EQ(1, other.refs);
        EXPECT_EQ(VT_EMPTY, moved.vt);
        EXPECT_EQ(static_cast<IUnknown*>(&object), target.punkVal);
        EXPECT_EQ(2, object.refs);

        // The second name makes this a move of target onto itself. The content must survive:
        // clearing the target first would release the object and leave nothing to take over.
        CComVariant& same = target;
        target = std::move(same);
        EXPECT_EQ(VT_UNKNOWN, target.vt);
        EXPECT_EQ(static_cast<IUnknown*>(&object), target.punkVal);
        EXPECT_EQ(2, object.refs);
    }
    EXPECT_EQ(1, object.refs);
    EXPECT_EQ(1, other.refs);

    // A growing vector moves its strings rather than copying them, which it does only for a move
    // that cannot throw.
    std::vector<CComVariant> texts;
    texts.emplace_back(L"first");
    BSTR held = texts[0].bstrVal;
    // Asking for more than the present capacity forces the vector to allocate anew and carry its
    // element over. The same BSTR address afterwards proves a move, as a copy would have allocated
    // its own string.
    texts.reserve(texts.capacity() + 8);
    EXPECT_EQ(held, texts[0].bstrVal);
    EXPECT_STREQ(L"first", texts[0].bstrVal);
}

TEST(Holders, ComBSTRCopiesAndHandsOver)
{
    CComBSTR a(L"cell");
    CComBSTR b = a;
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_STREQ(L"cell", b);
    b = L"other";
    EXPECT_STREQ(L"other", b);
    BSTR* out = &b;  // freed before the callee writes
    EXPECT_EQ(nullptr, *out);
    *out = SysAllocString(L"written");
    EXPECT_EQ(7u, b.Length());
    BSTR copy = nullptr;
    EXPECT_EQ(S_OK, a.CopyTo(&copy));
    EXPECT_STREQ(L"cell", copy);
    // CopyTo gives the caller a string of its own, so it is freed here. The variable keeps the
    // dead address, and the null check at the end shows that copying an empty string overwrites
    // it.
    SysFreeString(copy);
    BSTR detached = a.Detach();
    EXPECT_EQ(nullptr, a.m_str);
    a.Attach(detached);
    EXPECT_STREQ(L"cell", a);
    CComBSTR none(static_cast<LPCOLESTR>(nullptr));
    EXPECT_TRUE(!none);
    EXPECT_EQ(S_OK, none.CopyTo(&copy));
    EXPECT_EQ(nullptr, copy);
}

// Two interfaces: the second is a base of its own, at another address than the identity.
struct TwoInterfaces : UnknownOf<quorlin_test::StackRefs, IPersist, IClassFactory> {
    // The three methods exist to make the class concrete; the test calls nothing but the IUnknown
    // members.
    STDMETHOD(GetClassID)(CLSID*) override { return E_NOTIMPL; }
    STDMETHOD(CreateInstance)(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHOD(LockServer)(BOOL) override { return E_NOTIMPL; }
};

TEST(ListedUnknown, AnswersTheListedInterfacesAndIUnknownWithTheFirst)
{
    TwoInterfaces object;
    void* const persist = static_cast<IPersist*>(&object);
    void* const factory = static_cast<IClassFactory*>(&object);
    const struct {
        const char* asked;
        const IID& iid;
        HRESULT hr;
        void* answer;
    } cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, persist},
        {"the first listed", IID_IPersist, S_OK, persist},
        {"the second listed", IID_IClassFactory, S_OK, factory},
        {"one not listed", IID_IDispatch, E_NOINTERFACE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        void* got = &object;  // a stale value, which a refusal must clear
        // Called through IPersist because both bases bring an IUnknown of their own, and the plain
        // object would be ambiguous. An answered query raises the count from 1 to 2, a refused one
        // leaves it.
        EXPECT_EQ(c.hr, static_cast<IPersist*>(&object)->QueryInterface(c.iid, &got));
        EXPECT_EQ(c.answer, got);
        EXPECT_EQ(c.answer ? 2 : 1, object.refs);
        if (got)
            static_cast<IUnknown*>(got)->Release();
        EXPECT_EQ(1, object.refs);
    }
    EXPECT_EQ(E_POINTER, static_cast<IClassFactory*>(&object)->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(1, object.refs);
}

// An owner that lends descriptions as a type info does, by index, and notes which come back. A
// refused loan still writes a pointer, which nobody may give back.
struct Lender : Counted {
    int descs[3] = {};
    HRESULT answer = S_OK;
    std::vector<int> givenBack;  // indices, in the order they came back

    HRESULT STDMETHODCALLTYPE Lend(UINT index, int** out)
    {
        *out = &descs[index];
        return answer;
    }
    // Recovers the index from the address, which works only for pointers into descs. Index 2 was
    // lent as descs + 2, so the difference is 2.
    void STDMETHODCALLTYPE GiveBack(int* desc) { givenBack.push_back(static_cast<int>(desc - descs)); }
};
using CLent = CDescHolder<Lender, int, &Lender::Lend, &Lender::GiveBack>;

struct Loan {
    UINT index;
    HRESULT answer;
};

struct DescHolderCase {
    const char* name;
    std::vector<Loan> loans;
    bool freeEarly;                    // Free is called before the holder's scope ends
    int held;                          // the index held after the loans, -1 for none
    std::vector<int> backBeforeEnd;    // what came back before the scope ended
    std::vector<int> backAfterEnd;
};

// In the fifth row index 0 is lent, then index 2 is refused. The holder sends 0 back before it
// asks again, keeps nothing of the refused loan although a pointer was written, and so the list
// reads {0} both times. An index that turned up twice would mean a double return.
const DescHolderCase kDescHolderCases[] = {
    {"one loan goes back at the end", {{1, S_OK}}, false, 1, {}, {1}},
    {"a success other than S_OK is kept", {{1, S_FALSE}}, false, 1, {}, {1}},
    {"a refused loan holds nothing", {{1, E_ACCESSDENIED}}, false, -1, {}, {}},
    {"a second loan sends the first back", {{0, S_OK}, {2, S_OK}}, false, 2, {0}, {0, 2}},
    {"a refused second loan still sends the first back", {{0, S_OK}, {2, E_OUTOFMEMORY}}, false, -1, {0}, {0}},
    {"freed early, given back once", {{1, S_OK}}, true, -1, {1}, {1}},
};

TEST(Holders, TypeDescriptionsGoBackToTheirOwnerOnce)
{
    for (const DescHolderCase& c : kDescHolderCases) {
        SCOPED_TRACE(c.name);
        Lender owner;
        {
            // Lives in an inner block, so it ends before its owner and the list can be read after
            // its destructor has run.
            CLent holder;
            for (const Loan& loan : c.loans) {
                owner.answer = loan.answer;
                EXPECT_EQ(loan.answer, holder.Read(&owner, loan.index));  // the owner's answer, unchanged
            }
            if (c.freeEarly)
                holder.Free();
            EXPECT_EQ(c.held < 0 ? nullptr : &owner.descs[c.held], static_cast<const int*>(holder));
            // The description lives in its owner: the holder keeps the owner while it holds one.
            EXPECT_EQ(c.held < 0 ? 1 : 2, owner.refs);
            EXPECT_EQ(c.backBeforeEnd, owner.givenBack);
        }
        EXPECT_EQ(c.backAfterEnd, owner.givenBack);
        EXPECT_EQ(1, owner.refs);
    }
}

TEST(Boundary, TranslatesEveryException)
{
    EXPECT_EQ(S_FALSE, ComBoundary([] { return S_FALSE; }));
    // The lambda needs its written return type: its body has no return statement, so the type
    // would otherwise be deduced as void.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, ComBoundary([]() -> HRESULT { AtlThrow(DISP_E_TYPEMISMATCH); }));
    // A thrown success code must not reach the caller as success, so it becomes E_UNEXPECTED.
    EXPECT_EQ(E_UNEXPECTED, ComBoundary([]() -> HRESULT { AtlThrow(S_OK); }));
    EXPECT_EQ(E_OUTOFMEMORY, ComBoundary([]() -> HRESULT { throw std::bad_alloc(); }));
    EXPECT_EQ(E_UNEXPECTED, ComBoundary([]() -> HRESULT { throw 42; }));
}

// A dual interface served from the type library the test program carries.
class CTableDispatch : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<ITavCustTableReplay, &IID_ITavCustTableReplay, &LIBID_QUORLINLib> {
public:
    // IDispatch has no base of its own here; it is answered through ITavCustTableReplay, which
    // derives from it.
    BEGIN_COM_MAP(CTableDispatch)
    COM_INTERFACE_ENTRY(ITavCustTableReplay)
    COM_INTERFACE_ENTRY2(IDispatch, ITavCustTableReplay)
    END_COM_MAP()

    int lastButton = -1;
    LONG lastRow = 0;

    // The starting -1 for the button differs from the default of 0, so a 0 read later proves that
    // the call arrived. A row that is no VT_I4 is noted as -1.
    STDMETHOD(SelectCell)(VARIANT row, VARIANT, INT iButton) override
    {
        lastButton = iButton;
        lastRow = V_VT(&row) == VT_I4 ? V_I4(&row) : -1;
        return S_OK;
    }
    STDMETHOD(ActivateCell)(VARIANT, VARIANT, INT) override { return E_NOTIMPL; }
    STDMETHOD(SelectRow)(VARIANT, INT) override { return E_NOTIMPL; }
    STDMETHOD(ActivateRow)(VARIANT, INT) override { return E_NOTIMPL; }
    STDMETHOD(SelectColumn)(VARIANT, INT) override { return E_NOTIMPL; }
    STDMETHOD(ActivateColumn)(VARIANT, INT) override { return E_NOTIMPL; }
    STDMETHOD(SetCellData)(VARIANT, VARIANT, BSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetCellData)(VARIANT, VARIANT, BSTR* data) override
    {
        *data = SysAllocString(L"text");
        return S_OK;
    }
    // The type of the out parameter decides the type of the variant the caller sees: LONG comes
    // back as VT_I4, and the SHORT of get_ColumnCount as VT_I2.
    STDMETHOD(get_RowCount)(LONG* rows) override
    {
        *rows = 250;
        return S_OK;
    }
    STDMETHOD(get_ColumnCount)(SHORT* cols) override
    {
        *cols = 12;
        return S_OK;
    }
    STDMETHOD(MakeCellVisible)(VARIANT, VARIANT) override { return E_NOTIMPL; }
    STDMETHOD(GetCellProperty)(VARIANT, VARIANT, BSTR, VARIANT*) override { return E_NOTIMPL; }
};

struct DispatchFixture : ::testing::Test {
    // Starts without a reference; the query in SetUp takes the first one and dispatch holds it.
    // This raw pointer is for looking at the fields and is good as long as dispatch holds the
    // object.
    CComObject<CTableDispatch>* object = new CComObject<CTableDispatch>();
    CComPtr<IDispatch> dispatch;
    void SetUp() override { ASSERT_EQ(S_OK, object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))); }

    // Takes at most four arguments, the size of values. The VARIANTs are plain copies that own
    // nothing: strings still belong to args, which lives until the call is over, so nothing is
    // cleared here. With {3, 2}, values[0] becomes 2 and values[1] becomes 3.
    HRESULT Call(DISPID id, WORD flags, std::initializer_list<CComVariant> args, VARIANT* result)
    {
        // Dispatch arguments travel last one first.
        VARIANT values[4];
        UINT count = 0;
        for (auto it = args.end(); it != args.begin();)
            values[count++] = *--it;
        DISPPARAMS params = {values, nullptr, count, 0};
        // Automation requires the new value of a property put to be passed as a named argument
        // with this DISPID.
        DISPID named = DISPID_PROPERTYPUT;
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        return dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
    }
};

TEST_F(DispatchFixture, NamesResolveToTheirDispids)
{
    const struct {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"SelectCell", 0x14}, {L"ActivateCell", 0x15}, {L"SelectRow", 0x16}, {L"ActivateRow", 0x17},
                 {L"SelectColumn", 0x18}, {L"ActivateColumn", 0x19}, {L"SetCellData", 0x1A},
                 {L"GetCellData", 0x1B}, {L"RowCount", 0x1C}, {L"ColumnCount", 0x1D},
                 {L"MakeCellVisible", 0x1E}, {L"GetCellProperty", 0x1F}};
    for (const auto& n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << n.name;
        EXPECT_EQ(n.id, id) << n.name;
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id));

    UINT count = 0;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    EXPECT_NE(nullptr, info.p);
    CComPtr<ITypeInfo> none;
    // There is one type info, so index 0 is the one valid choice.
    EXPECT_EQ(DISP_E_BADINDEX, dispatch->GetTypeInfo(1, 0, &none));
}

TEST_F(DispatchFixture, CallsReachTheVtableMembers)
{
    CComVariant result;
    EXPECT_EQ(S_OK, Call(0x14, DISPATCH_METHOD, {CComVariant(3), CComVariant(2)}, &result));
    EXPECT_EQ(0, object->lastButton);  // iButton left out arrives as its default
    EXPECT_EQ(3, object->lastRow);
    // The row goes in as a string. The parameter is a VARIANT, so it arrives unconverted and the
    // call still succeeds.
    EXPECT_EQ(S_OK, Call(0x14, DISPATCH_METHOD, {CComVariant(L"4"), CComVariant(2), CComVariant(1)}, &result));
    EXPECT_EQ(1, object->lastButton);

    EXPECT_EQ(S_OK, Call(0x1B, DISPATCH_METHOD, {CComVariant(1), CComVariant(1)}, &result));
    EXPECT_EQ(VT_BSTR, result.vt);
    EXPECT_STREQ(L"text", result.bstrVal);
    result.Clear();
    EXPECT_EQ(S_OK, Call(0x1C, DISPATCH_PROPERTYGET, {}, &result));
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(250, result.lVal);
    result.Clear();
    EXPECT_EQ(S_OK, Call(0x1D, DISPATCH_PROPERTYGET, {}, &result));
    EXPECT_EQ(VT_I2, result.vt);
    EXPECT_EQ(12, result.iVal);
    // RowCount can be read but has no put member, so the call is refused before it reaches the
    // object.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(0x1C, DISPATCH_PROPERTYPUT, {CComVariant(5)}, nullptr));
}

// Every character kept both ways, embedded zeros and characters beyond the basic plane too.
struct Utf8Case {
    const char* name;
    std::wstring wide;
    std::string bytes;
};
// The row with a zero inside gives explicit lengths, since a string built from the bare literal
// would stop at the zero. The surrogate pair is two wide characters that become one four-byte
// sequence, not two three-byte ones.
const Utf8Case kUtf8Cases[] = {
    {"nothing", L"", ""},
    {"ASCII", L"Sheet1!A1", "Sheet1!A1"},
    {"an embedded zero", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    {"two- and three-byte characters", L"\u00E9\u65E5", "\xC3\xA9\xE6\x97\xA5"},
    {"a surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
};

TEST(Utf8, TextGoesBothWaysWhole)
{
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, ToUtf8(c.wide));
        EXPECT_EQ(c.bytes, ToUtf8(c.wide.data(), c.wide.size()));
        std::wstring back = L"left over";
        EXPECT_TRUE(FromUtf8(c.bytes, &back));
        EXPECT_EQ(c.wide, back);
    }
}

TEST(Utf8, BytesThatAreNotUtf8AreRefusedAndGiveNoText)
{
    // A lead byte with nothing after it, the same after valid text, a byte that UTF-8 does not
    // use, and a continuation byte at the start. The second shows that the valid part isn't handed
    // out either.
    for (const char* bytes : {"\xC3", "caf\xC3", "\xFF", "\x80 alone"}) {
        std::wstring text = L"left over";
        EXPECT_FALSE(FromUtf8(bytes, &text)) << bytes;
        EXPECT_EQ(L"", text);
    }
}

} // namespace
