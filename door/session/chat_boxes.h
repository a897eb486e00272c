// The two chat boxes: typing, erasing, ending a line, the split line, clearing,
// redrawing, making room in a full box and carrying the last word of a full row.
#pragma once

#include <cstdint>

#include "door/door_state.h"

namespace natter {

void TypeChar(DoorState& s, ChatBox& box, std::uint8_t ch);
void EraseChar(DoorState& s, ChatBox& box);
void EndLine(DoorState& s, ChatBox& box);
// The log's line for the end of the chat, and its separator; with
// NATTER_LOG_STAMP=1 it names the cause ("ESC", "/Q", "time out", ...).
void LogChatEnd(DoorState& s, const std::string& cause);
void PrepareLine(DoorState& s, char selector);
void ClearBox(DoorState& s, char selector);
void RedrawBox(DoorState& s, char selector);
void MakeRoom(DoorState& s);
void WrapLines(DoorState& s);

// Both boxes' rectangles from the configuration (after a load).
void TakeBoxRects(DoorState& s);

}  // namespace natter
