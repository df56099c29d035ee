// Table replay on a test server class whose hooks log their calls and answer what a test sets,
// against the host double: the host connection, the flow of every operation, normalisation of
// rows and columns, the select fallback, the reports, and the references the host handed out.
#include "Quorlin.h"
#include "platform/ComObject.h"
#include "replay/TableServerBase.h"
#include "server/DriverClient.h"
#include "support/HostDouble.h"
#include "support/StepText.h"

#include <gtest/gtest.h>
#include <functional>

using quorlin_test::HostDouble;
using quorlin_test::StepText;

namespace {

// Both test classes derive from this one instantiation, so they run the same base replay code and
// differ only in the hooks they override.
typedef CTavTableServerBase<ITavCustTableReplay, &IID_ITavCustTableReplay, &LIBID_QUORLINLib> TableBase;

// Shows an index as the hook received it: a VT_I4 as its number, VT_EMPTY as "-". Any other type
// becomes "<not normal>", so a string "7" that reached a hook unconverted could not pass for the
// number 7 in a test's expected text.
std::string IndexText(const VARIANT& index)
{
    if (V_VT(&index) == VT_EMPTY)
        return "-";
    return V_VT(&index) == VT_I4 ? std::to_string(V_I4(&index)) : "<not normal>";
}

// Each hook logs its call first and only then answers from the public fields, so a hook set to
// fail still leaves its entry in hooks. Tests set the fields before the operation and compare the
// log after it.
class CTestTable : public CComObjectRootEx<CComSingleThreadModel>, public TableBase {
public:
    // The first entry is also the pointer ATL answers for IUnknown. The general replay IID and
    // IDispatch are both answered through the table interface, which keeps the cast to IDispatch
    // unambiguous.
    BEGIN_COM_MAP(CTestTable)
    COM_INTERFACE_ENTRY(ITavCustomSupportServer)
    COM_INTERFACE_ENTRY_IID(IID_ITavCustomReplay, ITavCustTableReplay)
    COM_INTERFACE_ENTRY2(IDispatch, ITavCustTableReplay)
    END_COM_MAP()

    std::vector<std::string> hooks;
    // A failure here stands for a cell without a click point. It reaches the caller of an
    // activation directly, while a selection goes on to SelectWithoutClick.
    HRESULT clickPoint = S_OK;
    POINT point = {240, 248};
    // E_NOTIMPL means that the fallback is not offered: a selection whose click failed then
    // returns the click's own error. Any other failure set here replaces that error.
    HRESULT selectWithoutClick = E_NOTIMPL;
    // Shared by PutCellText and GetCellText, so setting it makes both the write and the read fail.
    HRESULT textResult = S_OK;
    HRESULT countResult = S_OK;
    // When false, the hook leaves the count as it found it, which lets a test see the value the
    // base had put there beforehand.
    bool countWrites = true;
    long countValue = 250;

    HRESULT GetClickPoint(VARIANT row, VARIANT col, POINT* pt) override
    {
        Log("GetClickPoint", row, col);
        // The point is written only on success, as a hook that fails owes its caller no output.
        if (SUCCEEDED(clickPoint))
            *pt = point;
        return clickPoint;
    }
    HRESULT SelectWithoutClick(VARIANT row, VARIANT col) override
    {
        Log("SelectWithoutClick", row, col);
        return selectWithoutClick;
    }
    HRESULT PutCellText(VARIANT row, VARIANT col, BSTR text) override
    {
        // A null BSTR is logged as <null>, so it stays distinct from an empty string. The check
        // comes before the CComVariant is built from the text.
        Log("PutCellText", row, col, text ? quorlin_test::ValueText(CComVariant(text)) : "<null>");
        return textResult;
    }
    HRESULT GetCellText(VARIANT row, VARIANT col, BSTR* text) override
    {
        Log("GetCellText", row, col);
        // The string is newly allocated and passes to the caller, who frees it with SysFreeString.
        // On failure *text is not touched, so a null seen by the test then comes from the base.
        if (SUCCEEDED(textResult))
            *text = SysAllocString(L"cell text");
        return textResult;
    }
    HRESULT CountRows(long* rows) override { return Count("CountRows", rows); }
    HRESULT CountColumns(long* columns) override { return Count("CountColumns", columns); }

    // Exposes the base's flag to the tests, which have no other direct view of what an attach made
    // of the host's setting.
    bool ReplayByTyping() const { return m_bReplaySetCellDataWithType; }

private:
    void Log(const char* hook, const VARIANT& row, const VARIANT& col, const std::string& extra = "")
    {
        // With extra text the entry reads like "PutCellText(5, 1, 'abc')"; without it the bracket
        // closes after the column, as in "GetCellText(5, 1)".
        hooks.push_back(std::string(hook) + "(" + IndexText(row) + ", " + IndexText(col) +
                        (extra.empty() ? "" : ", " + extra) + ")");
    }
    HRESULT Count(const char* hook, long* value)
    {
        // Logs the value as it came in, before anything is written. That is how "CountRows(-1)"
        // proves that the base sets the count to -1 ahead of the hook.
        hooks.push_back(std::string(hook) + "(" + std::to_string(*value) + ")");
        if (countWrites)
            *value = countValue;
        return countResult;
    }
};

// A server class that leaves every hook alone.
class CBareTable : public CComObjectRootEx<CComSingleThreadModel>, public TableBase {
public:
    BEGIN_COM_MAP(CBareTable)
    COM_INTERFACE_ENTRY(ITavCustomSupportServer)
    COM_INTERFACE_ENTRY_IID(IID_ITavCustomReplay, ITavCustTableReplay)
    END_COM_MAP()
};

// A long makes a VT_I4 variant, the form in which indexes reach the hooks.
CComVariant Int(long value)
{
    return CComVariant(value);
}

CComVariant Text(const wchar_t* text)
{
    return CComVariant(text);
}

// VT_EMPTY, the mark for an index that does not apply; it is not the same as index 0.
CComVariant Empty()
{
    return CComVariant();
}

// Attaches a new server to a host double for each test and checks after the test that every host
// reference came back. The raw server pointer is good only while keep holds its reference.
template <class T>
struct Fixture : ::testing::Test {
    HostDouble host;
    CComObject<T>* server = new CComObject<T>();
    CComPtr<IUnknown> keep;

