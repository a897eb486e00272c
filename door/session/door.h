// The door's frame: start-up, the chat, shutdown.
#pragma once

#include "door/session/door_state.h"

namespace natter {

// Runs the start-up steps, the chat and the shutdown on a prepared state (its
// seams filled); returns the exit code. A run-time error that ends the door part
// way releases the port as the shutdown does and closes the chat log on its way out.
int RunDoor(DoorState& s);

// The three stages of RunDoor, for tests that look at the screens in between.
void StartUp(DoorState& s);
void RunChat(DoorState& s);
int ShutDown(DoorState& s);

}  // namespace natter
