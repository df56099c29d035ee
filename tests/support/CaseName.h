#pragma once
// The name a value-parameterised case is listed and filtered under, made from the words that
// describe it ("LBUTTONUP same sheet" becomes LBUTTONUP_same_sheet): googletest takes letters,
// digits and underscores only, and refuses the program when two cases of a suite share a name.
#include <cctype>
#include <string>

namespace quorlin_test {

inline std::string CaseName(const std::string& words)
{
    std::string name;
    bool gap = false;
    for (const unsigned char c : words) {
        if (!std::isalnum(c)) {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        name += static_cast<char>(c);
        gap = false;
    }
    return name;
}

} // namespace quorlin_test
