#include "engine/Rig.h"

#include "engine/Console.h"
#include "engine/Registration.h"
#include "platform/Utf8.h"

namespace quorlin_host {
namespace {

const wchar_t kProgId[] = L"Corvane.FormulaGridSupport";

}  // namespace

Rig::Rig(std::unique_ptr<GridView> grid)
    : grid_(std::move(grid)), host_(std::make_unique<Host>(grid_->Window(), grid_->Automation()))
{
    CreateServer();
}

Rig::~Rig()
{
    if (!support_)
        return;
    const HRESULT hr = support_->SetHost(nullptr);
    if (FAILED(hr))
        Complain(L"host: SetHost(null) failed: " + HrText(hr));
}

void Rig::CreateServer()
{
    CLSID clsid = GUID_NULL;
    CComPtr<IUnknown> server;
    HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&server));
    if (FAILED(hr)) {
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

std::wstring OutsideTheGrid(Rig& rig, const Form& form, const Line& line)
{
    const long rows = rig.Grid().LastRow(), cols = rig.Grid().LastCol();
    const long sheets = rig.Grid().Sheets();
    for (size_t k = 0; k < line.values.size(); ++k) {
        const std::wstring name = form.params[k].name;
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
