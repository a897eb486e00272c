// The session clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace natter {

// SessionEnd := the time of day now + SecondsLeft, and the clock starts measuring
// against it.
void StartSessionClock(DoorState& s);
std::int32_t RemainingSeconds(DoorState& s);
std::string RemainingTimeText(DoorState& s);
bool SessionOver(DoorState& s);

}  // namespace natter
