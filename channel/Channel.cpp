#include "channel/Channel.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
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

size_t EncodedBytes(const Message& message)
{
    size_t characters = 0;
    for (const std::wstring& field : message.fields)
        characters += std::to_wstring(field.size()).size() + 1 + field.size();
    return characters * sizeof(wchar_t);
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

Channel::Channel(HANDLE pipe, DWORD patienceMs)
    : pipe_(pipe), patienceMs_(patienceMs), readDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), frame_(kFrameBytes)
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

Sent Channel::Send(const Message& message)
{
    if (!Fits(message))
        return Sent::TooLarge;
    const std::wstring data = Encode(message);
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const UINT32 total = static_cast<UINT32>(data.size() * sizeof(wchar_t));
    UINT32 at = 0;
    do {
        const UINT32 part = std::min<UINT32>(total - at, kFrameBytes - sizeof(FrameHead));
        const FrameHead head = {total, at};
        sending_.resize(sizeof(head) + part);
        std::memcpy(sending_.data(), &head, sizeof(head));
        std::memcpy(sending_.data() + sizeof(head), bytes + at, part);
        const Sent sent = SendBytes(sending_.data(), static_cast<DWORD>(sending_.size()));
        if (sent != Sent::Done)
            return sent;
        at += part;
    } while (at < total);
    return Sent::Done;
}

Sent Channel::SendBytes(const void* bytes, DWORD size)
{
    if (pipe_ == INVALID_HANDLE_VALUE)
        return Sent::Gone;
    OVERLAPPED io = {};
    io.hEvent = writeDone_;
    ResetEvent(writeDone_);
    DWORD written = 0;
    const BOOL issued = WriteFile(pipe_, bytes, size, &written, &io);
    const Io got = Await(io, issued, patienceMs_, nullptr, &written);
    if (got == Io::TimedOut) {
        Close();
        return Sent::TimedOut;
    }
    return got == Io::Done && written == size ? Sent::Done : Sent::Gone;
}

// How an I/O begun on the pipe ends, waiting at most timeout, or until also is signalled.
Channel::Io Channel::Await(OVERLAPPED& io, BOOL issued, DWORD timeout, HANDLE also, DWORD* bytes)
{
    if (!issued && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
        return Io::Failed;
    const HANDLE handles[] = {io.hEvent, also};
    const DWORD woke = WaitForMultipleObjects(also ? 2 : 1, handles, FALSE, timeout);
    if (woke != WAIT_OBJECT_0)
        CancelIoEx(pipe_, &io);
    // An I/O that ended as it was cancelled stands: what it moved is the other end's.
    if (GetOverlappedResult(pipe_, &io, bytes, TRUE))
        return Io::Done;
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA)
        return Io::More;
    if (error != ERROR_OPERATION_ABORTED)
        return Io::Failed;
    return woke == WAIT_TIMEOUT ? Io::TimedOut : woke == WAIT_OBJECT_0 + 1 ? Io::Signalled : Io::Failed;
}

Channel::Io Channel::ReadPipe(DWORD timeout, HANDLE also, DWORD* bytes)
{
    OVERLAPPED io = {};
    io.hEvent = readDone_;
    ResetEvent(readDone_);
    *bytes = 0;
    const BOOL issued = ReadFile(pipe_, frame_.data(), kFrameBytes, bytes, &io);
    return Await(io, issued, timeout, also, bytes);
}

// The rest of a pipe message longer than any frame, read and dropped, so that the next starts clean.
Received Channel::DropRest()
{
    for (;;) {
        DWORD bytes = 0;
        const Io got = ReadPipe(patienceMs_, nullptr, &bytes);
        if (got == Io::Done)
            return Received::Malformed;
        if (got != Io::More)
            return got == Io::TimedOut ? Received::TimedOut : Received::Closed;
    }
}

// One frame: its head, and in part how many bytes of the message follow the head in frame_.
Received Channel::ReadFrame(DWORD timeout, HANDLE also, FrameHead* head, DWORD* part)
{
    DWORD bytes = 0;
    switch (ReadPipe(timeout, also, &bytes)) {
    case Io::Done:
        break;
    case Io::More:
        return DropRest();
    case Io::TimedOut:
        return Received::TimedOut;
    case Io::Signalled:
        return Received::Signalled;
    case Io::Failed:
        return Received::Closed;
    }
    if (bytes < sizeof(FrameHead))
        return Received::Malformed;
    std::memcpy(head, frame_.data(), sizeof(FrameHead));
    *part = bytes - sizeof(FrameHead);
    return Received::Message;
}

// One message's bytes, put together from its frames. A frame that does not begin a message is the
// rest of one refused or broken off, and is dropped.
Received Channel::Assemble(std::wstring* text, DWORD timeout, HANDLE also)
{
    FrameHead head = {};
    DWORD part = 0;
    do {
        const Received got = ReadFrame(timeout, also, &head, &part);
        if (got != Received::Message)
            return got;
    } while (head.at != 0);
    if (head.total > kMaxMessageBytes)
        return Received::TooLarge;
    if (head.total % sizeof(wchar_t))
        return Received::Malformed;
    const UINT32 total = head.total;
    text->resize(total / sizeof(wchar_t));
    char* into = reinterpret_cast<char*>(&(*text)[0]);
    for (UINT32 have = 0;;) {
        if (head.total != total || head.at != have || part > total - have)
            return Received::Malformed;
        std::memcpy(into + have, frame_.data() + sizeof(FrameHead), part);
        have += part;
        if (have == total)
            return Received::Message;
        // A frame that takes the message no further would let it go on without end.
        if (part == 0)
            return Received::Malformed;
        const Received got = ReadFrame(patienceMs_, nullptr, &head, &part);
        if (got != Received::Message)
            return got;
    }
}

Received Channel::Receive(Message* message, DWORD timeout, HANDLE also)
{
    if (pipe_ == INVALID_HANDLE_VALUE)
        return Received::Closed;
    std::wstring text;
    const Received got = Assemble(&text, timeout, also);
    if (got != Received::Message)
        return got;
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
