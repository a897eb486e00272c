// The session clock and the chat log.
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

// Opens the chat log for appending (created when missing); failures raise the
// run-time error.
void OpenChatLog(DoorState& s);
// Appends text + CR LF in one write; a failed write raises run-time error 101.
void AppendLogLine(DoorState& s, std::string_view text);
void CloseChatLog(DoorState& s);

}  // namespace natter
