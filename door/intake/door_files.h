// The door information file formats.
#pragma once

#include <string>
#include <string_view>

#include "door/door_state.h"

namespace natter {

void ReadDoorFile(DoorState& s);

// The door type of DOOR32.SYS.
inline constexpr char kDoor32Letter = '3';

// The DOS name of the door file the configuration and node select, empty when the
// door type names no format; a path given from outside (DoorFileGiven) replaces
// the configured path and name. For type "W" an empty node becomes "O" first.
std::string DoorFileName(DoorState& s);

// Reads one format from the bytes of a file, as ReadDoorFile does once the file is
// open; a letter that names no format reads nothing.
void ReadDoorFileText(DoorState& s, char letter, std::string bytes);

// A node as a whole number: decimal digits between blanks, 1 to kMaxNode; 0 for
// anything else (an empty text, a letter, a node out of range).
int WholeNodeNumber(std::string_view text);

// The node's whole number read from a door file: the command line's /N: wins,
// as it does for the console's node, so it is kept when it gave one.
void TakeFileNodeNumber(SessionInfo& session, int node);

}  // namespace natter
