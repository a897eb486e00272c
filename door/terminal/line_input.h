// Line input into an underlined field typed at either keyboard, and the listing of
// a text file on both screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/door_state.h"

namespace natter {

std::string InputLine(DoorState& s, std::uint8_t port, int maximum);
// The file a listing shows: a name without a dot gets ".ANS" (in ANSI mode, when
// that file exists) or ".MSG".
std::string TextFileName(const DoorState& s, std::string_view name);
void ShowTextFile(DoorState& s, std::uint8_t port, std::uint8_t flags, std::string_view name);

}  // namespace natter
