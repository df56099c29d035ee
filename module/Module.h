#pragma once
#include "platform/ComModule.h"

// The DLL's module object.
extern CComModule _Module;

// The registry script resource (type "REGISTRY").
const UINT IDR_QUORLIN = 101;
