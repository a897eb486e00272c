// The command line in three passes around the configuration and the door file.
#pragma once

#include "door/session/door_state.h"

namespace natter {

bool SetUpSession(DoorState& s);
void DetectAnsiIfUndecided(DoorState& s);

}  // namespace natter
