// Pipe color codes ("|12"), "@" macros and the ANSI form of a color byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace natter {

// Texts are kept to limit characters: the door's 255, or no limit (npos) for the
// lines of a screen file, which are drawn whole.
std::string ExpandColorCodes(DoorState& s, std::string_view text, std::size_t limit = kMaxText);
std::string ExpandMacros(DoorState& s, std::string_view text, std::size_t limit = kMaxText);
std::string ColorToAnsi(DoorState& s, std::uint8_t color);

}  // namespace natter
