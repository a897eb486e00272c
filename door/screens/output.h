// Output routing and remote input: every text the door shows goes to the caller's
// line and to the local console device in one call (WriteBoth), every key it reads
// comes from the local keyboard first, then the line (PollKey). Below them sit the
// thin port operations over the serial kit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace natter {

// The text, its color codes and macros expanded, kept to limit characters (the
// door's 255; no limit, npos, for screen-file lines).
void WriteBoth(DoorState& s, std::uint8_t port, std::string_view text,
               std::size_t limit = kMaxText);
// WriteBoth in two halves, so that a run of texts can reach the caller before any
// of it is drawn on the console: the caller's half gives back the expanded text,
// or false when the caller has gone (and nothing is shown on either screen).
bool WriteCaller(DoorState& s, std::uint8_t port, std::string_view text, std::size_t limit,
                 std::string* expanded);
void WriteConsoleShown(DoorState& s, std::string_view expanded);
// Sends what the caller has been given so far when the pass asked for it (a single
// keystroke's).
void SendIfAskedAtOnce(DoorState& s);
std::uint8_t PollKey(DoorState& s, std::uint8_t port);
void ComWrite(DoorState& s, std::uint8_t port, std::string_view text);
std::uint8_t ComRead(DoorState& s, std::uint8_t port);
bool ComCarrier(DoorState& s, std::uint8_t port);
void ComDtr(DoorState& s, std::uint8_t port, bool on);

// Writes to the console device alone (lines meant for the sysop only).
void WriteConsoleDevice(DoorState& s, std::string_view text);

// What a wait learnt, so that the pass after it need not ask again at once: the
// keyboard stayed quiet while the line ended the wait (no key can be waiting yet),
// or the line stayed quiet (no character can be waiting yet).
struct InputWaited {
  bool keyboard_quiet = false;
  bool line_quiet = false;
};

// Gives the processor back when a pass found nothing to do: sends the caller's
// gathered bytes, draws the local screen, then waits in poll() on the keyboard and
// the line (and for the line to take queued output) for at most max_ms, or with
// max_ms -1 until the next clock second. With no descriptors (tests) the
// clock is delayed. keyboard_asked: the caller has just found no key waiting, so
// the keyboard is not asked again before the wait.
InputWaited WaitForInput(DoorState& s, int max_ms = -1, bool keyboard_asked = false);

}  // namespace natter
