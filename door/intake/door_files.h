// The five door information file formats.
#pragma once

#include "door/session/door_state.h"

namespace natter {

void ReadDoorFile(DoorState& s);

}  // namespace natter
