#include "demo/Session.h"

#include "demo/Console.h"
#include "demo/Registration.h"

#include <sstream>
#include <stdexcept>

namespace quorlin_host {
namespace {

const wchar_t kProgId[] = L"Corvane.FormulaGridSupport";

// Away from where other programs on the same display put their windows, and above them: real
// input goes to whatever window lies under the pointer.
quorlin_test::SimGrid::Layout StartingLayout()
{
    quorlin_test::SimGrid::Layout layout;
    layout.origin = POINT{640, 440};
    return layout;
}

struct StartingText {
    int row, col;
    const wchar_t* text;
};
const StartingText kStartingTexts[] = {
    {1, 1, L"Region"}, {1, 2, L"Units"}, {2, 1, L"North"}, {2, 2, L"120"},
    {3, 1, L"South"},  {3, 2, L"95"},    {4, 1, L"East"},  {4, 2, L"210"},
};

std::unique_ptr<quorlin_test::SimGrid> StartingGrid()
{
    std::unique_ptr<quorlin_test::SimGrid> grid;
    try {
        grid = std::make_unique<quorlin_test::SimGrid>(StartingLayout());
    } catch (const std::runtime_error& e) {
        std::wstring why;
        FromUtf8(e.what(), &why);
        throw HostError(kExitSystem, L"cannot show the grid: " + why);
    }
    for (const StartingText& start : kStartingTexts)
        grid->SetText(start.row, start.col, start.text);
    if (!SetWindowPos(grid->Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        Complain(L"host: the grid could not be put above other windows: " + ErrorText(GetLastError()));
    return grid;
}

}  // namespace

Session::Session() : grid_(StartingGrid()), host_(std::make_unique<Host>(grid_->Window(), grid_->Automation()))
{
    CreateServer();
}

Session::~Session()
{
    if (!support_)
        return;
    const HRESULT hr = support_->SetHost(nullptr);
    if (FAILED(hr))
        Complain(L"host: SetHost(null) failed: " + HrText(hr));
}

void Session::CreateServer()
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

std::wstring StateText(const quorlin_test::SimGrid::Snapshot& state)
{
    std::ostringstream out;
    out << state;
    std::wstring text;
    FromUtf8(out.str(), &text);
    return text;
}

}  // namespace quorlin_host
