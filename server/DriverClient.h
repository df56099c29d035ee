#pragma once
// Receives the host's driver: one reference for the whole DLL, kept until the DLL unloads.
#include "TavHost.h"

class CTavAcxDriverClientImpl : public ITavAcxDriverClient {
public:
    STDMETHOD(SetDriver)(IUnknown* driver) override;
};
