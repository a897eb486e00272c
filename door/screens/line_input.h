// Line input into an underlined field typed at either keyboard, and the listing of
// a text file on both screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "platform/pc/screen_file.h"

namespace natter {

class DosTextReader;

std::string InputLine(DoorState& s, std::uint8_t port, int maximum);
// The file a listing shows: a name without a dot gets ".ANS" (in ANSI mode, when
// that file exists) or ".MSG".
std::string TextFileName(const DoorState& s, std::string_view name);
// Lists a text file on both screens. A file that is not there, or no regular file,
// lists as nothing; one that is a symbolic link, another user's, or one that others
// may change is not shown either (a caller must not be shown what someone else
// planted or linked to), and the answer says why. Empty when nothing was refused.
std::string ShowTextFile(DoorState& s, std::uint8_t port, std::uint8_t flags,
                         std::string_view name);

// Where a screen file is drawn by the door: on both screens, with its color codes
// and macros expanded, never split inside one.
ScreenFileWriter ScreenWriter(DoorState& s, std::uint8_t port);
// Draws the next line of a screen file so; the line end is not sent.
void WriteScreenFileLine(DoorState& s, std::uint8_t port, DosTextReader& reader);

}  // namespace natter
