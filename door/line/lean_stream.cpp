// The lean caller stream. What the models follow (text, CR, BS, a line feed from
// the first column, cursor address and moves, SGR 0/1/5/7/30-37/40-47, erase to the
// end of the line) only changes the wanted screen, and the end of each piece sends
// the difference. Everything else is passed on in order, once the caller's screen
// matches the wanted one.
#include "door/line/lean_stream.h"

#include <algorithm>

#include "door/line/lean_diff.h"
#include "platform/ascii.h"

namespace natter {

using lean::Cell;
using lean::Command;
using lean::Sgr;

bool ParseCallerOutput(std::string_view text, CallerOutput* output) {
  std::string lower;
  for (char c : text) lower += AsciiLower(c);
  if (lower == "exact") {
    *output = CallerOutput::kExact;
  } else if (lower == "lean") {
    *output = CallerOutput::kLean;
  } else {
    return false;
  }
  return true;
}

bool ParseCallerTerminal(std::string_view text, lean::Terminal* terminal) {
  std::string lower;
  for (char c : text) lower += AsciiLower(c);
  if (lower == "ansi") {
    *terminal = lean::Terminal::kAnsiBbs;
  } else if (lower == "vt") {
    *terminal = lean::Terminal::kVt;
  } else {
    return false;
  }
  return true;
}

LeanStream::LeanStream(lean::Terminal terminal) : terminal_(terminal) {}

void LeanStream::Forget() {
  want_ = lean::Screen{};
  shown_ = lean::Screen{};
  dirty_.fill(false);
  parser_.Clear();
}

void LeanStream::Take(std::string_view exact, std::string* out) {
  out_ = out;
  for (char c : exact) {
    if (passing_)
      out_->push_back(c);
    else
      Act(parser_.Feed(static_cast<std::uint8_t>(c)));
  }
  if (!passing_) Render();
  out_ = nullptr;
}

void LeanStream::Act(const Command& command) {
  switch (command.kind) {
    case Command::Kind::kNone:
      return;
    case Command::Kind::kText:
      Text(command.byte);
      return;
    case Command::Kind::kControl:
      Control(command.byte);
      return;
    case Command::Kind::kEscape:
      Escape(command.seq);
      return;
    case Command::Kind::kCsi:
      Csi(command);
      return;
    case Command::Kind::kUnsure:
      PassOn(command.seq, Touches::kEverything);
      return;
    case Command::Kind::kBroken:
      PassOn(command.seq, Touches::kModes);
      return;
  }
}

void LeanStream::Control(std::uint8_t b) {
  switch (b) {
    case '\a':
      Emit("\a");
      return;
    case '\r':
      if (want_.cursor.where == Where::kKnown) {
        want_.cursor.column = 1;
      } else {
        PassOn("\r", Touches::kCursor);
      }
      return;
    case '\b':
      if (want_.cursor.where == Where::kKnown) {
        want_.cursor.column = std::max(1, want_.cursor.column - 1);
      } else {
        PassOn("\b", Touches::kCursor);
      }
      return;
    case '\n': {
      const Cursor& at = want_.cursor;
      if (at.where == Where::kKnown && at.row < kRows && at.column == 1) {
        ++want_.cursor.row;
      } else {
        // Where a line feed leaves the column is the terminal's; at the bottom it scrolls.
        const bool may_scroll = at.where != Where::kKnown || at.row == kRows;
        PassOn("\n", may_scroll ? Touches::kScreen : Touches::kCursor);
      }
      return;
    }
    case 0x0e:
    case 0x0f:
      PassOn(std::string(1, static_cast<char>(b)), Touches::kModes);  // a character set shifted
      return;
    default:
      PassOn(std::string(1, static_cast<char>(b)), Touches::kScreen);
      return;
  }
}

void LeanStream::Escape(std::string_view seq) {
  switch (seq.size() == 2 ? seq[1] : 0) {
    case '7':  // DECSC
    case '=':  // DECKPAM
    case '>':  // DECKPNM
      PassOn(seq, Touches::kNothing);
      return;
    case '8':  // DECRC
      PassOn(seq, Touches::kCursor);
      return;
    case 'D':  // IND
    case 'E':  // NEL
    case 'M':  // RI
      PassOn(seq, Touches::kScreen);
      return;
    default:
      // Character sets, resets and the rest change what later bytes mean.
      PassOn(seq, Touches::kModes);
      return;
  }
}

void LeanStream::Csi(const Command& command) {
  const std::string_view seq = command.seq;
  const char final_byte = command.final_byte;
  if (!command.plain) {
    // DECTCEM shows or hides the cursor and nothing else.
    if (seq.substr(2, seq.size() - 3) == "?25" && (final_byte == 'h' || final_byte == 'l'))
      Emit(seq);
    else
      PassOn(seq, Touches::kModes);
    return;
  }
  const CsiParams& p = command.params;
  switch (final_byte) {
    case 'H':  // CUP
    case 'f':  // HVP
      if (p.Count() <= 2) {
        const int row = p.Get(0, 1);
        const int column = p.Get(1, 1);
        if (row <= kRows && column <= kColumns) {
          want_.cursor = Cursor{Where::kKnown, row, column};
          return;
        }
      }
      PassOn(seq, Touches::kCursor);  // a row the terminal may not have
      return;
    case 'A':  // CUU
    case 'B':  // CUD
    case 'C':  // CUF
    case 'D':  // CUB
      if (p.Count() <= 1 && want_.cursor.where == Where::kKnown &&
          Relative(final_byte, p.Get(0, 1)))
        return;
      PassOn(seq, Touches::kCursor);
      return;
    case 'm':  // SGR
      Graphics(seq, p);
      return;
    case 'K':  // EL
      EraseLine(seq, p.Count() <= 1 ? p.Get(0) : -1);
      return;
    case 'n':  // DSR: the answer tells where the cursor is
    case 's':  // SCOSC
      PassOn(seq, Touches::kNothing);
      return;
    case 'u':  // SCORC
      PassOn(seq, Touches::kCursor);
      return;
    case 'J':  // ED
      if (p.Count() <= 1 && p.Get(0) == 2) {
        EraseScreen(seq);
        return;
      }
      PassOn(seq, Touches::kScreen);
      return;
    case '@':  // ICH
    case 'E':  // CNL
    case 'F':  // CPL
    case 'G':  // CHA
    case 'I':  // CHT
    case 'L':  // IL
    case 'P':  // DCH
    case 'S':  // SU
    case 'T':  // SD
    case 'X':  // ECH
    case 'Z':  // CBT
    case 'd':  // VPA
      PassOn(seq, Touches::kScreen);
      return;
    default:
      // Modes, margins, music, repeats: later bytes would mean something else.
      PassOn(seq, Touches::kModes);
      return;
  }
}

bool LeanStream::Relative(char final_byte, int count) {
  Cursor& at = want_.cursor;
  switch (final_byte) {
    case 'A':
      at.row = std::max(1, at.row - count);
      return true;
    case 'B':
      // Past the rows every caller has, the terminal's height decides.
      if (at.row + count > kRows) return false;
      at.row += count;
      return true;
    case 'C':
      at.column = std::min(kColumns, at.column + count);
      return true;
    default:
      at.column = std::max(1, at.column - count);
      return true;
  }
}

void LeanStream::Text(std::uint8_t ch) {
  Cursor& at = want_.cursor;
  const bool corner = at.row == kRows && at.column == kColumns;
  if (at.where == Where::kKnown && !corner && want_.sgr.Full()) {
    want_.At(at.row, at.column) = Cell::Known(ch, want_.sgr.attr);
    MarkDirty(at.row);
    if (at.column < kColumns)
      ++at.column;
    else
      at.where = Where::kPastEnd;
    return;
  }
  const std::string raw(1, static_cast<char>(ch));
  if (at.where != Where::kKnown || corner) {
    // Where it lands, or whether the screen scrolls, is the terminal's.
    PassOn(raw, Touches::kScreen);
    return;
  }
  // A color the models do not know: the cell is unknown, the cursor is not.
  const Cursor next = at.column < kColumns ? Cursor{Where::kKnown, at.row, at.column + 1}
                                           : Cursor{Where::kPastEnd, at.row, kColumns};
  const int row = at.row, column = at.column;
  PassOn(raw, Touches::kNothing);
  Unknown(row, column, column);
  want_.cursor = shown_.cursor = next;
}

void LeanStream::Graphics(std::string_view seq, const CsiParams& params) {
  Sgr s = want_.sgr;
  const int count = std::max(params.Count(), 1);
  for (int i = 0; i < count; ++i) {
    const int p = params.Get(i);
    if (p == 0) {
      s = Sgr::Reset();
    } else if (p == 1) {
      s.attr.bold = true;
      s.known |= Sgr::kBold;
    } else if (p == 5) {
      s.attr.blink = true;
      s.known |= Sgr::kBlink;
    } else if (p == 7) {
      s.attr.reverse = true;
      s.known |= Sgr::kReverse;
    } else if (p >= 30 && p <= 37) {
      s.attr.fg = static_cast<std::uint8_t>(p - 30);
      s.known |= Sgr::kFg;
    } else if (p >= 40 && p <= 47) {
      s.attr.bg = static_cast<std::uint8_t>(p - 40);
      s.known |= Sgr::kBg;
    } else {
      // Underline, 256 colors and the like: both terminals get the sequence as it
      // came, and what their colors are is no longer known.
      PassOn(seq, Touches::kNothing);
      want_.sgr = shown_.sgr = Sgr{};
      return;
    }
  }
  want_.sgr = s;
}

void LeanStream::EraseLine(std::string_view seq, int how) {
  const Cursor at = want_.cursor;
  if (how == 0 && at.where == Where::kKnown && want_.sgr.Full() && !want_.sgr.attr.reverse) {
    const Cell blank = Cell::Known(' ', want_.sgr.attr);
    for (int column = at.column; column <= kColumns; ++column) want_.At(at.row, column) = blank;
    MarkDirty(at.row);
    return;
  }
  PassOn(seq, Touches::kNothing);
  if (at.where != Where::kKnown || how < 0 || how > 2) {
    UnknownEverywhere();
  } else {
    Unknown(at.row, how == 0 ? at.column : 1, how == 1 ? at.column : kColumns);
  }
}

// ED 2: every cell blank in the current colors on both terminals, which then need
// nothing drawn where the exact stream only writes blanks again. ANSI.SYS homes the
// cursor and a VT leaves it: where it is becomes unknown.
void LeanStream::EraseScreen(std::string_view seq) {
  const Sgr& sgr = want_.sgr;
  if (!sgr.Full() || sgr.attr.reverse || sgr.attr.blink) {
    PassOn(seq, Touches::kScreen);
    return;
  }
  // What was still to be drawn is erased anyway; where the cursor stands is not,
  // on a VT.
  dirty_.fill(false);
  Render();
  lean::SendSgr(want_.sgr, shown_.sgr, *out_);
  Emit(seq);
  const Cell blank = Cell::Known(' ', sgr.attr);
  want_.cells.fill(blank);
  shown_.cells.fill(blank);
  want_.cursor.where = shown_.cursor.where = Where::kUnknown;
  dirty_.fill(false);
}

void LeanStream::MarkDirty(int row) { dirty_[row] = true; }

void LeanStream::PassOn(std::string_view raw, Touches touches) {
  Render();
  lean::SendSgr(want_.sgr, shown_.sgr, *out_);
  Emit(raw);
  switch (touches) {
    case Touches::kNothing:
      break;
    case Touches::kCursor:
      want_.cursor.where = shown_.cursor.where = Where::kUnknown;
      break;
    case Touches::kScreen:
      UnknownEverywhere();
      break;
    case Touches::kEverything:
      UnknownEverywhere();
      want_.sgr = shown_.sgr = Sgr{};
      break;
    case Touches::kModes:
      passing_ = true;
      break;
  }
}

void LeanStream::Unknown(int row, int from, int to) {
  want_.Forget(row, from, to);
  shown_.Forget(row, from, to);
}

void LeanStream::UnknownEverywhere() {
  want_.ForgetAll();
  shown_.ForgetAll();
  dirty_.fill(false);
}

void LeanStream::Render() {
  lean::Render(want_, shown_, dirty_, terminal_, *out_);
  dirty_.fill(false);
}

}  // namespace natter
