#pragma once
// The line format of the host's files: test scripts (one replay step a line) and user-action lists
// (one action of the scripted user a line) share it. A line is a name and its arguments, separated
// by blanks: numbers ("3", "-1"), bare words ("Enter") and texts in double quotes, in which two
// quotes stand for one ("say ""hi"""). A # outside quotes starts a comment that runs to the end of
// the line; blank lines and comment lines are skipped. Files are UTF-8.
#include "platform/ComVariant.h"

#include <string>
#include <vector>

namespace quorlin_host {

enum class ParamKind { Number, Text, Word };

struct Param {
    const wchar_t* name;  // as error messages name it: "row", "text"
    ParamKind kind;
    std::vector<const wchar_t*> words;  // the words a Word parameter takes
};

// The shape of one kind of line: its name and its parameters, the first `required` of them always
// given, the rest optional.
struct Form {
    const wchar_t* name;
    std::vector<Param> params;
    size_t required;
};

struct Value {
    long number = 0;
    std::wstring text;  // a text's or a word's characters
};

struct Line {
    int number;     // 1-based line in the file
    size_t form;    // index of its form in the table it was parsed with
    std::vector<Value> values;
    std::wstring source;  // the line as written in canonical form, for messages
};

// Every line of content; throws HostError(kExitBadInput) with "FILE:LINE: problem" at the first bad
// one, so that nothing runs from a file that can't run to its end. kind names a line's name in
// messages ("step", "action").
std::vector<Line> ParseLines(const std::wstring& file, const std::wstring& content, const std::vector<Form>& forms,
                             const wchar_t* kind);

// A text in double quotes, each quote doubled.
std::wstring Quoted(const std::wstring& text);
// A line with these arguments: integers as numbers, everything else as quoted text. False when a
// value has no text form, or holds a line break, which no line can carry.
bool FormatLine(const std::wstring& name, const std::vector<CComVariant>& args, std::wstring* line);

}  // namespace quorlin_host
