// The drawing primitives of the chat screen. The local cursor is moved directly and
// the caller's by a cursor sequence on the line alone, so the two stay together
// without the console device seeing the caller's addressing twice.
#include "door/screens/screen.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "door/line/serial_kit.h"
#include "door/screens/color_codes.h"
#include "door/screens/output.h"
#include "door/screens/text_helpers.h"
#include "platform/pc/clock.h"

namespace natter {
namespace {

constexpr char kVertical = '\xBA';
constexpr char kTopLeft = '\xC9';
constexpr char kBottomLeft = '\xC8';
constexpr char kTopRight = '\xBB';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr int kAnsiAnswerWaitMs = 500;

// One column on a UTF-8 terminal, two ("\xC3\xA9" read as code page 437) elsewhere.
constexpr std::string_view kProbeGlyph = "\xC3\xA9";
constexpr int kAnswerPollMs = 10;

// The terminal's answers within the query's time, from the moment it was made.
class AnswerWait {
 public:
  AnswerWait(DoorState& s, std::uint8_t port)
      : s_(s), port_(port), start_(s.clock->MonotonicMs()) {}

  // Waits until *reports holds count answers (true) or the time is over.
  bool For(std::size_t count, std::vector<CursorReport>* reports) {
    for (;;) {
      for (const CursorReport& r : s_.kit->TakeCursorReports(port_)) reports->push_back(r);
      if (reports->size() >= count) return true;
      const std::int64_t left = kAnsiAnswerWaitMs - (s_.clock->MonotonicMs() - start_);
      if (left <= 0) return false;
      s_.clock->DelayMs(static_cast<int>(std::min<std::int64_t>(left, kAnswerPollMs)));
    }
  }

 private:
  DoorState& s_;
  std::uint8_t port_;
  std::int64_t start_;
};

// Writes the probe glyph at the start of the answered row and asks where the cursor
// went; the two cells are blanked again and the cursor put back at row, column.
void ProbeCharset(DoorState& s, std::uint8_t port, AnswerWait& wait, int row, int column) {
  ComWrite(s, port, "\r" + std::string(kProbeGlyph) + "\x1b[6n");
  s.kit->Flush();
  std::vector<CursorReport> reports;
  if (wait.For(1, &reports) && reports[0].row == row)
    s.kit->SetCharset(port, reports[0].column == 2 ? CallerCharset::kUtf8 : CallerCharset::kCp437);
  ComWrite(s, port, "\r  \x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f");
  s.kit->Flush();
}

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
  // Built in place: the chat moves the cursor for every character it shows.
  char sequence[32] = "\x1b[";
  char* end = std::to_chars(sequence + 2, sequence + 15, row).ptr;
  *end++ = ';';
  end = std::to_chars(end, sequence + 30, column).ptr;
  *end++ = 'f';
  ComWrite(s, port, std::string_view(sequence, static_cast<std::size_t>(end - sequence)));
}

void WriteAt(DoorState& s, std::uint8_t port, int row, int column, std::uint8_t color,
             std::string_view text) {
  GotoRowCol(s, port, row, column);
  // The caller gets the color and the text before the console draws either.
  std::string shade, shown;
  const bool colored =
      s.session.AnsiMode && WriteCaller(s, port, ColorToAnsi(s, color), kMaxText, &shade);
  const bool written = WriteCaller(s, port, text, kMaxText, &shown);
  if (written) SendIfAskedAtOnce(s);
  if (colored) WriteConsoleShown(s, shade);
  if (written) WriteConsoleShown(s, shown);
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
  if (s.kit->Charset(port) != CallerCharset::kAuto) {
    s.clock->DelayMs(kAnsiAnswerWaitMs);
    // The answer itself is taken out of what the caller types; another reply that
    // starts with an escape counts as well.
    return !s.kit->TakeCursorReports(port).empty() || ComRead(s, port) == 27;
  }
  AnswerWait wait(s, port);
  std::vector<CursorReport> reports;
  const bool answered = wait.For(1, &reports);
  // The backspaces took the cursor four columns left of where the answer saw it.
  if (answered) ProbeCharset(s, port, wait, reports[0].row, std::max(1, reports[0].column - 4));
  if (s.kit->Charset(port) == CallerCharset::kAuto) s.kit->SetCharset(port, CallerCharset::kCp437);
  if (answered) return true;
  return ComRead(s, port) == 27;
}

void DetectCallerCharset(DoorState& s, std::uint8_t port) {
  if (port == kLocalMode || s.kit == nullptr || s.kit->SioCarrierDetect(port) <= 0 ||
      s.kit->Charset(port) != CallerCharset::kAuto)
    return;
  ComWrite(s, port, "\x1b[6n");
  s.kit->Flush();
  AnswerWait wait(s, port);
  std::vector<CursorReport> reports;
  if (wait.For(1, &reports)) ProbeCharset(s, port, wait, reports[0].row, reports[0].column);
  if (s.kit->Charset(port) == CallerCharset::kAuto) s.kit->SetCharset(port, CallerCharset::kCp437);
}

}  // namespace natter
