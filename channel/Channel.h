#pragma once
// The channel between a runner and its agent inside the application under test: one named pipe,
// local only, one instance, open to the runner's user alone, whose name the runner draws at random.
// A message is a list of fields, the first its kind, each written as "<length>:<characters>"
// (Encode and Decode spell it). It crosses the pipe as a series of frames, each one pipe message
// of at most kFrameBytes: a FrameHead, which gives the message's length and where in it the
// frame's bytes go, then those bytes; the receiver puts the message together again. A message may
// take up to kMaxMessageBytes: the sender refuses a longer one before writing any of it, and the
// receiver refuses one whose first frame announces more, drops the rest of it, and takes the next.
// Channel sends and receives on a pipe handle opened for overlapped I/O, and never waits without
// a bound once a message has begun: each frame written, and each frame after a message's first
// read, is given the channel's patience. A write that runs out of it closes the channel, since the
// other end could no longer tell where the next message begins.
#include "engine/GridState.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

const DWORD kMaxMessageBytes = 64u << 20;
const DWORD kFrameBytes = 64u << 10;

struct FrameHead {
    UINT32 total;  // the message's bytes, in all its frames
    UINT32 at;     // where this frame's bytes go in them; 0 begins a message
};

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
// The bytes the message takes on the channel, without spelling it out.
size_t EncodedBytes(const Message& message);
bool Fits(const Message& message);
// "takes 70.2 MiB, over the 64 MiB a message on the channel may take": why a message of that
// many bytes can't be sent.
std::wstring OverLimit(size_t bytes);

// A read of a grid's state as messages. "state": the sheet shown, the active cell, and each
// sheet's extent (rows, columns). "texts": a slice (sheet, rows, columns, row, column), and, in an
// answer, the texts it read (row, column, characters) and where the next slice starts. The From
// functions are false for a message that is no such thing; SliceFrom adds the texts to texts, when
// given.
Message OutlineMessage(const Outline& outline);
bool OutlineFrom(const Message& message, Outline* outline);
Message SliceMessage(const Slice& slice, const Snapshot& texts = Snapshot());
bool SliceFrom(const Message& message, Slice* slice, Snapshot* texts);

enum class Sent { Done, TooLarge, TimedOut, Gone };
enum class Received { Message, Closed, TimedOut, Signalled, Malformed, TooLarge };

class Channel {
public:
    // Takes the handle (overlapped, message mode). patienceMs bounds every write of a frame and
    // every read of a frame after a message's first.
    Channel(HANDLE pipe, DWORD patienceMs);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    HANDLE Pipe() const { return pipe_; }
    // TooLarge when the message does not fit (nothing of it is written), Gone when the other end is.
    Sent Send(const Message& message);
    // The bytes as they are, as one pipe message, whatever they hold.
    Sent SendBytes(const void* bytes, DWORD size);
    // Waits at most timeout ms for a message to begin, and returns Signalled as soon as also (when
    // given) is, unless a message came in that moment.
    Received Receive(Message* message, DWORD timeout, HANDLE also = nullptr);
    // Ends the connection: the other end's reads and writes fail from now on.
    void Close();

private:
    enum class Io { Done, More, TimedOut, Signalled, Failed };
    Io Await(OVERLAPPED& io, BOOL issued, DWORD timeout, HANDLE also, DWORD* bytes);
    Io ReadPipe(DWORD timeout, HANDLE also, DWORD* bytes);
    Received ReadFrame(DWORD timeout, HANDLE also, FrameHead* head, DWORD* part);
    Received DropRest();
    Received Assemble(std::wstring* text, DWORD timeout, HANDLE also);

    HANDLE pipe_;
    DWORD patienceMs_;
    HANDLE readDone_;
    HANDLE writeDone_;
    std::vector<char> frame_;    // the frame read last
    std::vector<char> sending_;  // the frame being written; both kept from message to message
};

// A pipe name nobody can guess: "\\.\pipe\quorlin-" and 32 random hex digits.
std::wstring RandomPipeName();

}  // namespace quorlin_host
