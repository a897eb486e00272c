// Output routing and remote input: every text the door shows goes to the caller's
// line and to the local console device in one call (WriteBoth), every key it reads
// comes from the local keyboard first, then the line (PollKey). Below them sit the
// thin port operations over the serial kit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/door_state.h"

namespace natter {

void WriteBoth(DoorState& s, std::uint8_t port, std::string_view text);
std::uint8_t PollKey(DoorState& s, std::uint8_t port);
void ComWrite(DoorState& s, std::uint8_t port, std::string_view text);
std::uint8_t ComRead(DoorState& s, std::uint8_t port);
bool ComCarrier(DoorState& s, std::uint8_t port);
void ComDtr(DoorState& s, std::uint8_t port, bool on);

// Writes to the console device alone (lines meant for the sysop only).
void WriteConsoleDevice(DoorState& s, std::string_view text);

// Gives the processor back when a pass found nothing to do: sends the caller's
// gathered bytes, draws the local screen, then waits in poll() on the keyboard and
// the line for at most max_ms. With no descriptors (tests) the clock is delayed.
// True when the line ended the wait while the keyboard stayed quiet: no key can be
// waiting yet, and asking the keyboard again at once would only cost time.
bool WaitForInput(DoorState& s, int max_ms = 50);

}  // namespace natter
