// ProcessMessage where the recorder records nothing: the ways every mouse move of a recording takes.
#include "bench/Bench.h"
#include "bench/TrivialRecorder.h"

namespace bench {

namespace {

volatile BOOL g_answer;

LONG Handle(HWND window)
{
    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(window));
}

// The recorder's calls for one window; the floor answers into its own status.
class RecorderRows {
public:
    explicit RecorderRows(Bench& bench) : m_bench(bench), m_plain(NewTrivialRecorder()) {}
    ~RecorderRows() { m_plain->Release(); }
    RecorderRows(const RecorderRows&) = delete;
    RecorderRows& operator=(const RecorderRows&) = delete;

    template <class Floor>
    void Add(std::vector<Row>& rows, const char* name, HWND window, tagTavRecordMsgStatus expected, Floor floor)
    {
        if (!m_bench.options.Wanted(name))
            return;
        ITavCustomRecord* recorder = m_bench.recorder;
        const LONG handle = Handle(window);
        tagTavRecordMsgStatus status = TAV_REC_MSG_AS_OBJECT;
        Row row = Measure(
            name, RecorderIterations(m_bench.options), m_bench.options.rounds,
            [&] { recorder->ProcessMessage(handle, WM_MOUSEMOVE, 0, kPoint, &status); }, floor);
        if (status != expected)
            row.warning = "the recorder answered status " + std::to_string(status);
        rows.push_back(row);
    }

    // A COM call on a trivial object with the same arguments.
    auto PlainCall(HWND window)
    {
        ITavCustomRecord* plain = m_plain;
        const LONG handle = Handle(window);
        return [plain, handle, status = TAV_REC_MSG_AS_OBJECT]() mutable {
            plain->ProcessMessage(handle, WM_MOUSEMOVE, 0, kPoint, &status);
        };
    }

private:
    static constexpr LPARAM kPoint = MAKELPARAM(120, 80);
    Bench& m_bench;
    ITavCustomRecord* m_plain;
};

} // namespace

void AddRecorderRows(Bench& bench)
{
    HWND grid = bench.windows.grid;
    HWND editor = bench.windows.editor;
    HWND toolbar = bench.windows.toolbar;
    RecorderRows rows(bench);
    rows.Add(bench.rows, "ProcessMessage, other window", toolbar, TAV_REC_MSG_CONTINUE,
             [=] { g_answer = IsChild(grid, toolbar); });
    rows.Add(bench.rows, "ProcessMessage, grid WM_MOUSEMOVE", grid, TAV_REC_MSG_HANDLED, rows.PlainCall(grid));
    // The editor is the one descendant whose class name is read; its mouse moves record nothing.
    wchar_t className[256];
    rows.Add(bench.rows, "ProcessMessage, editor WM_MOUSEMOVE", editor, TAV_REC_MSG_HANDLED,
             [&] { g_answer = IsChild(grid, editor) && GetClassNameW(editor, className, 256) > 0; });
}

void AddOwnRecorderRows(Bench& bench)
{
    RecorderRows rows(bench);
    rows.Add(bench.stubbedRows, "ProcessMessage, other window", bench.windows.toolbar, TAV_REC_MSG_CONTINUE,
             rows.PlainCall(bench.windows.grid));
}

} // namespace bench
