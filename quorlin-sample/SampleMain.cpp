// quorlin-sample: an ordinary application that embeds the simulated Formula 1 grid, for a runner
// to test from another process. It shows a frame with one grid or more (SampleFrame), each of which
// hands out its object model on request, and runs a plain message loop until the frame is closed.
// It is a single-threaded apartment: calls from other processes arrive as messages of that loop.
#include "quorlin-sample/SampleFrame.h"
#include "quorlin-sample/SampleOptions.h"

#include "platform/Utf8.h"

#include <windows.h>
#include <ole2.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorlin_sample {
namespace {

const int kExitBadArgument = 2;
const int kExitSystem = 3;

// A GUI program has no console of its own, but the handles it was started with still carry its
// standard error (Wine gives it the terminal's, CreateProcess the ones it was handed).
void Write(DWORD handle, const std::wstring& text)
{
    const std::string bytes = ToUtf8(text);
    DWORD written = 0;
    WriteFile(GetStdHandle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void Complain(const std::wstring& line)
{
    Write(STD_ERROR_HANDLE, L"quorlin-sample: " + line + L"\n");
}

int MessageLoop()
{
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : kExitSystem;
}

int Run(const SampleOptions& options)
{
    try {
        SampleFrame frame(options);
        return MessageLoop();
    } catch (const BadArgument& bad) {
        Complain(bad.message);
        return kExitBadArgument;
    } catch (const std::exception& e) {
        std::wstring why;
        FromUtf8(e.what(), &why);
        Complain(why);
        return kExitSystem;
    }
}

}  // namespace
}  // namespace quorlin_sample

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace quorlin_sample;
    SampleOptions options;
    try {
        options = ParseSampleOptions(std::vector<std::wstring>(__wargv + 1, __wargv + __argc));
    } catch (const BadArgument& bad) {
        Complain(bad.message);
        return kExitBadArgument;
    }
    if (options.help) {
        Write(STD_OUTPUT_HANDLE, kSampleUsage);
        return 0;
    }
    if (FAILED(OleInitialize(nullptr))) {
        Complain(L"OLE could not be initialised");
        return kExitSystem;
    }
    const int status = Run(options);
    OleUninitialize();
    return status;
}
