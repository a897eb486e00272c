// The two chat boxes: what a typed character, a backspace and an end of line do to
// a box's rows and cursor, the split line under the row being typed, and the two
// end-of-pass steps that make room in a full box and carry the last word of a row
// that ran past the right edge. Everything is drawn on both screens.
#include "door/session/chat_boxes.h"

#include <algorithm>
#include <string>
#include <utility>

#include "door/chat_log.h"
#include "door/door_state.h"
#include "door/screens/color_codes.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "platform/ascii.h"

namespace natter {
namespace {

constexpr char kMarker = '\0';
// The marker and 80 typed characters, so a box as wide as the screen keeps the
// character typed in its last column instead of dropping it from wrap and log.
constexpr std::size_t kRowCapacity = 81;
const std::string kMarkerRow(1, kMarker);

std::uint8_t Port(const DoorState& s) { return s.session.ComPort; }

int Width(const ChatBox& box) { return std::max(0, box.Rect.Right - box.Rect.Left + 1); }

std::string Spaces(int count) { return RepeatChar(' ', std::max(0, count)); }

// Rows outside the table (a box placed below row 51 by a hand-made configuration)
// share the unused slot 0, so no operation ever stores outside the table.
std::string& RowAt(ChatBox& box, int row) {
  if (row < 1 || row >= static_cast<int>(box.Rows.size())) return box.Rows[0];
  return box.Rows[row];
}

void StoreRow(ChatBox& box, int row, std::string text) {
  if (text.size() > kRowCapacity) text.resize(kRowCapacity);
  RowAt(box, row) = std::move(text);
}

// The typed text of a row, at most max characters of it.
std::string TypedText(const std::string& row, int max) {
  if (row.size() <= 1 || max <= 0) return {};
  return row.substr(1, static_cast<std::size_t>(max));
}

std::uint8_t BaseColor(const DoorState& s, const ChatBox& box) {
  return box.Selector == 'S' ? s.config.SysopLowerColor : s.config.UserLowerColor;
}

std::uint8_t LetterColor(const DoorState& s, const ChatBox& box) {
  return box.Selector == 'S' ? s.config.SysopUpperColor : s.config.UserUpperColor;
}

char Selector(char selector) { return AsciiUpper(selector); }

// The boxes a selector names, the Sysop Box first.
template <typename Step>
void ForSelected(DoorState& s, char selector, Step step) {
  char which = Selector(selector);
  if (which == 'S' || which == 'B') step(s, s.SysopBox);
  if (which == 'U' || which == 'B') step(s, s.UserBox);
}

void LogRow(DoorState& s, const ChatBox& box, const std::string& row) {
  AppendLogLine(s, ColorToAnsi(s, BaseColor(s, box)) + VisibleControls(TypedText(row, kMaxText)));
}

void PrepareBox(DoorState& s, ChatBox& box) {
  if (!s.session.AnsiMode) return;
  const BoxRect& r = box.Rect;
  const int width = Width(box);
  RowAt(box, box.Row) = kMarkerRow;
  if (box.Row <= r.Bottom) {
    WriteAt(s, Port(s), box.Row, r.Left, BaseColor(s, box), Spaces(width));
  } else if (box.Row == r.Bottom + 1 && r.Top + 1 <= r.Bottom) {
    // A one-row box has no second row: blanking Top + 1 would wipe the screen below it.
    WriteAt(s, Port(s), r.Top + 1, r.Left, BaseColor(s, box), Spaces(width));
  }
  if (box.Row < r.Bottom && s.config.SplitLineChar != 0)
    WriteAt(s, Port(s), box.Row + 1, r.Left, s.config.SplitLineColor,
            RepeatChar(static_cast<char>(s.config.SplitLineChar), width));
  GotoRowCol(s, Port(s), box.Row, r.Left);
}

void MakeRoomIn(DoorState& s, ChatBox& box) {
  const BoxRect& r = box.Rect;
  if (!s.session.AnsiMode || box.Row <= r.Bottom) return;
  const int width = Width(box);
  RowAt(box, r.Bottom + 1) = kMarkerRow;
  if (s.config.Scrolling) {
    for (int row = r.Top; row <= r.Bottom; ++row) {
      std::string next = RowAt(box, row + 1);
      // A row longer than the box (a narrower box loaded mid-chat) is cut at its edge.
      std::string text = TypedText(next, width);
      WriteAt(s, Port(s), row, r.Left, LetterColor(s, box),
              text + Spaces(width - static_cast<int>(text.size())));
      RowAt(box, row) = std::move(next);
    }
  } else {
    GotoRowCol(s, Port(s), r.Top, r.Left);
  }
  box.Column = r.Left;
  box.Row = s.config.Scrolling ? r.Bottom : r.Top;
  GotoRowCol(s, Port(s), box.Row, box.Column);
}

}  // namespace

// A box that could not hold a character (borders the wrong way round, zero, or off
// the screen, as a hand-edited file can give) would wrap an empty row on every pass.
// It is made to fit instead: each border kept on the screen, crossed ones swapped.
// Boxes the editor places are unchanged, except that its column 81 becomes 80.
BoxRect FittedRect(BoxRect r) {
  const auto fit = [](std::uint8_t& value, int last) {
    value = static_cast<std::uint8_t>(std::clamp<int>(value, 1, last));
  };
  fit(r.Top, PcConsole::kMaxRows);
  fit(r.Bottom, PcConsole::kMaxRows);
  fit(r.Left, PcConsole::kColumns);
  fit(r.Right, PcConsole::kColumns);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  return r;
}

void TakeBoxRects(DoorState& s) {
  s.SysopBox.Rect = FittedRect(s.config.SysopBoxRect);
  s.UserBox.Rect = FittedRect(s.config.UserBoxRect);
}

void TypeChar(DoorState& s, ChatBox& box, std::uint8_t ch) {
  const bool letter = AsciiIsLower(static_cast<char>(ch));
  const char c = static_cast<char>(ch);
  WriteAt(s, Port(s), box.Row, box.Column, letter ? LetterColor(s, box) : BaseColor(s, box),
          std::string_view(&c, 1));
  std::string& row = RowAt(box, box.Row);
  if (row.size() < kRowCapacity) row.push_back(c);
  if (box.Column < 255) ++box.Column;
}

void EraseChar(DoorState& s, ChatBox& box) {
  if (s.session.AnsiMode && box.Column <= box.Rect.Left) return;
  std::string& row = RowAt(box, box.Row);
  if (row.size() > 1) row.pop_back();
  if (s.session.AnsiMode)
    WriteAt(s, Port(s), box.Row, box.Column, BaseColor(s, box), "\b \b");
  else
    WriteBoth(s, Port(s), "\b \b");
  if (box.Column > 0) --box.Column;
}

void LogChatEnd(DoorState& s, const std::string& cause) {
  const std::string why = LogStamped() ? " (" + cause + ")" : "";
  AppendLogLine(s, ColorToAnsi(s, kLogNameColor) + VisibleControls(s.session.UserName) +
                       " exited Natterly at " + ClockText(*s.clock) + why + "\r\n" +
                       ColorToAnsi(s, kLogRuleColor) + RepeatChar('\xC4', kExitRuleLength));
  s.ChatEndLogged = true;
}

void EndLine(DoorState& s, ChatBox& box) {
  const std::string& row = RowAt(box, box.Row);
  LogRow(s, box, row);
  // The test looks at an upper-cased copy: the row itself keeps what was typed, so a
  // later redraw shows it as it was written.
  const std::string upper = UpperCase(row);
  if (upper.size() >= 3 && upper.compare(1, 2, "/Q") == 0) {
    s.QuitChat = true;
    if (LogStamped()) LogChatEnd(s, "/Q");
  }

  box.Column = box.Rect.Left;
  if (box.Row < 255) ++box.Row;
  if (box.Row > box.Rect.Bottom) MakeRoom(s);
  RowAt(box, box.Row).clear();
  GotoRowCol(s, Port(s), box.Row, box.Column);
  if (!s.session.AnsiMode) {
    WriteBoth(s, Port(s), "\r\n");
    RowAt(box, box.Row - 1) = kMarkerRow;
  }
  PrepareBox(s, box);
}

void PrepareLine(DoorState& s, char selector) {
  ForSelected(s, selector, [](DoorState& st, ChatBox& box) { PrepareBox(st, box); });
}

void ClearBox(DoorState& s, char selector) {
  char which = Selector(selector);
  if (which != 'S' && which != 'U') return;
  ChatBox& box = which == 'S' ? s.SysopBox : s.UserBox;
  const BoxRect& r = box.Rect;
  SetColor(s, Port(s), BaseColor(s, box));
  for (int row = r.Top; row <= r.Bottom; ++row) {
    GotoRowCol(s, Port(s), row, r.Left);
    WriteBoth(s, Port(s), Spaces(Width(box)));
  }
  PrepareBox(s, box);
}

void RedrawBox(DoorState& s, char selector) {
  ForSelected(s, selector, [](DoorState& st, ChatBox& box) {
    // Cut at the box's edge so rows kept from a wider box stay inside this one.
    const int shown = std::min(Width(box), PcConsole::kColumns);
    for (int row = box.Rect.Top; row <= box.Rect.Bottom; ++row)
      WriteAt(st, Port(st), row, box.Rect.Left, BaseColor(st, box),
              TypedText(RowAt(box, row), shown));
  });
}

void MakeRoom(DoorState& s) {
  MakeRoomIn(s, s.SysopBox);
  MakeRoomIn(s, s.UserBox);
}

void WrapLines(DoorState& s) {
  if (!s.session.AnsiMode) return;
  struct Carry {
    ChatBox* box;
    std::string text;
    int n;
  };
  Carry carries[2] = {{&s.SysopBox, {}, -1}, {&s.UserBox, {}, -1}};

  for (Carry& carry : carries) {
    ChatBox& box = *carry.box;
    const BoxRect& r = box.Rect;
    if (box.Column <= r.Right) continue;
    std::string& row = RowAt(box, box.Row);
    const std::size_t space = row.rfind(' ');
    const int n = space == std::string::npos ? -1 : static_cast<int>(row.size() - space - 1);
    // A word as wide as the box cannot start a row of its own; it is broken in place.
    // Either way the row left behind goes to the log as an ended row does, or the
    // chat would lose every line typed past the edge.
    if (n >= 0 && n < Width(box)) {
      carry.n = n;
      carry.text = kMarkerRow + row.substr(space + 1);
      GotoRowCol(s, Port(s), box.Row, r.Right - n);
      WriteBoth(s, Port(s), Spaces(n + 1));
      row.resize(space + 1);
      LogRow(s, box, row);
      ++box.Row;
      PrepareBox(s, box);
      --box.Row;
    } else if (row.size() > 1) {
      LogRow(s, box, row);  // only a row with something typed on it
    }
    ++box.Row;
    box.Column = r.Left;
    MakeRoom(s);
    // The row the typing goes on to may still hold an earlier line; it starts clean.
    if (carry.n < 0) PrepareBox(s, box);
  }

  for (int i = 1; i >= 0; --i) {
    Carry& carry = carries[i];
    if (carry.n < 0) continue;
    ChatBox& box = *carry.box;
    StoreRow(box, box.Row, carry.text);
    box.Column = static_cast<std::uint8_t>(box.Rect.Left + carry.n);
    WriteAt(s, Port(s), box.Row, box.Rect.Left, LetterColor(s, box),
            carry.text.substr(1) + Spaces(box.Rect.Right - box.Column + 1));
    GotoRowCol(s, Port(s), box.Row, box.Column);
  }
}

}  // namespace natter
