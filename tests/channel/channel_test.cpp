// The channel between runner and agent on its own: the spelling of a message (Encode, Decode), a
// grid's state as one (SnapshotMessage, SnapshotFrom), the pipe's name, and messages of every size
// crossing a real pipe of the kind the runner makes, in frames, between two channels of this
// process: what a broken frame, a message over the limit, an end that stops reading or writing
// midway, and a message that comes as a wait gives up do to the receiving end.
#include "channel/Channel.h"
#include "platform/Handle.h"
#include "quorlin-host/AgentLink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace quorlin_host;

namespace {

const DWORD kPayloadBytes = kFrameBytes - sizeof(FrameHead);

// --- the spelling ----------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    std::vector<std::wstring> fields;
};

const RoundTrip kRoundTrips[] = {
    {"a kind alone", {L"hello"}},
    {"empty fields", {L"state", L"", L"", L"x", L""}},
    {"separators and digits in fields", {L"say", L"3:abc", L":", L"12:", L"0:", L"99999"}},
    {"NULs", {L"say", std::wstring(L"a\0b\0", 4), std::wstring(1, L'\0')}},
    {"characters beyond the basic plane", {L"say", L"\u00e9\U0001F600\uFFFF"}},
    {"a field of a million characters", {L"say", std::wstring(1000000, L'x'), L"after"}},
};

TEST(ChannelSpelling, EveryMessageComesBackWholeAndItsLengthIsKnownAhead)
{
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(trip.name);
        const Message message(trip.fields);
        const std::wstring data = Encode(message);
        EXPECT_EQ(data.size() * sizeof(wchar_t), EncodedBytes(message));
        Message back;
        ASSERT_TRUE(Decode(data, &back));
        EXPECT_EQ(trip.fields, back.fields);
    }
}

TEST(ChannelSpelling, EachFieldIsItsLengthAColonAndItsCharacters)
{
    EXPECT_EQ(L"5:state0:2:a:", Encode(Message({L"state", L"", L"a:"})));
}

TEST(ChannelSpelling, WhatIsNoWholeListOfFieldsWithAKindIsRefused)
{
    struct Bad {
        const char* name;
        std::wstring data;
    };
    const Bad bads[] = {
        {"nothing", L""},
        {"an empty kind", L"0:"},
        {"an empty kind before fields", L"0:2:ab"},
        {"no length", L"state"},
        {"no digits before the colon", L":ab"},
        {"no colon after the length", L"5state"},
        {"a length past the end", L"6:state"},
        {"a later field past the end", L"5:state3:ab"},
        {"a length left without its field", L"5:state3"},
        {"a length of ten digits", L"1234567890:x"},
        {"a sign before the length", L"-1:a"},
        {"a blank before the length", L" 5:state"},
        {"a NUL in the length", std::wstring(L"5\0:state", 8)},
    };
    for (const Bad& bad : bads) {
        Message message;
        EXPECT_FALSE(Decode(bad.data, &message)) << bad.name;
    }
}

TEST(ChannelSpelling, AGridsOutlineAndASliceOfItsTextsComeBackAsTheyWere)
{
    Outline outline;
    outline.state.sheet = 2;
    outline.state.row = 250;
    outline.state.col = 20;
    outline.sheets = {Extent{4, 2}, Extent{0, 0}, Extent{250, 20}};
    Outline back;
    ASSERT_TRUE(OutlineFrom(OutlineMessage(outline), &back));
    EXPECT_TRUE(outline.state == back.state);
    ASSERT_EQ(3u, back.sheets.size());
    EXPECT_EQ(250, back.sheets[2].rows);
    EXPECT_EQ(20, back.sheets[2].cols);

    Slice slice;
    slice.sheet = 3;
    slice.extent = Extent{250, 20};
    slice.row = 7;
    slice.col = 3;
    Snapshot texts;
    texts.texts[std::make_tuple(3, 1, 1)] = L"";
    texts.texts[std::make_tuple(3, 250, 20)] = std::wstring(L"4:x:\0y", 6);
    texts.texts[std::make_tuple(3, 7, 2)] = std::wstring(100000, L'z');
    Slice next;
    Snapshot got;
    ASSERT_TRUE(SliceFrom(SliceMessage(slice, texts), &next, &got));
    EXPECT_EQ(3, next.sheet);
    EXPECT_EQ(7, next.row);
    EXPECT_EQ(3, next.col);
    EXPECT_TRUE(texts == got);
}

