// The console device's ANSI driver: a byte parser (text, ESC, CSI parameters)
// feeding an interpreter that draws on the whole PC screen as DOS ANSI.SYS does.
#include "platform/pc/ansi_sys.h"

#include <algorithm>

namespace natter {

namespace {

constexpr std::uint8_t kEsc = 27;

// ANSI color order (red is 1) to PC order (blue is 1): bits 0 and 2 swap.
std::uint8_t PcColor(int ansi) {
  return static_cast<std::uint8_t>(((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2));
}

}  // namespace

std::uint8_t AnsiSys::Attribute() const {
  std::uint8_t fg = reverse_ ? bg_ : fg_;
  std::uint8_t bg = reverse_ ? fg_ : bg_;
  return static_cast<std::uint8_t>(fg | (bold_ ? 8 : 0) | (bg << 4) | (blink_ ? 0x80 : 0));
}

void AnsiSys::SetAttribute(std::uint8_t attr) {
  fg_ = attr & 7;
  bg_ = (attr >> 4) & 7;
  bold_ = (attr & 8) != 0;
  blink_ = (attr & 0x80) != 0;
  reverse_ = false;
}

void AnsiSys::Reset() {
  state_ = State::kText;
  params_.Clear();
}

void AnsiSys::Write(std::string_view bytes) {
  for (char c : bytes) Byte(static_cast<std::uint8_t>(c));
}

void AnsiSys::Byte(std::uint8_t b) {
  switch (state_) {
    case State::kText:
      Text(b);
      break;
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        params_.Clear();
        private_marker_ = false;
        intermediate_ = false;
      } else if (b < 0x20) {
        // Not a sequence after all: the control byte still acts.
        state_ = State::kText;
        Text(b);
      } else {
        state_ = State::kText;  // ESC and one unknown byte are swallowed
      }
      break;
    case State::kCsi:
      Csi(b);
      break;
  }
}

void AnsiSys::Text(std::uint8_t b) {
  switch (b) {
    case 7:  // BEL
      console_.Bell();
      break;
    case 8:  // BS: one column left, nothing erased
      if (console_.CursorColumn() > 1) {
        console_.SetCursor(console_.CursorRow(), console_.CursorColumn() - 1);
      }
      break;
    case 9: {  // HT: to the next multiple of 8, wrapping as a written glyph would
      int next = (console_.CursorColumn() - 1) / 8 * 8 + 9;
      if (next > PcConsole::kColumns) {
        console_.SetCursor(console_.CursorRow(), 1);
        NextRow();
      } else {
        console_.SetCursor(console_.CursorRow(), next);
      }
      break;
    }
    case 10:  // LF: the column stays
      NextRow();
      break;
    case 13:  // CR
      console_.SetCursor(console_.CursorRow(), 1);
      break;
    case kEsc:
      state_ = State::kEscape;
      break;
    default:
      console_.SetCell(console_.CursorRow(), console_.CursorColumn(), b, Attribute());
      Advance();
      break;
  }
}

// ANSI.SYS wraps at once after column 80, unlike the deferred wrap of a VT100.
void AnsiSys::Advance() {
  int column = console_.CursorColumn() + 1;
  if (column > PcConsole::kColumns) {
    console_.SetCursor(console_.CursorRow(), 1);
    NextRow();
  } else {
    console_.SetCursor(console_.CursorRow(), column);
  }
}

void AnsiSys::NextRow() {
  int row = console_.CursorRow();
  if (row >= console_.Rows()) {
    console_.ScrollRectUp(1, 1, console_.Rows(), PcConsole::kColumns, Attribute());
  } else {
    console_.SetCursor(row + 1, console_.CursorColumn());
  }
}

void AnsiSys::Csi(std::uint8_t b) {
  if (b >= '0' && b <= '9') {
    if (!intermediate_) params_.Take(static_cast<char>(b));
  } else if (b == ';') {
    params_.Take(';');
  } else if (b >= '<' && b <= '?') {
    private_marker_ = true;
  } else if (b == ':') {
    intermediate_ = true;  // sub-parameters are not ANSI.SYS: the sequence is void
  } else if (b >= 0x20 && b <= 0x2F) {
    intermediate_ = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kText;
    if (!private_marker_ && !intermediate_) Dispatch(b);
  } else if (b == kEsc) {
    state_ = State::kEscape;  // a broken sequence, and a new one begins
  } else {
    // A control or high byte cannot be in a sequence: drop it, draw the byte.
    state_ = State::kText;
    Text(b);
  }
}

void AnsiSys::Dispatch(std::uint8_t final_byte) {
  int row = console_.CursorRow();
  int column = console_.CursorColumn();
  switch (final_byte) {
    case 'H':  // CUP
    case 'f':  // HVP
      console_.SetCursor(params_.Get(0, 1), params_.Get(1, 1));
      break;
    case 'A':  // CUU
      console_.SetCursor(row - params_.Get(0, 1), column);
      break;
    case 'B':  // CUD
      console_.SetCursor(row + params_.Get(0, 1), column);
      break;
    case 'C':  // CUF
      console_.SetCursor(row, column + params_.Get(0, 1));
      break;
    case 'D':  // CUB
      console_.SetCursor(row, column - params_.Get(0, 1));
      break;
    case 'J':  // ED: ANSI.SYS knows only 2, clear in the current color and home
      if (params_.Get(0, 0) == 2) {
        console_.FillRect(1, 1, console_.Rows(), PcConsole::kColumns, Attribute());
        console_.SetCursor(1, 1);
      }
      break;
    case 'K':  // EL: to the end of the row, cursor unmoved
      console_.FillRect(row, column, row, PcConsole::kColumns, Attribute());
      break;
    case 'm':  // SGR
      SelectGraphicRendition();
      break;
    case 's':  // SCP
      saved_row_ = row;
      saved_col_ = column;
      break;
    case 'u':  // RCP
      console_.SetCursor(saved_row_, saved_col_);
      break;
    default:  // DSR (6n) included: nothing is ever answered
      break;
  }
}

void AnsiSys::SelectGraphicRendition() {
  int count = std::max(params_.Count(), 1);
  for (int i = 0; i < count && i < kMaxParams; ++i) {
    int p = params_.Get(i);
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = blink_ = reverse_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p >= 30 && p <= 37) {
      fg_ = PcColor(p - 30);
    } else if (p >= 40 && p <= 47) {
      bg_ = PcColor(p - 40);
    }
  }
}

}  // namespace natter
