// Hosts that push: answers that could make a call loop without end, a host that calls back into
// the server from inside its own service calls.
#include "platform/Registrar.h"
#include "support/ReliabilityRig.h"
#include "support/RegistryTree.h"
#include "support/StepText.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>


namespace quorlin_test {
namespace {

const HRESULT kNotInView = static_cast<HRESULT>(0x80040205);

bool IsMethod(BSTR method, const wchar_t* name)
{
    return method && std::wstring(method, SysStringLen(method)) == name;
}

long CountCalls(const HostDouble& host, const std::string& prefix)
{
    long count = 0;
    for (const std::string& line : host.log)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

Outcome RunOn(const Operation& operation, Rig& rig)
{
    if (operation.setup)
        operation.setup(rig);
    rig.ClearLogs();
    return operation.run(rig);
}

// ---- Limits

struct PointLimitCase {
    const char* op;
    HRESULT result;  // a select falls back to selecting without the mouse
};

const PointLimitCase kPointLimitCases[] = {
    {"SelectCell", S_OK},           {"ActivateCell", kNotInView}, {"SelectRow", S_OK},
    {"ActivateRow", kNotInView},    {"SelectColumn", S_OK},       {"ActivateColumn", kNotInView},
    {"MakeCellVisible", kNotInView}, {"GetCellScreenPoint", kNotInView},
};

const Operation& Named(const char* name)
{
    static const std::vector<Operation> all = AllOperations();
    for (const Operation& operation : all)
        if (std::string(operation.name) == name)
            return operation;
    throw std::invalid_argument(name);
}

TEST(Limits, ClickPointAsksAtMostTwiceOfAGridThatNeverShowsTheCell)
{
    for (const PointLimitCase& c : kPointLimitCases) {
        SCOPED_TRACE(c.op);
        Rig rig;
        rig.shield.onInvokeMethod = [](BSTR method, SAFEARRAY** args, VARIANT*, HRESULT&) {
            LONG shown[2] = {0, 8};
            CComVariant no(0L);
            if (IsMethod(method, L"RangeToTwips") && args && *args)
                SafeArrayPutElement(*args, shown, &no);
        };
        EXPECT_EQ(c.result, RunOn(Named(c.op), rig).hr);
        EXPECT_EQ(2, CountCalls(rig.host, "InvokeMethod(RangeToTwips"));
        rig.shield.onInvokeMethod = nullptr;
        EXPECT_EQ(0, rig.ReferencesLeft());
    }
}

// An argument array as the server makes them: count VARIANTs in a 1-by-count shape.
SAFEARRAY* ArgumentArray(ULONG count)
{
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {count, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (ULONG k = 0; array && k < count; ++k) {
        LONG at[2] = {0, static_cast<LONG>(k)};
        CComVariant value(static_cast<long>(k));
        SafeArrayPutElement(array, at, &value);
    }
    return array;
}

struct LockCase {
    const char* what;
    ULONG locks;
    bool serverDestroys;
};

// SafeArrayLock stops at 65535 locks: the first array is locked as far as a host can, the second
// carries a count that no lock call can make.
const LockCase kLockCases[] = {
    {"locked 65535 times", 65535, true},
    {"a lock count past any real one", 0xFFFFFFF0, false},
};

TEST(Limits, DestroyOfAHostsLockedArrayStops)
{
    alloc::Install();
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::vector<SAFEARRAY*> given;
        rig.shield.onInvokeMethod = [&given, &c](BSTR, SAFEARRAY** args, VARIANT*, HRESULT&) {
            if (!args || !*args)
                return;
            SafeArrayDestroy(*args);
            *args = ArgumentArray(9);
            if (c.locks <= 65535)
                for (ULONG i = 0; i < c.locks; ++i)
                    SafeArrayLock(*args);
            else
                (*args)->cLocks = c.locks;
            given.push_back(*args);
        };
        alloc::Session ledger;
        rig.session = &ledger;
        alloc::ResetCallCounts();
        EXPECT_EQ(kNotInView, RunOn(Named("MakeCellVisible"), rig).hr);
        EXPECT_LE(alloc::LongestUnlockRun(), 65535);
        rig.shield.onInvokeMethod = nullptr;
        EXPECT_EQ(0, rig.ReferencesLeft());
        ASSERT_EQ(2u, given.size());
        EXPECT_EQ(c.serverDestroys ? 0 : 2, ledger.Left().arrays);
        // An array the server could not destroy the host takes back.
        for (SAFEARRAY* array : given)
            if (!c.serverDestroys) {
                array->cLocks = 0;
                EXPECT_EQ(S_OK, SafeArrayDestroy(array));
            }
    }
}

TEST(Limits, TraceLineReadsNoMoreOfAnArrayThanItCanShow)
{
    alloc::Install();
    Rig rig;
    rig.shield.onInvokeMethod = [](BSTR, SAFEARRAY** args, VARIANT*, HRESULT&) {
        if (!args || !*args)
            return;
        SafeArrayDestroy(*args);
        *args = ArgumentArray(100000);
    };
    alloc::ResetCallCounts();
    EXPECT_EQ(kNotInView, RunOn(Named("MakeCellVisible"), rig).hr);
    // Two queries: the nine arguments copied back, and a line of 1024 characters at the most.
    EXPECT_LE(alloc::ElementReads(), 2 * (9 + 1024));
    rig.shield.onInvokeMethod = nullptr;
    EXPECT_EQ(0, rig.ReferencesLeft());
}

// An array of 1 by count elements of another type than VARIANT.
SAFEARRAY* ArrayOf(VARTYPE vt, ULONG count)
{
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {count, 0}};
    SAFEARRAY* array = SafeArrayCreate(vt, 2, bounds);
    for (ULONG k = 0; array && k < count; ++k) {
        LONG at[2] = {0, static_cast<LONG>(k)};
        CComBSTR text(L"not a variant");
        LONG number = 0x2008;  // would read as VT_ARRAY | VT_BSTR in a VARIANT's type word
        SafeArrayPutElement(array, at, vt == VT_BSTR ? static_cast<void*>(text.m_str) : &number);
    }
    return array;
}

struct ForeignArrayCase {
    const char* what;
    VARTYPE vt;
};

const ForeignArrayCase kForeignArrays[] = {{"strings", VT_BSTR}, {"integers", VT_I4}};

// The service may put another array in place of the server's; one that holds no VARIANTs has
// nothing to copy back into the server's VARIANTs, and its raw elements must not land in them.
TEST(HostAnswers, ArgumentArrayOfAnotherElementTypeIsNotCopiedBack)
{
    for (const ForeignArrayCase& c : kForeignArrays) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.shield.onInvokeMethod = [&c](BSTR, SAFEARRAY** args, VARIANT*, HRESULT&) {
            if (!args || !*args)
                return;
            SafeArrayDestroy(*args);
            *args = ArrayOf(c.vt, 9);
        };
        alloc::Session ledger;
        rig.session = &ledger;
        EXPECT_EQ(kNotInView, RunOn(Named("MakeCellVisible"), rig).hr);
        EXPECT_EQ("", LeakText(ledger.Left()));
        rig.shield.onInvokeMethod = nullptr;
        EXPECT_TRUE(Unharmed(rig));
        EXPECT_EQ(0, rig.ReferencesLeft());
    }
}

std::wstring NestedScript(int depth)
{
    std::wstring script = L"HKCU { NoRemove Software { NoRemove QuorlinFuzz { ";
    for (int i = 0; i < depth; ++i)
        script += L"k { ";
    for (int i = 0; i < depth; ++i)
        script += L"} ";
    return script + L"} } }";
}

const wchar_t kFuzzKey[] = L"Software\\QuorlinFuzz";

TEST(Limits, RegistryScriptNestedDeeperThanTheRegistryAllowsIsRefused)
{
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    const std::string before = RegistryTree(HKEY_CURRENT_USER, kFuzzKey);
    EXPECT_EQ(DISP_E_EXCEPTION, CRegObject().StringRegister(NestedScript(100000).c_str()));
    EXPECT_EQ(before, RegistryTree(HKEY_CURRENT_USER, kFuzzKey));
    EXPECT_EQ(S_OK, CRegObject().StringRegister(NestedScript(300).c_str()));
    EXPECT_EQ(S_OK, CRegObject().StringUnregister(NestedScript(300).c_str()));
    DeleteRegistryTree(HKEY_CURRENT_USER, kFuzzKey);
}

// ---- Re-entrance: the host calls the server from inside its own service calls

std::vector<std::string> Steps(const std::vector<RecordedStep>& steps)
{
    std::vector<std::string> texts;
    for (const RecordedStep& step : steps)
        texts.push_back(StepText(step));
    return texts;
}

TEST(Reentrance, MessageSentFromInsideTheRecordCallIsTurnedAway)
{
    Rig rig;
    tagTavRecordMsgStatus status = TAV_REC_MSG_CONTINUE;
    const LPARAM cell = rig.CellPoint(3, 2);
    ASSERT_EQ(S_OK, rig.Message(rig.grid.Window(), WM_LBUTTONDOWN, cell, &status));
    HRESULT nested = E_FAIL;
    tagTavRecordMsgStatus nestedStatus = TAV_REC_MSG_CONTINUE;
    size_t callsBefore = 0, callsAfter = 0;
    rig.host.onRecord = [&] {
        callsBefore = rig.host.log.size();
        nested = rig.Message(rig.grid.Window(), WM_LBUTTONDOWN, cell, &nestedStatus);
        callsAfter = rig.host.log.size();
        return S_OK;
    };
    rig.ClearLogs();
    EXPECT_EQ(S_OK, rig.Message(rig.grid.Window(), WM_LBUTTONUP, cell, &status));
    EXPECT_EQ(TAV_REC_MSG_HANDLED, status);
    EXPECT_EQ(S_OK, nested);
    EXPECT_EQ(TAV_REC_MSG_HANDLED, nestedStatus);
    EXPECT_EQ(callsBefore, callsAfter) << "the nested message called the host";
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 1"}), Steps(rig.host.recorded));
    // The outer call let the busy flag go: the next click is recorded again.
    rig.host.onRecord = nullptr;
    rig.Message(rig.grid.Window(), WM_LBUTTONDOWN, rig.CellPoint(4, 3), &status);
    EXPECT_EQ(S_OK, rig.Message(rig.grid.Window(), WM_LBUTTONUP, rig.CellPoint(4, 3), &status));
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 1", "SelectCell [4, 3] 1"}), Steps(rig.host.recorded));
    EXPECT_EQ(0, rig.ReferencesLeft());
}

TEST(Reentrance, ReplayStepFromInsideBeforeReplayRunsWhole)
{
    Rig rig;
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    HRESULT nested = E_FAIL;
    int entered = 0;
    rig.shield.onBeforeReplay = [&] {
        if (entered++ == 0)
            nested = replay->SelectCell(CComVariant(5L), CComVariant(3L), 0);
        return S_OK;
    };
    EXPECT_EQ(S_OK, replay->SelectCell(CComVariant(2L), CComVariant(2L), 0));
    EXPECT_EQ(S_OK, nested);
    EXPECT_EQ((std::vector<std::string>{"SelectCell [5, 3] 2", "SelectCell [2, 2] 2"}), Steps(rig.host.reported));
    EXPECT_EQ(2, rig.grid.Row());
    EXPECT_EQ(2, rig.grid.Col());
    rig.shield.onBeforeReplay = nullptr;
    replay.Release();
    EXPECT_EQ(0, rig.ReferencesLeft());
}

TEST(Reentrance, ReplayStepFromInsideTheRecordCallRunsWhole)
{
    Rig rig;
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    HRESULT nested = E_FAIL;
    CComBSTR text;
    bool entered = false;
    rig.host.onRecord = [&] {
        if (!entered) {
            entered = true;
            nested = replay->GetCellData(CComVariant(3L), CComVariant(2L), &text);
        }
        return S_OK;
    };
    tagTavRecordMsgStatus status;
    rig.Message(rig.grid.Window(), WM_LBUTTONDOWN, rig.CellPoint(3, 2), &status);
    EXPECT_EQ(S_OK, rig.Message(rig.grid.Window(), WM_LBUTTONUP, rig.CellPoint(3, 2), &status));
    EXPECT_EQ(S_OK, nested);
    EXPECT_EQ((std::vector<std::string>{"GetCellData [3, 2, ''] 2"}), Steps(rig.host.reported));
    replay.Release();
    EXPECT_EQ(0, rig.ReferencesLeft());
}

// A host that detaches while its own call runs: the before-replay call itself succeeded, and from
// then on there is no host. The click point finds no grid window (0x80040205); a select falls back
// to the member access, which answers E_POINTER without a host.
TEST(Reentrance, HostThatDetachesInsideBeforeReplay)
{
    Rig rig;
    CComPtr<ITavCustTableReplay> replay = rig.Replay();
    rig.shield.onBeforeReplay = [&] { return rig.Server().SetHost(nullptr); };
    EXPECT_EQ(kNotInView, replay->ActivateCell(CComVariant(2L), CComVariant(2L), 0));
    rig.Server().SetHost(rig.shield.Host());
    EXPECT_EQ(E_POINTER, replay->SelectCell(CComVariant(2L), CComVariant(2L), 0));
    rig.shield.onBeforeReplay = nullptr;
    replay.Release();
    EXPECT_EQ(0, rig.ReferencesLeft());
}

} // namespace
} // namespace quorlin_test
