// The replay members through the interface the host calls, each against the host calls it makes.
#include "bench/Bench.h"
#include "bench/HostFloors.h"
#include "bench/TrivialRecorder.h"

#include <cstdio>

namespace bench {

namespace {

VARIANT Long(long value)
{
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

// The host calls of one run of fn.
template <class Fn>
HostCalls CallsOf(NoopHost& host, Fn& fn)
{
    // Cleared before the run so that earlier calls don't count, and after it so that these don't
    // leak into the next reading.
    host.calls = HostCalls();
    fn();
    HostCalls made = host.calls;
    host.calls = HostCalls();
    return made;
}

// A floor is only a floor while it makes exactly the server's host calls: each one is checked
// against the server's before the figures are taken. The member's answer is checked too.
template <class Path, class Floor, class Floor2>
std::string CheckFloors(NoopHost& host, Path& path, Floor& floor, Floor2& floor2, HRESULT expected)
{
    // Counted by hand instead of through CallsOf, because the member's answer is needed as well.
    host.calls = HostCalls();
    HRESULT answer = path();
    HostCalls server = host.calls;
    char text[256] = "";
    // With an unexpected answer the member took another way than the one to be measured, so the
    // floors are not compared at all.
    if (answer != expected) {
        std::snprintf(text, sizeof(text), "the member answered %08lX", static_cast<unsigned long>(answer));
        return text;
    }
    HostCalls direct = CallsOf(host, floor);
    // The second floor runs only if the first one matched. On a mismatch the text describes the
    // first floor if that one differs; otherwise floor2 is run once more to get its counts.
    if (direct != server || CallsOf(host, floor2) != server) {
        char difference[200];
        DescribeDifference(server, direct != server ? direct : CallsOf(host, floor2), difference, sizeof(difference));
        // The prefix takes 45 characters and the list at most 199, so both fit into the 256 of
        // text.
        std::snprintf(text, sizeof(text), "the floor's host calls differ (server/floor):%s", difference);
    }
    return text;
}

// Takes each replay member through check, timing and, if asked for, profile. The stubbed flag
// decides which table of the Bench gets the rows; the profile is made only in the stubbed pass
// with the calls option set, so no member is profiled twice.
class ReplayRows {
public:
    ReplayRows(Bench& bench, bool stubbed)
        : m_bench(bench),
          m_rows(stubbed ? bench.stubbedRows : bench.rows),
          m_n(ReplayIterations(bench.options)),
          m_profile(stubbed && bench.options.calls)
    {
    }

    // floors(work) gives the floor of one extent of work.
    template <class Path, class Floors>
    void Add(const char* name, Path path, Floors floors, HRESULT expected = S_OK)
    {
        if (!m_bench.options.Wanted(name))
            return;
        // Both floors come from the same factory and differ only in the Work value: kHostCalls for
        // the first, kRequired for the one that also does the server's other necessary work.
        auto floor = floors(Work::kHostCalls);
        auto floor2 = floors(Work::kRequired);
        std::string warning = CheckFloors(m_bench.host, path, floor, floor2, expected);
        // floor2 is passed by address and has to outlive Measure, which it does as a local of this
        // method.
        Row row = Measure(name, m_n, m_bench.options.rounds, path, floor, &floor2);
        row.warning = warning;
        m_rows.push_back(row);
        // Profiled after the timing, and against floor2, so that the necessary trace lines cancel
        // out of the difference.
        if (m_profile)
            m_bench.profiles.push_back(DescribeProfile(name, Counting::CountImports(path, m_n),
                                                       Counting::CountImports(floor2, m_n)));
    }

private:
    Bench& m_bench;
    std::vector<Row>& m_rows;
    long m_n;
    bool m_profile;
};

} // namespace

void AddReplayRows(Bench& bench, bool stubbed)
{
    ITavCustTableReplay* replay = bench.replay;
    CQuorlin* server = bench.server;
    ITavServerHost* host = bench.host.Host();
    const VARIANT row = Long(3);
    const VARIANT col = Long(2);
    // The same cell as the VARIANTs above, row 3 and column 2, in the form the floors take. none
    // marks the index a whole-row or whole-column step lacks.
    const Index r = {true, 3};
    const Index c = {true, 2};
    const Index none = {false, 0};
    CComBSTR text(L"abc");
    // Borrowed from text, which owns the string until the function returns; the closures copy only
    // the pointer.
    BSTR data = text;
    CComPtr<ITavCustomRecord> trivial;
    // Attach takes over the reference that NewTrivialRecorder returns, without adding another.
    trivial.Attach(NewTrivialRecorder());
    ITavCustomRecord* plain = trivial;

    // Two stages: click fixes the step, and the closure it returns turns a Work value into the
    // floor itself. Everything is captured by value, so the floors stay usable after click has
    // returned.
    auto click = [=](Index onRow, Index onCol, bool doubleClick, LPCWSTR step) {
        return [=](Work work) {
            return [=] { return FloorClickStep(host, onRow, onCol, doubleClick, step, work); };
        };
    };
    ReplayRows rows(bench, stubbed);
    rows.Add("SelectCell", [=] { return replay->SelectCell(row, col, 0); }, click(r, c, false, L"SelectCell"));
    rows.Add("ActivateCell", [=] { return replay->ActivateCell(row, col, 0); }, click(r, c, true, L"ActivateCell"));
    rows.Add("SelectRow", [=] { return replay->SelectRow(row, 0); }, click(r, none, false, L"SelectRow"));
    rows.Add("ActivateRow", [=] { return replay->ActivateRow(row, 0); }, click(r, none, true, L"ActivateRow"));
    rows.Add("SelectColumn", [=] { return replay->SelectColumn(col, 0); }, click(none, c, false, L"SelectColumn"));
    rows.Add("ActivateColumn", [=] { return replay->ActivateColumn(col, 0); },
             click(none, c, true, L"ActivateColumn"));
    rows.Add("SetCellData", [=] { return replay->SetCellData(row, col, data); }, [=](Work work) {
        return [=] { return FloorSetCellData(host, 3, 2, data, work); };
    });
    rows.Add("GetCellData",
             [=] {
                 BSTR read = nullptr;
                 HRESULT hr = replay->GetCellData(row, col, &read);
                 // Freed inside the timed call, on both sides, so that strings don't pile up over
                 // the iterations and the cost of freeing enters path and floor alike.
                 SysFreeString(read);
                 return hr;
             },
             [=](Work work) {
                 return [=] {
                     BSTR read = nullptr;
                     HRESULT hr = FloorGetCellData(host, 3, 2, &read, work);
                     SysFreeString(read);
                     return hr;
                 };
             });
    rows.Add("RowCount",
             [=] {
                 long count = 0;
                 return replay->get_RowCount(&count);
             },
             [=](Work work) {
                 return [=] {
                     long count = 0;
                     return FloorCount(host, L"LastRow", &count, work);
                 };
             });
    rows.Add("ColumnCount",
             [=] {
                 short count = 0;
                 return replay->get_ColumnCount(&count);
             },
             [=](Work work) {
                 return [=] {
                     long count = 0;
                     return FloorCount(host, L"LastCol", &count, work);
                 };
             });
    // Shared by the next two rows: making a cell visible and finding its screen point are measured
    // against the same floor.
    auto cellPoint = [=](Work work) {
        return [=] {
            POINT pt;
            return FloorCellPoint(host, 3, 2, &pt, work);
        };
    };
    rows.Add("MakeCellVisible", [=] { return replay->MakeCellVisible(row, col); }, cellPoint);
    rows.Add("GetCellScreenPoint",
             [=] {
                 VARIANT x;
                 VARIANT y;
                 VariantInit(&x);
                 VariantInit(&y);
                 // Called through the CQuorlin pointer, unlike the other rows, which go through
                 // replay.
                 return server->GetCellScreenPoint(row, col, &x, &y);
             },
             cellPoint);
    // Not handled by this server: no host call, so the floor is a plain COM call.
    VARIANT unread;
    VariantInit(&unread);
    VARIANT* value = &unread;
    // The floor ignores its Work argument, so both floor columns time the same call. It reaches no
    // host object, so CheckFloors accepts the row only while the member makes no host call either;
    // E_NOTIMPL is the answer expected here.
    rows.Add("GetCellProperty", [=] { return replay->GetCellProperty(row, col, nullptr, value); },
             [=](Work) {
                 return [=] {
                     tagTavRecordMsgStatus status;
                     return plain->ProcessMessage(0, 0, 0, 0, &status);
                 };
             },
             E_NOTIMPL);
}

} // namespace bench
