#pragma once
// The sample application's command line. Every word is an option; a word it can't take is named in
// the BadArgument it throws, which the program writes to standard error before it exits 2.
#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_sample {

struct CellText {
    int sheet, row, col;
    std::wstring text;
};

struct SampleOptions {
    std::wstring title = L"Quorlin sample";  // --title TEXT
    POINT at{600, 400};                       // --at X Y: the frame's place on the screen
    int rows = 250, cols = 20, sheets = 3;    // --rows N --cols N --sheets N
    int grids = 1;                            // --grids N
    bool startingTexts = true;                // off with --no-data
    std::vector<CellText> cells;              // --cell SHEET ROW COL TEXT, in order
    bool help = false;                        // --help: the usage, and no frame
};

class BadArgument {
public:
    explicit BadArgument(std::wstring message) : message(std::move(message)) {}
    std::wstring message;
};

extern const wchar_t kSampleUsage[];

// Throws BadArgument naming the argument it could not take.
SampleOptions ParseSampleOptions(const std::vector<std::wstring>& args);

}  // namespace quorlin_sample
