// The door's frame: start-up, the chat, shutdown.
#pragma once

#include <sysexits.h>

#include <string>
#include <vector>

#include "door/door_state.h"

namespace natter {

// Exit statuses of a door that could not do its job; the run-time errors keep
// their numbers and a signal gives 128 + its number.
namespace door_exit {
constexpr int kBadUsage = EX_USAGE;          // a bad --console node or option
constexpr int kLineFailed = EX_UNAVAILABLE;  // the caller's line could not be opened
constexpr int kNoConsole = EX_TEMPFAIL;    // the console could not be offered (a door on the node)
constexpr int kNoLineSetting = EX_CONFIG;  // a remote port whose NATTER_COMn is not set
constexpr int kWaitEnded = 1;              // the sysop ended the wait for the line before the chat
constexpr int kLogShort = EX_IOERR;        // the chat ran, but lines of it never reached the log
}  // namespace door_exit

// Ends the door during the start-up, before anything reached the caller or the
// log; the reason has already been written on standard error.
struct DoorStop {
  int status;
};

// Runs the start-up steps, the chat and the shutdown on a prepared state (its
// seams filled); returns the exit code. A run-time error that ends the door part
// way releases the port as the shutdown does and closes the chat log on its way out;
// a DoorStop from the start-up ends it with its status.
int RunDoor(DoorState& s);

// The sysop's side of a wait before the line is there: the local screen says what
// the door waits for, and ESC or Ctrl-C on the sysop's keyboard ends the wait (and
// then the door, with door_exit::kWaitEnded). True when one of fds is ready for
// events.
bool WaitForLine(DoorState& s, const std::string& what, const std::vector<int>& fds, short events);

// The three stages of RunDoor, for tests that look at the screens in between.
void StartUp(DoorState& s);
void RunChat(DoorState& s);
int ShutDown(DoorState& s);

}  // namespace natter
