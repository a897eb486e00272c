// The screen primitives that draw on both screens at once: clear, color, cursor,
// text at a position, double-line boxes, and the ANSI question to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace natter {

void ClearScreen(DoorState& s, std::uint8_t port);
void SetColor(DoorState& s, std::uint8_t port, std::uint8_t color);
void GotoRowCol(DoorState& s, std::uint8_t port, int row, int column);
void WriteAt(DoorState& s, std::uint8_t port, int row, int column, std::uint8_t color,
             std::string_view text);
void DrawBox(DoorState& s, std::uint8_t port, int top, int left, int bottom, int right,
             std::uint8_t color, std::uint8_t style);
// On a line whose character set is still to be found, the query also finds it: a
// glyph written between two cursor-position requests moves the cursor one column on
// a UTF-8 terminal. Without an answer in time the line stays code page 437.
bool DetectAnsi(DoorState& s, std::uint8_t port);
// The same character-set probe for an ANSI caller that was not asked (/G:Y).
void DetectCallerCharset(DoorState& s, std::uint8_t port);

}  // namespace natter
