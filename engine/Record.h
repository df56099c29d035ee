#pragma once
// Recording: a scripted user plays real mouse and keyboard input on the grid while every message of
// the grid's window and its descendants goes to the server's ProcessMessage before the grid acts on
// it; the steps the server records with the host come back as a test script that replays as it
// stands. The user's actions are lines of the script format too:
//   ClickCell ROW COL         DoubleClickCell ROW COL
//   ClickRowHeading ROW       ClickColumnHeading COL      ClickSheetTab SHEET
//   PressKey KEY              (Up, Down, Left, Right, Enter, Escape, F2)
//   TypeText "TEXT"           each character as a key press
#include "engine/Rig.h"
#include "engine/Script.h"

#include <string>
#include <vector>

namespace quorlin_host {

// The built-in user: one action of every kind, in the order the README shows.
std::vector<Line> BuiltInUser();
extern const wchar_t kBuiltInUserName[];
extern const wchar_t kBuiltInUser[];  // its lines
// A user from a text, named in messages by userName; throws HostError(kExitBadInput) for a bad line.
std::vector<Line> ParseUser(const std::wstring& userName, const std::wstring& content);

struct Recording {
    std::wstring script;  // the whole file: a heading comment, then one step a line
    size_t steps;
};

// Plays the user on the rig's grid and records. Throws HostError when an action can't be played
// or the server failed a message.
Recording RecordUser(Rig& rig, const std::wstring& userName, const std::vector<Line>& user);

}  // namespace quorlin_host
