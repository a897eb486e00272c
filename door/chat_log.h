// The chat log.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace natter {

// Opens the chat log for appending (created when missing); failures raise the
// run-time error.
void OpenChatLog(DoorState& s);
// Appends text + CR LF in one write; a failed write raises run-time error 101.
void AppendLogLine(DoorState& s, std::string_view text);
void CloseChatLog(DoorState& s);

}  // namespace natter
