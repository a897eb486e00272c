// The chat itself: the polling loop and the sysop's keys.
#pragma once

#include "door/door_state.h"

namespace natter {

void RunMainLoop(DoorState& s);

}  // namespace natter
