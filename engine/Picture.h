#pragma once
// A picture of a window as it shows now, written as a PNG file through the Windows Imaging
// Component, whole or not at all.
#include <windows.h>

#include <functional>
#include <string>

namespace quorlin_host {

// The picture's size in pixels; throws HostError naming what failed.
SIZE WritePicture(HWND window, const std::wstring& path);
// Runs take, which writes a picture; when it throws HostError, says why on standard error and
// returns false: a missing picture does not end a run, whose news lies in what it was to show.
bool TakePicture(const std::function<void()>& take);

}  // namespace quorlin_host
