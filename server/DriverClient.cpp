#include "server/DriverClient.h"
#include "platform/ComPtr.h"

namespace {

// Static construction and destruction give the reference the DLL's lifetime.
CComPtr<IUnknown> g_driver;

} // namespace

STDMETHODIMP CTavAcxDriverClientImpl::SetDriver(IUnknown* driver)
{
    g_driver = driver;  // the new pointer gains its reference before the old one loses its own
    return S_OK;
}
