#include "engine/Fields.h"

namespace quorlin_host {
namespace {

bool ReadLength(const std::wstring& data, size_t& at, size_t* length)
{
    size_t value = 0;
    const size_t start = at;
    while (at < data.size() && data[at] >= L'0' && data[at] <= L'9' && at - start < 9)
        value = value * 10 + static_cast<size_t>(data[at++] - L'0');
    if (at == start || at == data.size() || data[at] != L':')
        return false;
    ++at;
    *length = value;
    return true;
}

}  // namespace

std::wstring JoinFields(const std::vector<std::wstring>& fields)
{
    std::wstring data;
    for (const std::wstring& field : fields)
        data += std::to_wstring(field.size()) + L":" + field;
    return data;
}

size_t JoinedLength(const std::vector<std::wstring>& fields)
{
    size_t characters = 0;
    for (const std::wstring& field : fields)
        characters += std::to_wstring(field.size()).size() + 1 + field.size();
    return characters;
}

bool SplitFields(const std::wstring& data, std::vector<std::wstring>* fields)
{
    fields->clear();
    for (size_t at = 0; at < data.size();) {
        size_t length = 0;
        if (!ReadLength(data, at, &length) || length > data.size() - at)
            return false;
        fields->push_back(data.substr(at, length));
        at += length;
    }
    return true;
}

}  // namespace quorlin_host
