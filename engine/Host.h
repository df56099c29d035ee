#pragma once
// The reference host's side of the server connection: the host object it hands to SetHost and its
// three services, served for real. The support service prints every report, error and recorded step
// and keeps the recorded steps; the input service moves and clicks the real mouse; the member-access
// service resolves the server's member names on the grid's automation object.
#include "TavHost.h"
#include "engine/RealInput.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

#include <string>
#include <vector>

namespace quorlin_host {

struct RecordedStep {
    std::wstring method;
    std::vector<CComVariant> args;
    long flags;
};

class ServerHostObject;
class SupportService;
class InputService;
class MemberService;

class Host {
public:
    // The grid's window and its automation object, which the host keeps a reference to.
    Host(HWND window, IDispatch* automation);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // No reference added: the host keeps its object alive, and the server takes none.
    ITavServerHost* Object() const;
    HWND Window() const { return window_; }
    IDispatch* Automation() const { return automation_; }
    RealInput& Input() { return input_; }

    std::vector<RecordedStep> recorded;

private:
    template <class T>
    static CComPtr<T> Make(Host* host);

    HWND window_;
    CComPtr<IDispatch> automation_;
    RealInput input_;
    CComPtr<ServerHostObject> object_;
    CComPtr<SupportService> support_;
    CComPtr<InputService> inputService_;
    CComPtr<MemberService> members_;

    friend class ServerHostObject;
};

// How a recorded step came about, by its flags: "click", "double click" or "keyboard".
std::wstring FlagsText(long flags);
// "SelectCell 3 2" for a step and its arguments, or the name and a note when they have no line.
std::wstring StepText(const std::wstring& method, const std::vector<CComVariant>& args);

}  // namespace quorlin_host
