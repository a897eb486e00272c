// The chat screen: the background screen file, the status line, the times, the
// caller's name and the boxes; and the local screen's save and restore.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace natter {

void RedrawScreen(DoorState& s);
void ShowStatus(DoorState& s, std::string_view message);
void UpdateClock(DoorState& s);
void SaveScreen(DoorState& s);
void RestoreScreen(DoorState& s);

}  // namespace natter
