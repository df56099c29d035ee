// The contract test's tables (tests/contract/tables.h), read by the C++ tests rather than written
// again: the contract test keeps them from the contract alone, and every test holds the DLL to the
// same rows. Linked from quorlin_contract_rows.
#pragma once

#include "contract/tables.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace quorlin_test {

// A table as a list, for parameterised tests and range loops.
template <class Row>
std::vector<Row> ContractRows(const Row* rows, int count)
{
    return std::vector<Row>(rows, rows + count);
}

// A row's label as a test's name: its letters and digits, each word begun in capitals.
inline std::string RowName(const char* label)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = label; *c; ++c) {
        const bool alnum = std::isalnum(static_cast<unsigned char>(*c)) != 0;
        if (alnum)
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = !alnum;
    }
    return name;
}

// The tables write names in ASCII.
inline std::wstring Widened(const char* text)
{
    return text ? std::wstring(text, text + std::strlen(text)) : std::wstring();
}

} // namespace quorlin_test
