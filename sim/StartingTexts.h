#pragma once
// The texts every grid of a run starts with, on sheet 1: the reference host's own grid and the
// sample application's both show them, so that a recording made on one replays on the other.
namespace quorlin_sim {

struct StartingText {
    int row, col;
    const wchar_t* text;
};

constexpr StartingText kStartingTexts[] = {
    {1, 1, L"Region"}, {1, 2, L"Units"}, {2, 1, L"North"}, {2, 2, L"120"},
    {3, 1, L"South"},  {3, 2, L"95"},    {4, 1, L"East"},  {4, 2, L"210"},
};

}  // namespace quorlin_sim