TEST(ChannelSpelling, WhatIsNoOutlineOrSliceIsRefused)
{
    struct Bad {
        const char* name;
        std::vector<std::wstring> fields;
    };
    const Bad outlines[] = {
        {"nothing", {}},
        {"another kind", {L"status", L"1", L"1", L"1"}},
        {"no active cell", {L"state", L"1", L"1"}},
        {"a sheet's rows without its columns", {L"state", L"1", L"1", L"1", L"4"}},
    };
    for (const Bad& bad : outlines) {
        Outline outline;
        EXPECT_FALSE(OutlineFrom(Message(bad.fields), &outline)) << bad.name;
    }
    const Bad slices[] = {
        {"another kind", {L"state", L"1", L"4", L"2", L"1", L"1"}},
        {"no place to start", {L"texts", L"1", L"4", L"2", L"1"}},
        {"sheet 0", {L"texts", L"0", L"4", L"2", L"1", L"1"}},
        {"row 0", {L"texts", L"1", L"4", L"2", L"0", L"1"}},
        {"a text's place without its text", {L"texts", L"1", L"4", L"2", L"1", L"1", L"2", L"2"}},
    };
    for (const Bad& bad : slices) {
        Slice slice;
        Snapshot texts;
        EXPECT_FALSE(SliceFrom(Message(bad.fields), &slice, &texts)) << bad.name;
    }
}

TEST(ChannelName, IsALocalPipeNamedBy128RandomBitsThatNoTwoDrawsShare)
{
    const std::wregex form(LR"(\\\\\.\\pipe\\quorlin-[0-9a-f]{32})");
    std::set<std::wstring> drawn;
    for (int k = 0; k < 64; ++k) {
        const std::wstring name = RandomPipeName();
        EXPECT_TRUE(std::regex_match(name, form)) << std::string(name.begin(), name.end());
        drawn.insert(name);
    }
    EXPECT_EQ(64u, drawn.size());
}

// --- the pipe ----------------------------------------------------------------------------------------

// A message of the kind "k" with one field, taking exactly that many bytes (even, 10 or more) on
// the channel: "1:k", then the field's length, a colon and its characters.
Message OfBytes(size_t bytes)
{
    const size_t characters = bytes / sizeof(wchar_t);
    for (size_t digits = 1; digits < 12; ++digits) {
        const size_t length = characters - 4 - digits;
        if (std::to_wstring(length).size() == digits)
            return Message({L"k", std::wstring(length, L'm')});
    }
    return Message();
}

// Runs a function on a thread of its own; Join waits for it.
class Beside {
public:
    explicit Beside(std::function<void()> work) : work_(std::move(work))
    {
        thread_ = CreateThread(nullptr, 0, &Beside::Run, this, 0, nullptr);
    }
    ~Beside() { Join(); }
    void Join()
    {
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
    }

private:
    static DWORD WINAPI Run(void* self)
    {
        static_cast<Beside*>(self)->work_();
        return 0;
    }
    std::function<void()> work_;
    HANDLE thread_ = nullptr;
};

// The runner's end, made as the runner makes it, and an agent's end connected to it.
class ChannelPipe : public ::testing::Test {
protected:
    void SetUp() override { Connect(10000); }