    void SetUp() override
    {
        // An object made with new starts at a reference count of 0. This first QueryInterface
        // raises it to 1, and keep owns that reference.
        server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&keep));
        ASSERT_EQ(S_OK, server->SetHost(host.Host()));
        // Attaching makes calls on the host as well. Clearing the log lets a test compare the
        // whole log with the calls of its own operations.
        host.log.clear();
    }
    void TearDown() override
    {
        // The server has to go before the count is checked, since it may hold host references for
        // as long as it lives.
        keep.Release();
        EXPECT_EQ(0, host.OutstandingReferences());
    }
    std::vector<std::string> Steps() const { return StepsOf(host); }
    // Turns each reported step into text such as "SelectRow [8] 2": the name, the arguments and
    // the status, where 2 is succeeded and 3 is failed.
    static std::vector<std::string> StepsOf(const HostDouble& h)
    {
        std::vector<std::string> steps;
        for (const auto& step : h.reported)
            steps.push_back(StepText(step));
        return steps;
    }
    // Runs body with the server attached to a host of its own, for cases whose faults must not
    // reach the next case; that host must get every reference back.
    void WithFreshHost(const std::function<void(HostDouble&)>& body)
    {
        HostDouble fresh;
        // Replaces the fixture's host and does not put it back: after this function the server is
        // detached, so a test that still needs a host must attach one.
        server->SetHost(fresh.Host());
        fresh.log.clear();
        // A failed ASSERT inside body returns from body only, so the detach below still runs.
        body(fresh);
        // Must come before fresh goes out of scope, or the server would keep a pointer to a
        // destroyed host. It also makes the server return its references before they are counted.
        server->SetHost(nullptr);
        EXPECT_EQ(0, fresh.OutstandingReferences());
    }
};

using ReplayTest = Fixture<CTestTable>;
using BareReplayTest = Fixture<CBareTable>;

// Each row: a row argument and what reaches the hook (or the failure that ends the operation
// before any hook and before the host's before-replay call).
TEST_F(ReplayTest, RowsAndColumnsReachTheHooksInNormalForm)
{
    CComVariant seven = Int(7);
    CComVariant nothing;
    // These are plain VARIANTs that own nothing: each points at a local above or beside it. The
    // copies in the table below still point at the same locals, which therefore have to outlive
    // the loop.
    VARIANT byRefVariant, byRefEmpty, byRefLong, hashByRef;
    V_VT(&byRefVariant) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRefVariant) = &seven;
    V_VT(&byRefEmpty) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRefEmpty) = &nothing;
    LONG sevenValue = 7;
    V_VT(&byRefLong) = VT_BYREF | VT_I4;
    V_I4REF(&byRefLong) = &sevenValue;
    CComVariant hashSeven = Text(L"#7");
    V_VT(&hashByRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&hashByRef) = &hashSeven;
    // A VT_BSTR with a null pointer is COM's other spelling of the empty string, so it must fail
    // with the same E_INVALIDARG.
    CComVariant nullString;
    nullString.vt = VT_BSTR;
    nullString.bstrVal = nullptr;
    CComVariant null;
    null.vt = VT_NULL;

    // A null hook marks a row that must be refused. Among the accepted ones, true gives -1 because
    // VARIANT_TRUE is -1, and a reference to an empty variant gives 0. The text 99999999999 is a
    // number but exceeds the largest long, 2147483647, so it is an overflow and not a type
    // mismatch.
    const struct {
        const char* what;
        CComVariant row;
        HRESULT result;
        const char* hook;
    } cases[] = {
        {"string 7", Text(L"7"), S_OK, "GetClickPoint(7, 2)"},
        {"string #7", Text(L"#7"), S_OK, "GetClickPoint(7, 2)"},
        {"#7 behind a reference", hashByRef, S_OK, "GetClickPoint(7, 2)"},
        {"double 7.0", CComVariant(7.0), S_OK, "GetClickPoint(7, 2)"},
        {"reference to a variant holding 7", byRefVariant, S_OK, "GetClickPoint(7, 2)"},
        {"reference to a long 7", byRefLong, S_OK, "GetClickPoint(7, 2)"},
        {"reference to an empty variant", byRefEmpty, S_OK, "GetClickPoint(0, 2)"},
        {"boolean true", CComVariant(true), S_OK, "GetClickPoint(-1, 2)"},
        {"negative and zero pass unchanged", Int(-3), S_OK, "GetClickPoint(-3, 2)"},
        {"empty string", Text(L""), E_INVALIDARG, nullptr},
        {"null string", nullString, E_INVALIDARG, nullptr},
        {"text", Text(L"abc"), DISP_E_TYPEMISMATCH, nullptr},
        {"only #", Text(L"#"), DISP_E_TYPEMISMATCH, nullptr},
        {"##7", Text(L"##7"), DISP_E_TYPEMISMATCH, nullptr},
        {"VT_NULL", null, DISP_E_TYPEMISMATCH, nullptr},
        {"out of range", Text(L"99999999999"), DISP_E_OVERFLOW, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithFreshHost([&](HostDouble& h) {
            server->hooks.clear();
            // The column is a plain 2 in each case, so the row alone decides the outcome.
            EXPECT_EQ(c.result, server->SelectCell(c.row, Int(2), 0));
            if (c.hook) {
                ASSERT_EQ(1u, server->hooks.size());
                EXPECT_EQ(c.hook, server->hooks[0]);
                // Leaves only this case's lambda; the loop goes on with the next row.
                return;
            }
            EXPECT_TRUE(server->hooks.empty());
            EXPECT_EQ("ReportReplay", h.Calls().at(0).substr(0, 12));  // no before-replay call
            // The conversion's own HRESULT is both returned and reported to the host, once.
            EXPECT_EQ((std::vector<HRESULT>{c.result}), h.errors);
            ASSERT_EQ(1u, h.reported.size());
            EXPECT_EQ(TAV_REPLAY_FAILED, h.reported[0].value);
            ASSERT_EQ(2u, h.reported[0].args.size());
            EXPECT_EQ(c.row.vt, h.reported[0].args[0].vt);  // the row as it was given
            EXPECT_EQ(VT_I4, h.reported[0].args[1].vt);
        });
    }
    EXPECT_EQ(VT_BSTR, hashSeven.vt);  // the caller's variants are never changed
    EXPECT_STREQ(L"#7", hashSeven.bstrVal);
}

