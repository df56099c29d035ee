#include "quorlin-sample/SampleOptions.h"

#include <cerrno>
#include <climits>
#include <cwchar>

namespace quorlin_sample {

const wchar_t kSampleUsage[] =
    L"usage: quorlin-sample [--title TEXT] [--rows N] [--cols N] [--sheets N] [--grids N] [--at X Y]\n"
    L"                      [--cell SHEET ROW COL TEXT]... [--no-data] | --help\n";

namespace {

// Side by side, more grids than this would make a frame wider than any screen.
const int kMostGrids = 8;

// The words after an option, one at a time, each asked for by the option it belongs to.
class Words {
public:
    explicit Words(const std::vector<std::wstring>& args) : args_(args) {}

    bool More() const { return next_ < args_.size(); }
    const std::wstring& Next() { return args_[next_++]; }

    std::wstring Value(const std::wstring& option, const wchar_t* what)
    {
        if (!More())
            throw BadArgument(option + L" needs " + what);
        return Next();
    }

    // A whole number in [least, most]; the message gives the range that was asked for.
    int Number(const std::wstring& option, int least = INT_MIN, int most = INT_MAX)
    {
        const std::wstring word = Value(option, L"a number");
        wchar_t* end = nullptr;
        errno = 0;
        const long value = std::wcstol(word.c_str(), &end, 10);
        if (word.empty() || *end || errno == ERANGE || value < least || value > most)
            throw BadArgument(option + L" takes a whole number" + Range(least, most) + L", not '" + word + L"'");
        return static_cast<int>(value);
    }

private:
    static std::wstring Range(int least, int most)
    {
        if (least == INT_MIN)
            return L"";
        return L" from " + std::to_wstring(least) + (most == INT_MAX ? L"" : L" to " + std::to_wstring(most));
    }

    const std::vector<std::wstring>& args_;
    size_t next_ = 0;
};

CellText ReadCell(Words& words, const std::wstring& option)
{
    CellText cell;
    cell.sheet = words.Number(option, 1);
    cell.row = words.Number(option, 1);
    cell.col = words.Number(option, 1);
    cell.text = words.Value(option, L"a text after its sheet, row and column");
    return cell;
}

// A --cell may come before the --rows that makes room for it: checked once all are read.
void RequireCellsInGrid(const SampleOptions& options)
{
    for (const CellText& cell : options.cells)
        if (cell.sheet > options.sheets || cell.row > options.rows || cell.col > options.cols)
            throw BadArgument(L"--cell " + std::to_wstring(cell.sheet) + L" " + std::to_wstring(cell.row) + L" " +
                              std::to_wstring(cell.col) + L": no such cell in a grid of " +
                              std::to_wstring(options.sheets) + L" sheets, " + std::to_wstring(options.rows) +
                              L" rows and " + std::to_wstring(options.cols) + L" columns");
}

}  // namespace

SampleOptions ParseSampleOptions(const std::vector<std::wstring>& args)
{
    SampleOptions options;
    Words words(args);
    while (words.More()) {
        const std::wstring option = words.Next();
        if (option == L"--help") {
            options.help = true;
            return options;
        }
        if (option == L"--title")
            options.title = words.Value(option, L"a text");
        else if (option == L"--at") {
            options.at.x = words.Number(option);
            options.at.y = words.Number(option);
        } else if (option == L"--rows")
            options.rows = words.Number(option, 1);
        else if (option == L"--cols")
            options.cols = words.Number(option, 1);
        else if (option == L"--sheets")
            options.sheets = words.Number(option, 1);
        else if (option == L"--grids")
            options.grids = words.Number(option, 1, kMostGrids);
        else if (option == L"--cell")
            options.cells.push_back(ReadCell(words, option));
        else if (option == L"--no-data")
            options.startingTexts = false;
        else
            throw BadArgument(L"unknown argument '" + option + L"'");
    }
    RequireCellsInGrid(options);
    return options;
}

}  // namespace quorlin_sample