    void Connect(DWORD patienceMs)
    {
        const std::wstring name = RandomPipeName();
        runner_ = std::make_unique<Channel>(MakePipe(name), patienceMs);
        HANDLE agent = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, agent);
        DWORD mode = PIPE_READMODE_MESSAGE;
        ASSERT_TRUE(SetNamedPipeHandleState(agent, &mode, nullptr, nullptr));
        agent_ = std::make_unique<Channel>(agent, patienceMs);
        ASSERT_TRUE(AdmitOnly(runner_->Pipe(), GetCurrentProcessId(), nullptr));
    }

    // Sends on a thread of its own while this one receives: a message larger than the pipe's
    // buffer is written only as it is read.
    static Received Cross(Channel& from, Channel& to, const Message& message, Message* got)
    {
        Sent sent = Sent::Gone;
        Received received;
        {
            Beside sender([&] { sent = from.Send(message); });
            received = to.Receive(got, 10000);
        }
        EXPECT_EQ(Sent::Done, sent);
        return received;
    }

    static std::string Frame(UINT32 total, UINT32 at, size_t bytes)
    {
        const FrameHead head = {total, at};
        return std::string(reinterpret_cast<const char*>(&head), sizeof(head)) + std::string(bytes, 'a');
    }

    static std::string Framed(const std::wstring& text)
    {
        const size_t bytes = text.size() * sizeof(wchar_t);
        return Frame(static_cast<UINT32>(bytes), 0, 0) + std::string(reinterpret_cast<const char*>(text.data()), bytes);
    }

    static DWORD Waiting(const Channel& channel)
    {
        DWORD bytes = 0;
        PeekNamedPipe(channel.Pipe(), nullptr, 0, nullptr, &bytes, nullptr);
        return bytes;
    }

    std::unique_ptr<Channel> runner_, agent_;
};

TEST_F(ChannelPipe, MessagesOfEverySizeUpToTheLimitCrossWholeBothWays)
{
    const size_t sizes[] = {10,
                            kPayloadBytes - 2,
                            kPayloadBytes,
                            kPayloadBytes + 2,
                            3 * kPayloadBytes,
                            9u << 20,
                            kMaxMessageBytes};
    for (const size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        const Message message = OfBytes(bytes);
        ASSERT_EQ(bytes, EncodedBytes(message));
        for (const bool toAgent : {true, false}) {
            Message got;
            ASSERT_EQ(Received::Message, Cross(toAgent ? *runner_ : *agent_, toAgent ? *agent_ : *runner_, message, &got));
            EXPECT_TRUE(got.fields == message.fields);
        }
    }
}

// The wire itself: each frame one pipe message no larger than the pipe's buffer, with the
// message's length and where its bytes go.
TEST_F(ChannelPipe, ALargeMessageGoesAsFramesThatEachSayWhereTheyGo)
{
    const Message message = OfBytes(3 * kPayloadBytes + 100);
    const std::wstring data = Encode(message);
    const std::string bytes(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(wchar_t));
    Beside sender([&] { EXPECT_EQ(Sent::Done, runner_->Send(message)); });
    HANDLE pipe = agent_->Pipe();
    std::string received;
    std::vector<char> frame(2 * kFrameBytes);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        OVERLAPPED io = {};
        io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        if (!ReadFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &got, &io)) {
            ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
        }
        ASSERT_TRUE(GetOverlappedResult(pipe, &io, &got, TRUE));
        CloseHandle(io.hEvent);
        ASSERT_LE(got, kFrameBytes);
        ASSERT_GE(got, sizeof(FrameHead));
        FrameHead head;
        std::memcpy(&head, frame.data(), sizeof(head));
        EXPECT_EQ(bytes.size(), head.total);
        EXPECT_EQ(received.size(), head.at);
        received.append(frame.data() + sizeof(head), got - sizeof(head));
    }
    sender.Join();
    EXPECT_EQ(0u, Waiting(*agent_));
    EXPECT_TRUE(received == bytes);
}

TEST_F(ChannelPipe, AMessageOverTheLimitIsRefusedBeforeAnyOfItIsWritten)
{
    const Message message = OfBytes(kMaxMessageBytes + 2);
    EXPECT_FALSE(Fits(message));
    EXPECT_EQ(Sent::TooLarge, runner_->Send(message));
    EXPECT_EQ(0u, Waiting(*agent_));
    Message got;
    EXPECT_EQ(Received::Message, Cross(*runner_, *agent_, Message({L"next"}), &got));
    EXPECT_EQ(L"next", got.Kind());
}