// Which operations make the before-replay call, report the step and report the error, when
// their hooks fail with E_FAIL.
TEST_F(ReplayTest, FlowOfEveryOperation)
{
    // With the three results failing, each hook the operations rely on answers E_FAIL.
    // selectWithoutClick stays at E_NOTIMPL, so the selections have no fallback and return E_FAIL
    // too.
    server->clickPoint = E_FAIL;
    server->textResult = E_FAIL;
    server->countResult = E_FAIL;
    BSTR text = nullptr;
    long rows = 0;
    short cols = 0;
    CComVariant x, y, value;
    // The expected calls are in order: before-replay, then the step, then the error. The 3 is the
    // failed status and 80004005 is E_FAIL in hex. The counts report the error but no step;
    // MakeCellVisible and GetCellScreenPoint report neither, so their callers learn of a failure
    // from the HRESULT alone.
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        std::vector<std::string> calls;
    } cases[] = {
        {"SelectCell", [&] { return server->SelectCell(Int(3), Int(2), 0); },
         {"BeforeReplay(-1)", "ReportReplay(SelectCell, 3, [3, 2])", "ReportError(80004005)"}},
        {"ActivateCell", [&] { return server->ActivateCell(Int(3), Int(2), 0); },
         {"BeforeReplay(-1)", "ReportReplay(ActivateCell, 3, [3, 2])", "ReportError(80004005)"}},
        {"SelectRow", [&] { return server->SelectRow(Int(3), 0); },
         {"BeforeReplay(-1)", "ReportReplay(SelectRow, 3, [3])", "ReportError(80004005)"}},
        {"ActivateRow", [&] { return server->ActivateRow(Int(3), 0); },
         {"BeforeReplay(-1)", "ReportReplay(ActivateRow, 3, [3])", "ReportError(80004005)"}},
        {"SelectColumn", [&] { return server->SelectColumn(Int(2), 0); },
         {"BeforeReplay(-1)", "ReportReplay(SelectColumn, 3, [2])", "ReportError(80004005)"}},
        {"ActivateColumn", [&] { return server->ActivateColumn(Int(2), 0); },
         {"BeforeReplay(-1)", "ReportReplay(ActivateColumn, 3, [2])", "ReportError(80004005)"}},
        {"SetCellData", [&] { return server->SetCellData(Int(3), Int(2), CComBSTR(L"abc")); },
         {"BeforeReplay(-1)", "ReportReplay(SetCellData, 3, [3, 2, abc])", "ReportError(80004005)"}},
        {"GetCellData", [&] { return server->GetCellData(Int(3), Int(2), &text); },
         {"BeforeReplay(-1)", "ReportReplay(GetCellData, 3, [3, 2])", "ReportError(80004005)"}},
        {"RowCount", [&] { return server->get_RowCount(&rows); }, {"BeforeReplay(-1)", "ReportError(80004005)"}},
        {"ColumnCount", [&] { return server->get_ColumnCount(&cols); }, {"BeforeReplay(-1)", "ReportError(80004005)"}},
        {"MakeCellVisible", [&] { return server->MakeCellVisible(Int(3), Int(2)); }, {"BeforeReplay(-1)"}},
        {"GetCellScreenPoint", [&] { return server->GetCellScreenPoint(Int(3), Int(2), &x, &y); },
         {"BeforeReplay(-1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, because the whole log is compared and earlier calls would count
        // against this operation.
        host.log.clear();
        EXPECT_EQ(E_FAIL, c.call());
        EXPECT_EQ(c.calls, host.Calls());
    }
    host.log.clear();
    server->hooks.clear();
    // GetCellProperty stands outside this flow: it answers without a before-replay call, a hook or
    // a report.
    EXPECT_EQ(E_NOTIMPL, server->GetCellProperty(Int(3), Int(2), CComBSTR(L"Font"), &value));
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(server->hooks.empty());
    EXPECT_EQ(VT_EMPTY, value.vt);
}

TEST_F(ReplayTest, WithoutAHostEveryOperationButGetCellPropertyAnswersEPointer)
{
    ASSERT_EQ(S_OK, server->SetHost(nullptr));
    BSTR text = nullptr;
    // 5 differs from the -1 that the base puts in before it asks a hook, so a count that was set
    // too early would show.
    long rows = 5;
    short cols = 5;
    CComVariant x, y, value;
    // Each operation needs the before-replay call to succeed first. Without a host that call
    // answers E_POINTER, which becomes the operation's result, and no hook runs.
    const std::function<HRESULT()> calls[] = {
        [&] { return server->SelectCell(Int(1), Int(1), 0); },
        [&] { return server->ActivateCell(Int(1), Int(1), 0); },
        [&] { return server->SelectRow(Int(1), 0); },
        [&] { return server->ActivateRow(Int(1), 0); },
        [&] { return server->SelectColumn(Int(1), 0); },
        [&] { return server->ActivateColumn(Int(1), 0); },
        [&] { return server->SetCellData(Int(1), Int(1), nullptr); },
        [&] { return server->GetCellData(Int(1), Int(1), &text); },
        [&] { return server->get_RowCount(&rows); },
        [&] { return server->get_ColumnCount(&cols); },
        [&] { return server->MakeCellVisible(Int(1), Int(1)); },
        [&] { return server->GetCellScreenPoint(Int(1), Int(1), &x, &y); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(E_POINTER, call());
    EXPECT_TRUE(server->hooks.empty());
    EXPECT_EQ(5, rows);  // not written when the before-replay call failed
    EXPECT_EQ(5, cols);
    EXPECT_EQ(E_NOTIMPL, server->GetCellProperty(Int(1), Int(1), nullptr, &value));
    EXPECT_TRUE(host.log.empty());
}

// The click path, its fallback for selections, and the absence of one for activations.
TEST_F(ReplayTest, SelectFallsBackToSelectionWithoutAClick)
{
    // The first three values are set up, the rest expected. In "fallback not offered" the click
    // ends in E_ACCESSDENIED and the fallback in E_NOTIMPL, so E_ACCESSDENIED is returned. In
    // "fallback fails too" the click ends in E_FAIL but the fallback's E_INVALIDARG is the later,
    // real answer and wins. A fallback that works hides the click's failure: success is reported
    // and no error.
    const struct {
        const char* what;
        HRESULT clickPoint;
        HRESULT mouse;
        HRESULT fallback;
        HRESULT result;
        long status;
        bool errorReported;
        bool fallbackCalled;
    } cases[] = {
        {"click works", S_OK, S_OK, S_OK, S_OK, TAV_REPLAY_SUCCEEDED, false, false},
        {"click fails at the host, fallback works", S_OK, E_ACCESSDENIED, S_OK, S_OK, TAV_REPLAY_SUCCEEDED, false, true},
        {"no click point, fallback works", E_FAIL, S_OK, S_OK, S_OK, TAV_REPLAY_SUCCEEDED, false, true},
        {"fallback not offered", S_OK, E_ACCESSDENIED, E_NOTIMPL, E_ACCESSDENIED, TAV_REPLAY_FAILED, true, true},
        {"fallback fails too", E_FAIL, S_OK, E_INVALIDARG, E_INVALIDARG, TAV_REPLAY_FAILED, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithFreshHost([&](HostDouble& h) {
            server->hooks.clear();
            server->clickPoint = c.clickPoint;
            server->selectWithoutClick = c.fallback;
            if (FAILED(c.mouse))
                h.FailCall("MouseClick", c.mouse);
            EXPECT_EQ(c.result, server->SelectCell(Int(3), Int(2), 0));
            ASSERT_EQ(1u, h.reported.size());
            EXPECT_EQ(c.status, h.reported[0].value);
            EXPECT_EQ(c.errorReported, !h.errors.empty());
            // GetClickPoint logs even when it fails, so hooks has an entry for back() to read. The
            // fallback runs after it and is the last entry whenever it was called.
            EXPECT_EQ(c.fallbackCalled, server->hooks.back() == "SelectWithoutClick(3, 2)");
        });
    }
}

TEST_F(ReplayTest, ActivateHasNoFallback)
{
    // The fallback would succeed if asked, so an activation that used it would return S_OK and log
    // a second hook.
    server->selectWithoutClick = S_OK;
    host.FailCall("MouseDoubleClick", E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, server->ActivateCell(Int(3), Int(2), 0));
    EXPECT_EQ((std::vector<std::string>{"GetClickPoint(3, 2)"}), server->hooks);
    EXPECT_EQ((std::vector<HRESULT>{E_ACCESSDENIED}), host.errors);
}

TEST_F(ReplayTest, ClicksGoToTheHostWithButtonCodes)
{
    // Button 0 goes to the host as 0, while 1, 2 and even -1 go as 2: the argument is mapped, not
    // passed on.
    const struct {
        int iButton;
        long code;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {-1, 2}};
    for (const auto& c : cases) {
        // Emptied each round so that entry 0 is this round's selection and entry 1 its activation.
        host.mouse.clear();
        EXPECT_EQ(S_OK, server->SelectCell(Int(3), Int(2), c.iButton));
        EXPECT_EQ(S_OK, server->ActivateRow(Int(3), c.iButton));
        ASSERT_EQ(2u, host.mouse.size());
        EXPECT_EQ(c.code, host.mouse[0].button) << c.iButton;
        EXPECT_EQ(c.code, host.mouse[1].button) << c.iButton;
        EXPECT_FALSE(host.mouse[0].doubleClick);
        EXPECT_TRUE(host.mouse[1].doubleClick);
        EXPECT_EQ(240, host.mouse[0].x);
        EXPECT_EQ(248, host.mouse[0].y);
    }
    // Without the input service the click fails with E_FAIL, whatever the host answered.
    server->selectWithoutClick = E_NOTIMPL;
    host.RefuseService(IID_ITavHostInput, E_ACCESSDENIED);
    EXPECT_EQ(E_FAIL, server->SelectCell(Int(3), Int(2), 0));
}

TEST_F(ReplayTest, HeadingOperationsLeaveTheOtherIndexEmpty)
{
    // A heading operation hands its hook VT_EMPTY for the index it has no value for, logged as
    // "-", and not 0. Its reported step carries just the one index, already converted: "#8" is
    // reported as 8.
    EXPECT_EQ(S_OK, server->SelectRow(Text(L"#8"), 0));
    EXPECT_EQ(S_OK, server->SelectColumn(Int(4), 0));
    EXPECT_EQ((std::vector<std::string>{"GetClickPoint(8, -)", "GetClickPoint(-, 4)"}), server->hooks);
    EXPECT_EQ((std::vector<std::string>{"SelectRow [8] 2", "SelectColumn [4] 2"}), Steps());
}

TEST_F(ReplayTest, CellTextOperations)
{
    EXPECT_EQ(S_OK, server->SetCellData(Text(L"#5"), Int(1), CComBSTR(L"abc")));
    // A null text is accepted and reaches the hook as null; the reported step then shows only the
    // row and the column.
    EXPECT_EQ(S_OK, server->SetCellData(Int(5), Int(1), nullptr));
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, server->GetCellData(Int(5), Int(1), &text));
    EXPECT_STREQ(L"cell text", text);
    // The text returned by GetCellData belongs to the caller.
    SysFreeString(text);
    server->textResult = E_ACCESSDENIED;
    // The odd pointer is there to be overwritten: were it left in place, a caller who frees the
    // text after a failure would free an address that is no string.
    text = reinterpret_cast<BSTR>(1);  // an [out] value comes back null on failure
    EXPECT_EQ(E_ACCESSDENIED, server->GetCellData(Int(5), Int(1), &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ((std::vector<std::string>{"PutCellText(5, 1, 'abc')", "PutCellText(5, 1, <null>)", "GetCellText(5, 1)",
                                        "GetCellText(5, 1)"}),
              server->hooks);
    EXPECT_EQ((std::vector<std::string>{"SetCellData [5, 1, 'abc'] 2", "SetCellData [5, 1] 2",
                                        "GetCellData [5, 1, 'cell text'] 2", "GetCellData [5, 1] 3"}),
              Steps());
    EXPECT_EQ((std::vector<HRESULT>{E_ACCESSDENIED}), host.errors);
}

// The host setting read at each attach decides whether SetCellData writes the cell itself.
TEST_F(ReplayTest, ReplayByTypingSettingIsReadAtEachAttach)
{
    // before is the flag's state going into the case and after its state once the setting has been
    // read again. A setting that is missing or is not a number leaves the flag as it was, which is
    // why both starting states are tried for the missing one.
    const struct {
        const char* what;
        bool present;
        CComVariant value;
        bool before;
        bool after;
    } cases[] = {
        {"string 1", true, Text(L"1"), false, true},
        {"string 0", true, Text(L"0"), true, false},
        {"integer 0", true, Int(0), true, false},
        {"integer 5", true, Int(5), false, true},
        {"missing keeps the earlier value", false, Empty(), true, true},
        {"missing keeps the earlier value (off)", false, Empty(), false, false},
        {"letters keep the earlier value", true, Text(L"yes"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the flag to a known state through a real attach, so no case depends on how the
        // one before it ended.
        host.SetSetting(c.before ? Int(1) : Int(0));
        server->SetHost(host.Host());
        ASSERT_EQ(c.before, server->ReplayByTyping());
        if (c.present)
            host.SetSetting(c.value);
        else
            host.ClearSetting();
        // The same host is attached a second time. The setting must be read again even though the
        // pointer has not changed.
        EXPECT_EQ(S_OK, server->SetHost(host.Host()));
        EXPECT_EQ(c.after, server->ReplayByTyping());
    }
    // Detaching keeps the flag.
    EXPECT_EQ(S_OK, server->SetHost(nullptr));
    EXPECT_FALSE(server->ReplayByTyping());
}

TEST_F(ReplayTest, SetCellDataWithReplayByTypingTouchesNothing)
{
    host.SetSetting(Text(L"1"));
    // Changing the setting does nothing by itself; the server takes it up only at an attach.
    server->SetHost(host.Host());
    host.log.clear();
    // With the flag on, the cell is not written here and the answer is E_NOTIMPL. The step is
    // still reported as failed, with its text, but E_NOTIMPL is not sent to the host as an error.
    EXPECT_EQ(E_NOTIMPL, server->SetCellData(Int(5), Int(1), CComBSTR(L"abc")));
    EXPECT_TRUE(server->hooks.empty());
    EXPECT_TRUE(host.mouse.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ((std::vector<std::string>{"SetCellData [5, 1, 'abc'] 3"}), Steps());
}

TEST_F(ReplayTest, CountsComeBackWhateverTheHookAnswered)
{
    long rows = 0;
    short cols = 0;
    EXPECT_EQ(S_OK, server->get_RowCount(&rows));
    EXPECT_EQ(250, rows);
    // The column count is returned as a short: 70000 is 65536 + 4464, so the caller gets 4464 with
    // S_OK and no sign of the overflow.
    server->countValue = 70000;  // beyond 16 bits: the low 16 bits, read as signed
    EXPECT_EQ(S_OK, server->get_ColumnCount(&cols));
    EXPECT_EQ(static_cast<short>(70000 & 0xFFFF), cols);
    // The hook now fails and writes nothing, so the callers receive the -1 set beforehand and not
    // the counts of the earlier calls.
    server->countWrites = false;
    server->countResult = E_FAIL;
    EXPECT_EQ(E_FAIL, server->get_RowCount(&rows));
    EXPECT_EQ(-1, rows);
    EXPECT_EQ(E_FAIL, server->get_ColumnCount(&cols));
    EXPECT_EQ(-1, cols);
    // The caller's rows held 0 and later 250, yet the hook saw -1 both times: what the caller left
    // in the variable never reaches it.
    EXPECT_EQ((std::vector<std::string>{"CountRows(-1)", "CountColumns(-1)", "CountRows(-1)", "CountColumns(-1)"}),
              server->hooks);
    EXPECT_TRUE(host.reported.empty());
}

TEST_F(ReplayTest, ScreenPointAndVisibility)
{
    // x starts out with a string to show that both its type and its value are replaced. The null
    // for y is allowed: a caller may ask for one coordinate only.
    CComVariant x(L"old");
    EXPECT_EQ(S_OK, server->GetCellScreenPoint(Int(3), Int(2), &x, nullptr));
    EXPECT_EQ(VT_I4, x.vt);
    EXPECT_EQ(240, x.lVal);
    // The visibility answer comes from the click point hook: S_OK here, and E_FAIL when that hook
    // fails. Nothing is clicked and no step is reported.
    EXPECT_EQ(S_OK, server->MakeCellVisible(Int(3), Int(2)));
    EXPECT_TRUE(host.reported.empty());
    EXPECT_TRUE(host.mouse.empty());
}

TEST_F(BareReplayTest, HooksLeftAloneAnswerENotImpl)
{
    BSTR text = nullptr;
    long rows = 0;
    // Here the click point and the fallback both answer E_NOTIMPL, so that is what the caller
    // gets.
    EXPECT_EQ(E_NOTIMPL, server->SelectCell(Int(1), Int(1), 0));
    EXPECT_EQ(E_NOTIMPL, server->ActivateRow(Int(1), 0));
    EXPECT_EQ(E_NOTIMPL, server->SetCellData(Int(1), Int(1), nullptr));
    EXPECT_EQ(E_NOTIMPL, server->GetCellData(Int(1), Int(1), &text));
    EXPECT_EQ(E_NOTIMPL, server->get_RowCount(&rows));
    EXPECT_EQ(-1, rows);
    short cols = 0;
    EXPECT_EQ(E_NOTIMPL, server->get_ColumnCount(&cols));
    EXPECT_EQ(-1, cols);
    EXPECT_TRUE(host.errors.empty());  // never reported as an error
    for (const auto& step : host.reported)
        EXPECT_EQ(TAV_REPLAY_FAILED, step.value);
    // Starts as TRUE so that the FALSE below must have been written by the call.
    BOOL capable = TRUE;
    EXPECT_EQ(S_OK, server->QueryCapability(&capable));
    EXPECT_FALSE(capable);
    EXPECT_EQ(E_POINTER, server->QueryCapability(nullptr));
}

TEST_F(ReplayTest, RecordedStepsAndStepNames)
{
    // The step ids 1 to 7 have names; 8 has none and is still recorded, with a null method name.
    // An empty index or value does not show among the arguments, so SelectRow appears as [7]. The
    // last number in each text is the flags value.
    EXPECT_EQ(S_OK, server->RecordStepById(TAV_STEP_SELECT_CELL, Int(3), Int(2), nullptr, TAV_REC_FLAGS_CLICK));
    CComVariant empty;
    CComVariant text(L"abc");
    EXPECT_EQ(S_OK, server->RecordStepById(TAV_STEP_SET_CELL_DATA, Int(5), Int(1), &text, TAV_REC_FLAGS_KEYBOARD));
    EXPECT_EQ(S_OK, server->RecordStepById(TAV_STEP_SELECT_ROW, Int(7), Empty(), &empty, TAV_REC_FLAGS_CLICK));
    EXPECT_EQ(S_OK, server->RecordStepById(8, Int(1), Int(1), nullptr, TAV_REC_FLAGS_DOUBLE_CLICK));
    std::vector<std::string> steps;
    for (const auto& step : host.recorded) {
        steps.push_back(StepText(step));
        // The type is VT_ARRAY alone, without an element type beside it, and the array has two
        // dimensions; the host receives this shape for each of these steps.
        EXPECT_EQ(VT_ARRAY, step.argsType);
        EXPECT_EQ(2, step.dims);
    }
    EXPECT_EQ((std::vector<std::string>{"SelectCell [3, 2] 1", "SetCellData [5, 1, 'abc'] 0", "SelectRow [7] 1",
                                        "<null> [1, 1] 5"}),
              steps);
    // The position in the list is the step id, with null at 0 and 8, the ids just outside the
    // named range.
    const wchar_t* names[] = {nullptr, L"SelectCell", L"ActivateCell", L"SelectRow", L"ActivateRow",
                              L"SelectColumn", L"ActivateColumn", L"SetCellData", nullptr};
    for (int id = 0; id <= 8; ++id) {
        CComBSTR name;
        // Attach takes over the returned string without copying it, so it is freed at the end of
        // each pass.
        name.Attach(server->GetStepName(id));
        if (names[id])
            EXPECT_STREQ(names[id], name) << id;
        else
            EXPECT_EQ(nullptr, name.m_str) << id;
    }
}

// The host wrappers' answers when the host can't serve them.
TEST_F(ReplayTest, HostWrapperFailureTable)
{
    // One array serves every call in every case, so the check after the loop also covers what the
    // failing calls did with it.
    CTavSafeArray args(1, 1, VT_VARIANT);
    CComVariant one(1L);
    args.PutElement(&one, 0, 0);
    // A recognisable value to compare with; no window stands behind it.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    // calls is 5 when each of the five wrappers below gets through to its host method, even if
    // that method fails, and 0 when the support interface was never obtained. In "no interface"
    // the wrappers still return S_OK, so their S_OK does not prove that the host received
    // anything.
    const struct {
        const char* what;
        std::function<void(HostDouble&)> arrange;
        HRESULT result;
        HWND window;
        size_t calls;
    } cases[] = {
        {"served", [](HostDouble&) {}, S_OK, window, 5},
        {"service refused", [](HostDouble& h) { h.RefuseService(IID_ITavHostSupport, E_ACCESSDENIED); },
         E_ACCESSDENIED, nullptr, 0},
        {"no interface", [](HostDouble& h) { h.ServeWithoutInterface(IID_ITavHostSupport); }, S_OK, nullptr, 0},
        {"method fails",
         [](HostDouble& h) {
             for (const char* call : {"RecordOperation", "ReportReplay", "BeforeReplay", "ReportError", "GetWindow"})
                 h.FailCall(call, DISP_E_EXCEPTION);
         },
         DISP_E_EXCEPTION, nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithFreshHost([&](HostDouble& h) {
            c.arrange(h);
            h.window = window;
            h.log.clear();
            EXPECT_EQ(c.result, server->RecordHostStep(nullptr, args, TAV_REC_FLAGS_CLICK));
            EXPECT_EQ(c.result, server->ReportReplayStep(L"SelectCell", TAV_REPLAY_SUCCEEDED, args));
            EXPECT_EQ(c.result, server->HostBeforeReplay(-1));
            EXPECT_EQ(c.result, server->ReportReplayError(E_FAIL));
            // The window comes back without an HRESULT, so each kind of failure looks the same to
            // the caller: a null window.
            EXPECT_EQ(c.window, server->GetControlWindow());
            EXPECT_EQ(c.calls, h.Calls().size());
            if (!h.recorded.empty()) {
                // A null method name is handed to the host as null and not as an empty string.
                EXPECT_TRUE(h.recorded[0].nullMethod);
                EXPECT_EQ(VT_ARRAY, h.recorded[0].argsType);
            }
        });
    }
    // The array is still the caller's, intact.
    CComVariant back;
    EXPECT_EQ(S_OK, args.GetElement(&back, 0, 0));
    EXPECT_EQ(1, back.lVal);

    server->SetHost(nullptr);
    EXPECT_EQ(E_POINTER, server->RecordHostStep(L"SelectCell", args, TAV_REC_FLAGS_CLICK));
    EXPECT_EQ(E_POINTER, server->HostBeforeReplay(-1));
    EXPECT_EQ(nullptr, server->GetControlWindow());
    // A marker to show that the out pointer is left alone when there is no host. A caller has to
    // set it to null itself or check the HRESULT before using it.
    IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(E_POINTER, server->QueryHostService(IID_ITavHostSupport, &untouched));
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x1), untouched);
    CComPtr<IDispatch> object;
    EXPECT_EQ(E_POINTER, server->GetHostObject(&object));
    // Unlike GetHostObject, this answers E_FAIL and not E_POINTER when there is no host.
    EXPECT_EQ(E_FAIL, server->InvokeHostObject(L"Run", nullptr, 0));
}

// A host automation object that notes how it was called.
struct Automation : IDispatch {
    // The 1 stands for the test's own hold on the object. Release never deletes, because the tests
    // create these objects on the stack; a count of 2 means that somebody else holds one
    // reference.
    LONG refs = 1;
    std::vector<std::string> args;
    std::wstring name;
    // Lets a test make the name lookup fail, which has to stop the call before Invoke.
    HRESULT namesAnswer = S_OK;
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        *ppv = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ? this : nullptr;
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        name = names[0];
        *ids = 7;
        return namesAnswer;
    }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        args.clear();
        // Keeps the order of rgvarg, in which Automation puts the last argument first.
        for (UINT k = 0; k < params->cArgs; ++k)
            args.push_back(quorlin_test::ValueText(params->rgvarg[k]));
        if (result) {
            // Hands the call's flags back as its result, so the test can tell that it was made as
            // a method call.
            V_VT(result) = VT_I4;
            V_I4(result) = flags;
        }
        return S_OK;
    }
};

TEST_F(ReplayTest, HostObjectMethodsGetTheirArgumentsInDispatchOrder)
{
    Automation automation;
    host.SetAutomationObject(&automation);
    CComVariant a(L"a"), b(L"b"), result;
    EXPECT_EQ(S_OK, server->InvokeHostObject(L"Run", &result, 0));
    EXPECT_TRUE(automation.args.empty());
    EXPECT_EQ(DISPATCH_METHOD, result.lVal);
    // The arguments are given as pointers in reading order, a then b, and must arrive reversed, as
    // 'b' and then 'a'.
    EXPECT_EQ(S_OK, server->InvokeHostObject(L"Run", &result, 2, &a, &b));
    EXPECT_EQ(L"Run", automation.name);
    EXPECT_EQ((std::vector<std::string>{"'b'", "'a'"}), automation.args);

    // An argument that can't be copied, and a name the object doesn't know: their HRESULTs, no call.
    automation.args = {"untouched"};
    VARIANT odd;
    VariantInit(&odd);
    V_VT(&odd) = 0x7F;
    EXPECT_EQ(DISP_E_BADVARTYPE, server->InvokeHostObject(L"Run", &result, 2, &a, &odd));
    automation.namesAnswer = DISP_E_UNKNOWNNAME;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, server->InvokeHostObject(L"Walk", &result, 1, &a));
    // Invoke empties args as its first act, so the marker survives only if neither failing call
    // got as far as Invoke.
    EXPECT_EQ((std::vector<std::string>{"untouched"}), automation.args);

    // A list too long to hold: E_OUTOFMEMORY before any argument is read. A 64-bit process can
    // hold this many, so there it would read arguments that were never passed.
    if (sizeof(void*) == 4) {
        // A VARIANT takes 16 bytes in a 32-bit process, so this list would need 1,600,000,000
        // bytes.
        EXPECT_EQ(E_OUTOFMEMORY, server->InvokeHostObject(L"Run", &result, 100000000));
    }

    // The automation object is a local of this test, whereas the host lives until the fixture is
    // gone, so it is taken back here.
    host.SetAutomationObject(nullptr);
    EXPECT_EQ(E_FAIL, server->InvokeHostObject(L"Run", &result, 0));
}

// Out pointers a caller left null: E_POINTER before anything else, nothing asked of the host.
TEST_F(ReplayTest, NullOutPointersAreRefusedFirst)
{
    EXPECT_EQ(E_POINTER, server->GetCellData(Int(1), Int(1), nullptr));
    EXPECT_EQ(E_POINTER, server->get_RowCount(nullptr));
    EXPECT_EQ(E_POINTER, server->get_ColumnCount(nullptr));
    EXPECT_TRUE(host.log.empty());
}

// The support-server base's own SetHost, which the table server's replaces: it stores the pointer
// (without a reference) and reads no setting.
TEST_F(ReplayTest, SupportServerBaseAloneOnlyStoresTheHost)
{
    HostDouble other;
    // The qualified name bypasses the table server's override and runs the base's version on the
    // same object.
    EXPECT_EQ(S_OK, server->CTavCustomSupportServerBase::SetHost(other.Host()));
    EXPECT_TRUE(other.log.empty());
    EXPECT_EQ(0, other.OutstandingReferences());
    other.window = reinterpret_cast<HWND>(0x1234);
    // The window comes from the new host, so the stored pointer is the one in use although no
    // reference was taken on it.
    EXPECT_EQ(other.window, server->GetControlWindow());
    // As the pointer is stored without a reference, it must be cleared before other goes out of
    // scope; the server itself lives on until TearDown.
    EXPECT_EQ(S_OK, server->CTavCustomSupportServerBase::SetHost(nullptr));
    EXPECT_EQ(nullptr, server->GetControlWindow());
    EXPECT_EQ(0, other.OutstandingReferences());
}

TEST(DriverClient, OneReferenceForTheWholeDll)
{
    // Two server objects' driver clients share the one reference.
    struct Client : CTavAcxDriverClientImpl {
        // The clients live on the stack, so their reference counts are constants and nothing
        // deletes them.
        STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
        STDMETHOD_(ULONG, AddRef)() override { return 1; }
        STDMETHOD_(ULONG, Release)() override { return 1; }
    } first, second;
    // Both counts start at 1, so 2 means held by the driver clients and 1 means let go.
    Automation driver, other;
    EXPECT_EQ(S_OK, first.SetDriver(&driver));
    EXPECT_EQ(2, driver.refs);
    EXPECT_EQ(S_OK, second.SetDriver(&driver));  // the same pointer again changes nothing
    EXPECT_EQ(2, driver.refs);
    // The second client replaces what the first one set: the old driver drops from 2 to 1 and the
    // new one rises from 1 to 2.
    EXPECT_EQ(S_OK, second.SetDriver(&other));
    EXPECT_EQ(1, driver.refs);
    EXPECT_EQ(2, other.refs);
    // The first client releases a driver that only the second had set, which shows that the
    // pointer is shared. The clearing is needed as well: the shared pointer outlasts this test,
    // and both drivers are locals.
    EXPECT_EQ(S_OK, first.SetDriver(nullptr));
    EXPECT_EQ(1, other.refs);
}

} // namespace
