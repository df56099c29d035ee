#pragma once
// The channel between a runner and its agent inside the application under test: one named pipe,
// local only, one instance, open to the runner's user alone, whose name the runner draws at random.
// A message is a list of fields, the first its kind, each written as "<length>:<characters>"; one
// that does not parse whole, or is larger than kMaxMessageBytes, is refused. Encode and Decode
// spell messages; Channel sends and receives them on a pipe handle opened for overlapped I/O.
#include "engine/GridState.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

const DWORD kMaxMessageBytes = 8u << 20;

struct Message {
    std::vector<std::wstring> fields;  // fields[0] is the kind

    Message() = default;
    explicit Message(std::vector<std::wstring> all) : fields(std::move(all)) {}
    const std::wstring& Kind() const;
    // The field after the kind, by its place from 0; empty when there is none.
    const std::wstring& At(size_t k) const;
    size_t Count() const { return fields.empty() ? 0 : fields.size() - 1; }
};

std::wstring Encode(const Message& message);
// False when data is not a whole list of fields with a kind.
bool Decode(const std::wstring& data, Message* message);

// A read of a grid's state as messages. "state": the sheet shown, the active cell, and each
// sheet's extent (rows, columns). "texts": a slice (sheet, rows, columns, row, column), and, in an
// answer, the texts it read (row, column, characters) and where the next slice starts. The From
// functions are false for a message that is no such thing; SliceFrom adds the texts to texts, when
// given.
Message OutlineMessage(const Outline& outline);
bool OutlineFrom(const Message& message, Outline* outline);
Message SliceMessage(const Slice& slice, const Snapshot& texts = Snapshot());
bool SliceFrom(const Message& message, Slice* slice, Snapshot* texts);

enum class Received { Message, Closed, TimedOut, Signalled, Malformed, TooLarge };

class Channel {
public:
    // Takes the handle (overlapped, message mode).
    explicit Channel(HANDLE pipe);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    HANDLE Pipe() const { return pipe_; }
    // False when the other end is gone; a message too large is never sent.
    bool Send(const Message& message);
    // The bytes as they are, as one message, whatever they hold.
    bool SendBytes(const void* bytes, DWORD size);
    // Waits at most timeout ms, and returns Signalled as soon as also (when given) is.
    Received Receive(Message* message, DWORD timeout, HANDLE also = nullptr);
    // Ends the connection: the other end's reads and writes fail from now on.
    void Close();

private:
    Received Wait(OVERLAPPED& io, DWORD timeout, HANDLE also, DWORD* bytes);
    Received Drain();
    Received ReadPart(std::vector<char>& data, DWORD at, DWORD timeout, HANDLE also, DWORD* bytes);

    HANDLE pipe_;
    HANDLE readDone_;
    HANDLE writeDone_;
    std::vector<char> buffer_;  // kept from message to message: most fit the first 64 KiB
};

// A pipe name nobody can guess: "\\.\pipe\quorlin-" and 32 random hex digits.
std::wstring RandomPipeName();

}  // namespace quorlin_host
