#include "channel/Message.h"

#include "engine/Fields.h"

#include <cwchar>
#include <initializer_list>

namespace quorlin_host {
namespace {

const std::wstring kNothing;

std::vector<int> Numbers(const Message& message, size_t from, size_t count)
{
    std::vector<int> numbers;
    for (size_t k = from; k < from + count; ++k)
        numbers.push_back(_wtoi(message.At(k).c_str()));
    return numbers;
}

void Append(Message& message, std::initializer_list<int> numbers)
{
    for (int number : numbers)
        message.fields.push_back(std::to_wstring(number));
}

}  // namespace

const std::wstring& Message::Kind() const
{
    return fields.empty() ? kNothing : fields[0];
}

const std::wstring& Message::At(size_t k) const
{
    return k + 1 < fields.size() ? fields[k + 1] : kNothing;
}

std::wstring Encode(const Message& message)
{
    return JoinFields(message.fields);
}

size_t EncodedBytes(const Message& message)
{
    return JoinedLength(message.fields) * sizeof(wchar_t);
}

bool Fits(const Message& message)
{
    return EncodedBytes(message) <= kMaxMessageBytes;
}

std::wstring OverLimit(size_t bytes)
{
    wchar_t size[32];
    std::swprintf(size, 32, L"%.1f", bytes / 1048576.0);
    return L"takes " + std::wstring(size) + L" MiB, over the " + std::to_wstring(kMaxMessageBytes >> 20) +
           L" MiB a message on the channel may take";
}

bool Decode(const std::wstring& data, Message* message)
{
    return SplitFields(data, &message->fields) && !message->fields.empty() && !message->fields[0].empty();
}

Message OutlineMessage(const Outline& outline)
{
    Message message({L"state"});
    Append(message, {outline.state.sheet, outline.state.row, outline.state.col});
    for (const Extent& extent : outline.sheets)
        Append(message, {extent.rows, extent.cols});
    return message;
}

bool OutlineFrom(const Message& message, Outline* outline)
{
    if (message.Kind() != L"state" || message.Count() < 3 || (message.Count() - 3) % 2)
        return false;
    const std::vector<int> numbers = Numbers(message, 0, message.Count());
    *outline = Outline();
    outline->state.sheet = numbers[0];
    outline->state.row = numbers[1];
    outline->state.col = numbers[2];
    for (size_t k = 3; k < numbers.size(); k += 2) {
        Extent extent;
        extent.rows = numbers[k];
        extent.cols = numbers[k + 1];
        outline->sheets.push_back(extent);
    }
    return true;
}

Message SliceMessage(const Slice& slice, const Snapshot& texts)
{
    Message message({L"texts"});
    Append(message, {slice.sheet, slice.extent.rows, slice.extent.cols, slice.row, slice.col});
    for (const auto& text : texts.texts) {
        Append(message, {std::get<1>(text.first), std::get<2>(text.first)});
        message.fields.push_back(text.second);
    }
    return message;
}

bool SliceFrom(const Message& message, Slice* slice, Snapshot* texts)
{
    if (message.Kind() != L"texts" || message.Count() < 5 || (message.Count() - 5) % 3)
        return false;
    const std::vector<int> numbers = Numbers(message, 0, 5);
    slice->sheet = numbers[0];
    slice->extent.rows = numbers[1];
    slice->extent.cols = numbers[2];
    slice->row = numbers[3];
    slice->col = numbers[4];
    if (slice->sheet < 1 || slice->extent.rows < 0 || slice->extent.cols < 0 || slice->row < 1 || slice->col < 1)
        return false;
    for (size_t k = 5; texts && k < message.Count(); k += 3) {
        const std::vector<int> place = Numbers(message, k, 2);
        texts->texts[std::make_tuple(slice->sheet, place[0], place[1])] = message.At(k + 2);
    }
    return true;
}

}  // namespace quorlin_host
