// The drawing primitives of the chat screen. The local cursor is moved directly and
// the caller's by a cursor sequence on the line alone, so the two stay together
// without the console device seeing the caller's addressing twice.
#include "door/terminal/screen.h"

#include <algorithm>
#include <string>

#include "door/terminal/colour_codes.h"
#include "door/terminal/output.h"
#include "door/terminal/serial_kit.h"
#include "door/terminal/text_helpers.h"
#include "platform/clock.h"

namespace natter {
namespace {

constexpr char kVertical = '\xBA';
constexpr char kTopLeft = '\xC9';
constexpr char kBottomLeft = '\xC8';
constexpr char kTopRight = '\xBB';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr int kAnsiAnswerWaitMs = 500;

void CharAt(DoorState& s, std::uint8_t port, int row, int column, char ch) {
  GotoRowCol(s, port, row, column);
  WriteBoth(s, port, std::string_view(&ch, 1));
}

}  // namespace

void ClearScreen(DoorState& s, std::uint8_t port) {
  WriteBoth(s, port, s.session.AnsiMode ? "\x1b[2J" : "\f");
  s.console.ClrScr();
  s.console.SetCursor(1, 1);
}

void SetColor(DoorState& s, std::uint8_t port, std::uint8_t color) {
  if (s.session.AnsiMode) WriteBoth(s, port, ColorToAnsi(s, color));
}

void GotoRowCol(DoorState& s, std::uint8_t port, int row, int column) {
  if (!s.session.AnsiMode) return;
  // A position off the screen leaves the local cursor alone, as a Turbo go-to does.
  if (row >= 1 && row <= s.console.Rows() && column >= 1 && column <= PcConsole::kColumns)
    s.console.SetCursor(row, column);
  ComWrite(s, port, "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f");
}

void WriteAt(DoorState& s, std::uint8_t port, int row, int column, std::uint8_t color,
             std::string_view text) {
  GotoRowCol(s, port, row, column);
  SetColor(s, port, color);
  WriteBoth(s, port, text);
}

void DrawBox(DoorState& s, std::uint8_t port, int top, int left, int bottom, int right,
             std::uint8_t color, std::uint8_t style) {
  if (!s.session.AnsiMode) return;
  SetColor(s, port, color);
  if (static_cast<std::int8_t>(style) > 2 && bottom > top + 1) {
    for (int row = top + 1; row <= bottom - 1; ++row) {
      CharAt(s, port, row, left, kVertical);
      CharAt(s, port, row, right, kVertical);
    }
    CharAt(s, port, top, left, kTopLeft);
    CharAt(s, port, bottom, left, kBottomLeft);
    CharAt(s, port, top, right, kTopRight);
    CharAt(s, port, bottom, right, kBottomRight);
  }
  std::string edge = RepeatChar(kHorizontal, std::clamp(right - left - 1, 0, 255));
  GotoRowCol(s, port, top, left + 1);
  WriteBoth(s, port, edge);
  GotoRowCol(s, port, bottom, left + 1);
  WriteBoth(s, port, edge);
}

bool DetectAnsi(DoorState& s, std::uint8_t port) {
  // A negative carrier result is the kit's "not open" or "bad port".
  if (port == kLocalMode || s.kit == nullptr || s.kit->SioCarrierDetect(port) < 0) return false;
  ComWrite(s, port, "\x1b[6n\b\b\b\b");
  s.kit->Flush();
  // Only the first byte of a reply is taken; the rest, and a reply later than the
  // wait, is read afterwards like typed characters.
  s.clock->DelayMs(kAnsiAnswerWaitMs);
  return ComRead(s, port) == 27;
}

}  // namespace natter
