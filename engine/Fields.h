#pragma once
// A list of texts spelled as one text: each field as its length in characters, a colon and its
// characters ("6:Region3:120"), so that any characters at all, line breaks and NULs included,
// come back as they were. The channel's messages and the report's parts are spelled so.
#include <string>
#include <vector>

namespace quorlin_host {

std::wstring JoinFields(const std::vector<std::wstring>& fields);
// The characters JoinFields makes of the fields, without making them.
size_t JoinedLength(const std::vector<std::wstring>& fields);
// False when data is not a whole list of fields.
bool SplitFields(const std::wstring& data, std::vector<std::wstring>* fields);

}  // namespace quorlin_host
