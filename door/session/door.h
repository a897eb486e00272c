// The door's frame: start-up, the chat, shutdown.
#pragma once

#include <string>

#include "door/session/door_state.h"

namespace natter {

// The exit status when the sysop ended the wait for the line before the chat.
constexpr int kExitWaitEnded = 1;

// Runs the start-up steps, the chat and the shutdown on a prepared state (its
// seams filled); returns the exit code. A run-time error that ends the door part
// way releases the port as the shutdown does and closes the chat log on its way out.
int RunDoor(DoorState& s);

// The sysop's side of a wait before the line is there: the local screen says what
// the door waits for, and ESC or Ctrl-C on the sysop's keyboard ends the wait (and
// then the door, with kExitWaitEnded). True when fd is ready for events.
bool WaitForLine(DoorState& s, const std::string& what, int fd, short events);

// The three stages of RunDoor, for tests that look at the screens in between.
void StartUp(DoorState& s);
void RunChat(DoorState& s);
int ShutDown(DoorState& s);

}  // namespace natter
