// The chat log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace natter {

// The colors of the door's own lines in the log: the caller's name as the chat
// begins and ends, and the rule of code 196 under a chat or a page.
constexpr std::uint8_t kLogNameColor = 12;
constexpr std::uint8_t kLogRuleColor = 9;
// The rule under the log's line of a chat that ends.
constexpr int kExitRuleLength = 78;

// NATTER_LOG_STAMP=1: every line of the log begins with the date, the time and
// the node, and every end of a chat is logged with its cause.
bool LogStamped();

// Opens the chat log for appending, created private when missing. A symbolic link,
// a file that is not regular or one that belongs to another user is refused, and
// that and every other failure to open raises its run-time error; only a disk
// without room for a new log is no error: its lines wait for the room.
void OpenChatLog(DoorState& s);
// Appends text + CR LF in one write. text is the door's own (color codes, line
// ends); whatever someone typed goes in through VisibleControls. Before the line,
// a log deleted or moved away is made again by its path, and lines that wait are
// written first. A line that cannot be written waits too: the chat goes on.
void AppendLogLine(DoorState& s, std::string_view text);
// Writes what waits if it can, then closes the log.
void CloseChatLog(DoorState& s);

// Lines that never reached the log: those still waiting and those the bound let go.
std::uint64_t LogLinesLost(const ChatLog& log);
// The note for the board's operator on a short log; empty when nothing was lost.
std::string LogLossNote(const ChatLog& log);

}  // namespace natter
