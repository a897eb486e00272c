// Pipe colour codes ("|12"), "@" macros and the ANSI form of a colour byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/door_state.h"

namespace natter {

std::string ExpandColorCodes(DoorState& s, std::string_view text);
std::string ExpandMacros(DoorState& s, std::string_view text);
std::string ColorToAnsi(DoorState& s, std::uint8_t color);

}  // namespace natter
