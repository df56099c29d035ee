#include "channel/Channel.h"

#include <bcrypt.h>

#include <cwchar>
#include <initializer_list>

namespace quorlin_host {
namespace {

const std::wstring kNothing;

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
    std::wstring data;
    for (const std::wstring& field : message.fields)
        data += std::to_wstring(field.size()) + L":" + field;
    return data;
}

bool Decode(const std::wstring& data, Message* message)
{
    message->fields.clear();
    for (size_t at = 0; at < data.size();) {
        size_t length = 0;
        if (!ReadLength(data, at, &length) || length > data.size() - at)
            return false;
        message->fields.push_back(data.substr(at, length));
        at += length;
    }
    return !message->fields.empty() && !message->fields[0].empty();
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

Channel::Channel(HANDLE pipe)
    : pipe_(pipe), readDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

Channel::~Channel()
{
    Close();
    if (readDone_)
        CloseHandle(readDone_);
    if (writeDone_)
        CloseHandle(writeDone_);
}

void Channel::Close()
{
    if (pipe_ == INVALID_HANDLE_VALUE)
        return;
    CancelIo(pipe_);
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
}

bool Channel::Send(const Message& message)
{
    const std::wstring data = Encode(message);
    if (data.size() > kMaxMessageBytes / sizeof(wchar_t))
        return false;
    return SendBytes(data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

bool Channel::SendBytes(const void* bytes, DWORD size)
{
    if (pipe_ == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED io = {};
    io.hEvent = writeDone_;
    ResetEvent(writeDone_);
    DWORD written = 0;
    if (!WriteFile(pipe_, bytes, size, &written, &io) && GetLastError() != ERROR_IO_PENDING)
        return false;
    return GetOverlappedResult(pipe_, &io, &written, TRUE) && written == size;
}

Received Channel::Wait(OVERLAPPED& io, DWORD timeout, HANDLE also, DWORD* bytes)
{
    const HANDLE handles[] = {io.hEvent, also};
    const DWORD count = also ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (woke != WAIT_OBJECT_0) {
        CancelIo(pipe_);
        GetOverlappedResult(pipe_, &io, bytes, TRUE);
        return woke == WAIT_TIMEOUT ? Received::TimedOut : Received::Signalled;
    }
    if (GetOverlappedResult(pipe_, &io, bytes, FALSE))
        return Received::Message;
    return GetLastError() == ERROR_MORE_DATA ? Received::TooLarge : Received::Closed;
}

// The rest of a message too large to take, read and dropped, so that the next one starts clean.
Received Channel::Drain()
{
    std::vector<char> scrap(64 * 1024);
    for (;;) {
        OVERLAPPED io = {};
        io.hEvent = readDone_;
        ResetEvent(readDone_);
        DWORD bytes = 0;
        if (!ReadFile(pipe_, scrap.data(), static_cast<DWORD>(scrap.size()), &bytes, &io) &&
            GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
            return Received::Closed;
        const Received got = Wait(io, 10000, nullptr, &bytes);
        if (got != Received::TooLarge)
            return got == Received::Message ? Received::TooLarge : got;
    }
}

// Reads into data from its byte offset `at`; MORE_DATA when the message goes on past the room left.
Received Channel::ReadPart(std::vector<char>& data, DWORD at, DWORD timeout, HANDLE also, DWORD* bytes)
{
    OVERLAPPED io = {};
    io.hEvent = readDone_;
    ResetEvent(readDone_);
    *bytes = 0;
    if (!ReadFile(pipe_, data.data() + at, static_cast<DWORD>(data.size()) - at, bytes, &io)) {
        const DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            GetOverlappedResult(pipe_, &io, bytes, TRUE);
            return Received::TooLarge;
        }
        if (error != ERROR_IO_PENDING)
            return Received::Closed;
    }
    return Wait(io, timeout, also, bytes);
}

Received Channel::Receive(Message* message, DWORD timeout, HANDLE also)
{
    if (pipe_ == INVALID_HANDLE_VALUE)
        return Received::Closed;
    std::vector<char>& data = buffer_;
    data.resize(64 * 1024);
    DWORD bytes = 0;
    Received got = ReadPart(data, 0, timeout, also, &bytes);
    if (got == Received::TooLarge) {
        // The rest of the message is waiting whole in the pipe: no further wait for the sender.
        DWORD left = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, nullptr, &left))
            return Received::Closed;
        if (left > kMaxMessageBytes - bytes)
            return Drain();
        data.resize(bytes + left);
        DWORD rest = 0;
        got = ReadPart(data, bytes, 10000, nullptr, &rest);
        bytes += rest;
    }
    if (got != Received::Message)
        return got;
    if (bytes % sizeof(wchar_t))
        return Received::Malformed;
    const std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
    return Decode(text, message) ? Received::Message : Received::Malformed;
}

std::wstring RandomPipeName()
{
    unsigned char bytes[16] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::wstring();
    std::wstring name = L"\\\\.\\pipe\\quorlin-";
    for (unsigned char byte : bytes) {
        wchar_t digits[3];
        std::swprintf(digits, 3, L"%02x", byte);
        name += digits;
    }
    return name;
}

}  // namespace quorlin_host
