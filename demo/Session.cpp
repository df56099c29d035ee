#include "demo/Session.h"

#include "demo/Console.h"
#include "demo/Registration.h"
#include "platform/Utf8.h"
#include "sim/StartingTexts.h"

#include <stdexcept>

namespace quorlin_host {
namespace {

const wchar_t kProgId[] = L"Corvane.FormulaGridSupport";

// Away from where other programs on the same display put their windows, and above them: real
// input goes to whatever window lies under the pointer.
quorlin_sim::SimGrid::Layout StartingLayout()
{
    quorlin_sim::SimGrid::Layout layout;
    layout.origin = POINT{640, 440};
    return layout;
}

// The host's own grid answers from its model.
class OwnGrid : public GridView {
public:
    explicit OwnGrid(std::unique_ptr<quorlin_sim::SimGrid> grid) : grid_(std::move(grid)) {}

    HWND Window() const override { return grid_->Window(); }
    IDispatch* Automation() const override { return grid_->Automation(); }
    int LastRow() const override { return grid_->LastRow(); }
    int LastCol() const override { return grid_->LastCol(); }
    int Sheets() const override { return StartingLayout().sheets; }
    POINT CellCenter(int row, int col) const override { return grid_->CellCenter(row, col); }
    POINT RowHeadingPoint(int row) const override { return grid_->RowHeadingPoint(row); }
    POINT ColumnHeadingPoint(int col) const override { return grid_->ColumnHeadingPoint(col); }
    POINT SheetTabPoint(int sheet) const override { return grid_->SheetTabPoint(sheet); }

private:
    std::unique_ptr<quorlin_sim::SimGrid> grid_;
};

std::unique_ptr<GridView> StartingGrid()
{
    std::unique_ptr<quorlin_sim::SimGrid> grid;
    // The grid's plain runtime_error is turned into a HostError here, so that it carries an exit
    // code; its text is read as UTF-8.
    try {
        grid = std::make_unique<quorlin_sim::SimGrid>(StartingLayout());
    } catch (const std::runtime_error& e) {
        std::wstring why;
        FromUtf8(e.what(), &why);
        throw HostError(kExitSystem, L"cannot show the grid: " + why);
    }
    for (const quorlin_sim::StartingText& start : quorlin_sim::kStartingTexts)
        grid->SetText(start.row, start.col, start.text);
    // SWP_NOMOVE and SWP_NOSIZE make the four zeros count for nothing, so the stacking order alone
    // changes, and SWP_NOACTIVATE leaves the active window as it was.
    if (!SetWindowPos(grid->Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        Complain(L"host: the grid could not be put above other windows: " + ErrorText(GetLastError()));
    return std::make_unique<OwnGrid>(std::move(grid));
}

}  // namespace

Session::Session() : Session(StartingGrid()) {}

// Members are initialized in the order the class declares them, so grid_ already holds the grid
// when host_ is built from it. The parameter is empty by then, which is why grid_ is used.
Session::Session(std::unique_ptr<GridView> grid)
    : grid_(std::move(grid)), host_(std::make_unique<Host>(grid_->Window(), grid_->Automation()))
{
    CreateServer();
}

Session::~Session()
{
    if (!support_)
        return;
    // Done in the body, before any member is released, so the server is told to let go while the
    // host and the grid still exist.
    const HRESULT hr = support_->SetHost(nullptr);
    if (FAILED(hr))
        Complain(L"host: SetHost(null) failed: " + HrText(hr));
}

void Session::CreateServer()
{
    CLSID clsid = GUID_NULL;
    CComPtr<IUnknown> server;
    HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    // One hr covers both steps: a ProgID that is not found skips the creation and ends in the same
    // error branch.
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&server));
    if (FAILED(hr)) {
        // A problem found in the registration replaces the general message; the code of the failed
        // call follows in brackets either way.
        const std::wstring problem = RegistrationProblem();
        throw HostError(kExitSystem, (problem.empty() ? L"cannot create " + std::wstring(kProgId) : problem) + L" (" +
                                         HrText(hr) + L")");
    }
    Check(server->QueryInterface(IID_ITavCustomSupportServer, reinterpret_cast<void**>(&support_)),
          L"QueryInterface(ITavCustomSupportServer)");
    Check(support_->SetHost(host_->Object()), L"SetHost");
    // The table interface comes as the replay interface it extends.
    Check(server->QueryInterface(IID_ITavCustomReplay, reinterpret_cast<void**>(&replay_)),
          L"QueryInterface(ITavCustomReplay)");
    Check(server->QueryInterface(IID_ITavCustomRecord, reinterpret_cast<void**>(&recorder_)),
          L"QueryInterface(ITavCustomRecord)");
}

namespace {

std::wstring Plural(long count, const wchar_t* one, const wchar_t* many)
{
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

// Returns at the first argument that lies outside. line must have been parsed with this form,
// since the k-th value is matched with the k-th parameter.
std::wstring OutsideTheGrid(Session& session, const Form& form, const Line& line)
{
    const long rows = session.Grid().LastRow(), cols = session.Grid().LastCol();
    const long sheets = session.Grid().Sheets();
    for (size_t k = 0; k < line.values.size(); ++k) {
        const std::wstring name = form.params[k].name;
        // 0 marks a parameter that is no position, and the test below passes it over. With 20
        // rows, row 20 is accepted, while 0 and 21 are refused.
        const long last = name == L"row" ? rows : name == L"col" ? cols : name == L"sheet" ? sheets : 0;
        const long value = line.values[k].number;
        if (last && (value < 1 || value > last))
            return (name == L"col" ? L"column" : name) + L" " + std::to_wstring(value) +
                   L" lies outside the grid, which has " +
                   (name == L"sheet" ? Plural(sheets, L"sheet", L"sheets")
                                     : Plural(rows, L"row", L"rows") + L" and " + Plural(cols, L"column", L"columns"));
    }
    return std::wstring();
}

std::wstring Point(int row, int col)
{
    return L"(" + std::to_wstring(row) + L", " + std::to_wstring(col) + L")";
}

namespace {

const size_t kShownTexts = 20;
const size_t kShownCharacters = 64;

// A long text by its beginning and its length; never half a surrogate pair.
std::wstring ShownText(const std::wstring& text)
{
    if (text.size() <= kShownCharacters)
        return L"\"" + text + L"\"";
    size_t cut = kShownCharacters;
    if (IS_HIGH_SURROGATE(text[cut - 1]))
        --cut;
    return L"\"" + text.substr(0, cut) + L"\"... (" + std::to_wstring(text.size()) + L" characters)";
}

}  // namespace

std::wstring StateText(const Snapshot& state)
{
    std::wstring text = L"sheet " + std::to_wstring(state.sheet) + L", active " + Point(state.row, state.col) +
                        L", texts {";
    size_t shown = 0;
    for (auto entry = state.texts.begin(); entry != state.texts.end() && shown < kShownTexts; ++entry, ++shown) {
        const auto& cell = entry->first;
        text += L" (" + std::to_wstring(std::get<0>(cell)) + L", " + std::to_wstring(std::get<1>(cell)) + L", " +
                std::to_wstring(std::get<2>(cell)) + L") " + ShownText(entry->second);
    }
    if (state.texts.size() > shown)
        text += L" and " + std::to_wstring(state.texts.size() - shown) + L" more";
    return text + L" }";
}

}  // namespace quorlin_host
