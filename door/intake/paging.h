// The sysop paging dialogue.
#pragma once

#include "door/door_state.h"

namespace natter {

bool PageSysop(DoorState& s);

}  // namespace natter
