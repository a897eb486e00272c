// The chat screen: the background screen file, the status line, the times, the
// caller's name and the boxes; and the local screen's save and restore.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace natter {

void RedrawScreen(DoorState& s);
void ShowStatus(DoorState& s, std::string_view message);
// The status line of a chat at rest: the welcome message, or while the chat log
// cannot be written, that and why.
void ShowChatStatus(DoorState& s);
// Once per pass: when the chat log's trouble began or ended since the status line
// last said, the status line says so (in ANSI mode; in plain text the sysop's
// screen alone gets a line), and so does a note for the board's operator.
void ShowLogState(DoorState& s);
void UpdateClock(DoorState& s);
void SaveScreen(DoorState& s);
void RestoreScreen(DoorState& s);

}  // namespace natter
