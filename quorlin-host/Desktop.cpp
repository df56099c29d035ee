#include "quorlin-host/Desktop.h"

#include "engine/Console.h"

#include <windows.h>

namespace quorlin_host {

void EnterDesktopOfOwn()
{
    const std::wstring name = L"quorlin-host-" + std::to_wstring(GetCurrentProcessId());
    // The desktop stays open while the thread is on it, that is until the process ends.
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop)
        throw HostError(kExitSystem, L"cannot make a desktop of its own: " + ErrorText(GetLastError()));
    if (!SetThreadDesktop(desktop)) {
        const DWORD error = GetLastError();
        CloseDesktop(desktop);
        throw HostError(kExitSystem, L"cannot move onto a desktop of its own: " + ErrorText(error));
    }
}

}  // namespace quorlin_host
