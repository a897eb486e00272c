// DOOR32.SYS, the door file of socket doors: eleven lines naming the caller's line
// by its descriptor as well as the caller.
#pragma once

#include <string>

#include "door/door_state.h"
#include "platform/pc/dos_files.h"

namespace natter {

// Always this name: boards write it once per node directory, never with the node
// in it.
inline constexpr const char* kDoor32Name = "\\DOOR32.SYS";

// Reads the file's lines into the session. A remote caller's line becomes
// NATTER_COM1 (fd:H, or telnet-fd:H for comm type 2) unless that is set already.
// False when the file ends before the caller's time.
bool ReadDoor32(DosTextReader& reader, SessionInfo& session);

// The NATTER_COMn text for a comm type and handle; empty when the file names no
// line of its own (a local session, a type the door does not know, a negative
// handle).
std::string Door32LineSetting(int comm_type, int handle);

}  // namespace natter
