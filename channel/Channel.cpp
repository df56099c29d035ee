#include "channel/Channel.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace quorlin_host {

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
