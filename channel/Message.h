#pragma once
// What runner and agent say to each other: a message is a list of fields, the first its kind,
// spelled as engine/Fields.h spells a list (Encode and Decode), of kMaxMessageBytes at the most;
// and the messages that carry a grid's state, an outline and its slices.
#include "engine/GridState.h"

#include <windows.h>

#include <string>
#include <vector>

namespace quorlin_host {

const DWORD kMaxMessageBytes = 64u << 20;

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

}  // namespace quorlin_host
