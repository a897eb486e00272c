// The door's frame: start-up, the chat, shutdown.
#pragma once

#include "door/session/door_state.h"

namespace natter {

// Runs the start-up steps, the chat and the shutdown on a prepared state (its
// seams filled); returns the exit code.
int RunDoor(DoorState& s);

}  // namespace natter
