#pragma once
// A picture of a window as it shows now, written as a PNG file through the Windows Imaging
// Component, whole or not at all.
#include <windows.h>

#include <string>

namespace quorlin_host {

// The picture's size in pixels; throws HostError naming what failed.
SIZE WritePicture(HWND window, const std::wstring& path);

}  // namespace quorlin_host
