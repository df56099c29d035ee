#pragma once
// The channel between a runner and its agent inside the application under test: one named pipe,
// local only, one instance, open to the runner's user alone, whose name the runner draws at random.
// A message (Message.h) crosses the pipe as a series of frames, each one pipe message of at most
// kFrameBytes: a FrameHead, which gives the message's length and where in it the frame's bytes go,
// then those bytes; the receiver puts the message together again. A message may
// take up to kMaxMessageBytes: the sender refuses a longer one before writing any of it, and the
// receiver refuses one whose first frame announces more, drops the rest of it, and takes the next.
// Channel sends and receives on a pipe handle opened for overlapped I/O, and never waits without
// a bound once a message has begun: each frame written, and each frame after a message's first
// read, is given the channel's patience. A write that runs out of it closes the channel, since the
// other end could no longer tell where the next message begins.
#include "channel/Message.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

const DWORD kFrameBytes = 64u << 10;

struct FrameHead {
    UINT32 total;  // the message's bytes, in all its frames
    UINT32 at;     // where this frame's bytes go in them; 0 begins a message
};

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