// What a sender's frames can do wrong, each followed by a good message, which must come whole.
TEST_F(ChannelPipe, BrokenFramesAreRefusedAndTheNextMessageComesWhole)
{
    struct Bad {
        const char* name;
        std::vector<std::string> frames;
        Received refusal;  // Message: dropped unseen, the next message is the first received
    };
    const Bad bads[] = {
        {"a frame shorter than its head", {"abc"}, Received::Malformed},
        {"a pipe message longer than a frame", {std::string(kFrameBytes + 1, 'x')}, Received::Malformed},
        {"a pipe message of several frames' length", {std::string(9u << 20, 'x')}, Received::Malformed},
        {"an odd length", {Frame(3, 0, 3)}, Received::Malformed},
        {"bytes past the message's end", {Frame(4, 0, 6)}, Received::Malformed},
        {"a part out of place", {Frame(8, 0, 4), Frame(8, 6, 2)}, Received::Malformed},
        {"a part of another message's length", {Frame(8, 0, 4), Frame(10, 4, 4)}, Received::Malformed},
        {"a part that takes the message no further", {Frame(8, 0, 4), Frame(8, 4, 0)}, Received::Malformed},
        {"a new message where a part was due", {Frame(8, 0, 4), Frame(8, 0, 4)}, Received::Malformed},
        {"a text that is no message", {Framed(L"5:state3:")}, Received::Malformed},
        {"a message over the limit", {Frame(kMaxMessageBytes + 2, 0, 100), Frame(kMaxMessageBytes + 2, 100, 100)},
         Received::TooLarge},
        {"parts of a message never begun", {Frame(8, 4, 4)}, Received::Message},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        const Message next({L"next", std::wstring(2 * kPayloadBytes, L'n')});
        Message got;
        Beside sender([&] {
            for (const std::string& frame : bad.frames)
                EXPECT_EQ(Sent::Done, agent_->SendBytes(frame.data(), static_cast<DWORD>(frame.size())));
            EXPECT_EQ(Sent::Done, agent_->Send(next));
        });
        if (bad.refusal != Received::Message) {
            EXPECT_EQ(bad.refusal, runner_->Receive(&got, 10000));
        }
        EXPECT_EQ(Received::Message, runner_->Receive(&got, 10000));
        EXPECT_TRUE(got.fields == next.fields);
    }
}

TEST_F(ChannelPipe, AMessageBrokenOffAfterItsFirstFrameEndsWithinThePatience)
{
    Connect(200);
    const std::string first = Frame(2 * kPayloadBytes, 0, kPayloadBytes);
    ASSERT_EQ(Sent::Done, agent_->SendBytes(first.data(), static_cast<DWORD>(first.size())));
    Message got;
    EXPECT_EQ(Received::TimedOut, runner_->Receive(&got, INFINITE));
}

// The other end takes nothing: the write ends within the patience, and the channel closes, so that
// the other end, reading on, finds it closed rather than a message cut short.
TEST_F(ChannelPipe, AWriteTheOtherEndDoesNotTakeEndsWithinThePatienceAndClosesTheChannel)
{
    Connect(200);
    EXPECT_EQ(Sent::TimedOut, runner_->Send(OfBytes(1u << 20)));
    EXPECT_EQ(Sent::Gone, runner_->Send(Message({L"bye"})));
    Message got;
    EXPECT_EQ(Received::Closed, agent_->Receive(&got, 10000));
}

TEST_F(ChannelPipe, AnEndClosedIsGoneForTheOther)
{
    agent_->Close();
    EXPECT_EQ(Sent::Gone, runner_->Send(Message({L"hello"})));
    Message got;
    EXPECT_EQ(Received::Closed, runner_->Receive(&got, 10000));
}

// The wait for a message gives up as the event it also waits for is signalled, and a message comes
// in that same moment: the message is kept, there or from the next read, never lost between them.
TEST_F(ChannelPipe, AMessageThatCameAsTheWaitGaveUpIsKept)
{
    CHandle also(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CHandle go(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CHandle sent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const int kTries = 500;
    Beside sender([&] {
        for (int k = 0; k < kTries; ++k) {
            WaitForSingleObject(go, INFINITE);
            SetEvent(also);
            agent_->Send(Message({L"n", std::to_wstring(k)}));
            SetEvent(sent);
        }
    });
    int signalled = 0, lost = 0;
    for (int k = 0; k < kTries; ++k) {
        SetEvent(go);
        Message got;
        Received first = runner_->Receive(&got, 10000, also);
        WaitForSingleObject(sent, INFINITE);
        if (first == Received::Signalled) {
            ++signalled;
            first = runner_->Receive(&got, 0);
        }
        ResetEvent(also);
        if (first != Received::Message || got.At(0) != std::to_wstring(k))
            ++lost;
    }
    EXPECT_EQ(0, lost) << "of " << kTries << " messages, " << signalled << " after the wait gave up";
}

}  // namespace
