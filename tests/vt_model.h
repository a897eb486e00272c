// A VT-class terminal for tests: the screen a stream of bytes leaves, for comparing
// what two streams show a caller and what the renderer shows the sysop. It knows
// deferred wrap at the last column, scrolling at the bottom and inside a scroll
// region, cursor address and moves (clamped at the edges), SGR with 8 and 16
// colors, erase in the current colors, save and restore of the cursor, the line
// drawing set, the cursor's modes and the C0 controls a VT acts on (others are
// ignored). Cells hold code page 437 bytes, or with utf8 the characters UTF-8
// spells. It knows nothing of the code under test, so tests that compare screens
// compare what a terminal would show.
//
// strict: the terminal is one the renderer draws on, which may send only cursor
// addresses (ESC [ r ; c H, ESC [ n C, and with vt52 ESC Y r c for the tests' own
// addressing), ESC [ 2 J, SGR, the line-drawing set, cursor modes and text that
// never wraps; anything else is written to odd. lenient lets pass besides what a
// terminal's set-up sends (window reports, a second character set, shifts, BEL).
//
// ansi_bbs: a BBS caller's ANSI terminal instead, cursor and erase as ANSI.SYS has
// them: a write in the last column wraps at once (and scrolls at the bottom), ESC [
// 2 J clears and homes, ESC [ K erases to the end of the line, and insert and delete
// line (ESC [ L, ESC [ M) are known, leaving the column where it is. Scroll
// regions, index and reverse index, the DEC cursor save and the other erases are
// not: they change nothing and are written to unknown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/render.h"
#include "platform/csi_params.h"

namespace natter {

class VtModel {
 public:
  static constexpr CellStyle kDefaultStyle{-1, -1, false, false, false};  // -1: the default
  struct Cell {
    char32_t glyph = ' ';
    CellStyle style = kDefaultStyle;
    bool line_set = false;
  };

  // left: what an earlier program left in every cell.
  explicit VtModel(int rows = 25, int columns = 80, char32_t left = ' ')
      : rows_(rows),
        columns_(columns),
        cells_(static_cast<std::size_t>(rows * columns), Cell{left}),
        bottom_(rows - 1) {}

  // What the tests set or read besides the cells.
  CellStyle style = kDefaultStyle;  // for what is written next
  bool line_set = false;            // the line-drawing set is in use
  bool cursor_visible = true, cursor_block = false;
  bool utf8 = false, vt52 = false, strict = false, lenient = false, ansi_bbs = false;
  std::vector<std::string> odd;      // what a strict terminal was sent and may not be
  std::vector<std::string> unknown;  // what an ANSI-BBS terminal did not know

  void Play(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<std::uint8_t>(c));
  }

  const Cell& At(int row, int column) const {  // 1-based
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  int Row() const { return y_ + 1; }
  // The cursor's column; columns + 1 while a wrap is pending.
  int Column() const { return x_ + 1; }
  bool PendingWrap() const { return x_ >= columns_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  std::string RowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column)
      text.push_back(static_cast<char>(At(row, column).glyph));
    return text;
  }

  // Whether a caller sees two cells alike: the same glyph in the same colors, but
  // for a space's foreground and boldness, which do not show.
  static bool Looks(const Cell& a, const Cell& b) {
    if (a.glyph != b.glyph || a.style.bg != b.style.bg || a.style.blink != b.style.blink ||
        a.style.reverse != b.style.reverse)
      return false;
    return (a.glyph == ' ' && !a.style.reverse) ||
           (a.style.fg == b.style.fg && a.style.bold == b.style.bold);
  }

  // The first difference a caller could see from another terminal's screen and
  // cursor, or "".
  std::string DifferenceFrom(const VtModel& other) const {
    for (int row = 1; row <= rows_; ++row) {
      for (int column = 1; column <= columns_; ++column) {
        const Cell& a = At(row, column);
        const Cell& b = other.At(row, column);
        if (Looks(a, b)) continue;
        return "cell " + std::to_string(row) + "," + std::to_string(column) + ": '" +
               Printable(a.glyph) + "' " + Describe(a.style) + " against '" + Printable(b.glyph) +
               "' " + Describe(b.style) + "\n  row: [" + RowText(row) + "]\n  and: [" +
               other.RowText(row) + "]";
      }
    }
    if (Row() != other.Row() || Column() != other.Column())
      return "cursor " + std::to_string(Row()) + "," + std::to_string(Column()) + " against " +
             std::to_string(other.Row()) + "," + std::to_string(other.Column());
    return "";
  }

 private:
  static std::string Printable(char32_t ch) {
    return ch >= 0x20 && ch < 0x7f ? std::string(1, static_cast<char>(ch))
                                   : "\\x" + std::to_string(static_cast<unsigned>(ch));
  }
  static std::string Describe(const CellStyle& a) {
    return "(fg " + std::to_string(a.fg) + " bg " + std::to_string(a.bg) + (a.bold ? " bold" : "") +
           (a.blink ? " blink" : "") + (a.reverse ? " reverse" : "") + ")";
  }
  void Odd(std::string what) {
    if (strict) odd.push_back(std::move(what));
  }

  Cell& Mutable(int y, int x) { return cells_[static_cast<std::size_t>(y * columns_ + x)]; }

  void Byte(std::uint8_t b) {
    switch (state_) {
      case State::kEscape:
      case State::kEscapeIntermediate:
        return Escape(b);
      case State::kCsi:
        return CsiByte(b);
      case State::kVt52Row:
        vt52_row_ = b - 32;
        state_ = State::kVt52Column;
        return;
      case State::kVt52Column:
        y_ = std::clamp(vt52_row_, 0, rows_ - 1);
        x_ = std::clamp(b - 32, 0, columns_ - 1);
        state_ = State::kGround;
        return;
      case State::kGround:
        break;
    }
    if (b < 0x20 || b == 0x7f) {
      utf8_need_ = 0;
      const bool allowed = b == 0x1b || (lenient && (b == 0x0e || b == 0x0f || b == 0x07));
      if (!allowed) Odd("control byte " + std::to_string(b));
    }
    switch (b) {
      case 0x1b:
        state_ = State::kEscape;
        return;
      case '\r':
        x_ = 0;
        return;
      case '\n':
        Index();
        return;
      case '\b':
        x_ = std::max(0, std::min(x_, columns_ - 1) - 1);
        return;
      case '\t':
        x_ = std::min(columns_ - 1, (x_ / 8 + 1) * 8);
        return;
      default:
        break;
    }
    if (b < 0x20 || b == 0x7f) return;
    if (utf8 && b >= 0x80) {
      if (b >= 0xC0) {
        utf8_code_ = b & (b >= 0xE0 ? 0x0Fu : 0x1Fu);
        utf8_need_ = b >= 0xE0 ? 2 : 1;
        return;
      }
      if (utf8_need_ > 0) {
        utf8_code_ = (utf8_code_ << 6) | (b & 0x3Fu);
        if (--utf8_need_ == 0) Put(utf8_code_);
        return;
      }
    }
    Put(b);
  }

  void Put(char32_t glyph) {
    if (ansi_bbs) {
      Mutable(y_, x_) = Cell{glyph, style, line_set};
      if (++x_ == columns_) {
        x_ = 0;
        if (y_ == rows_ - 1)
          ScrollUp(0, rows_ - 1);
        else
          ++y_;
      }
      return;
    }
    if (x_ >= columns_) {
      // Wrapping is not something the renderer may rely on.
      Odd("wrapped past the right edge at row " + std::to_string(y_));
      x_ = 0;
      Index();
    }
    Mutable(y_, x_) = Cell{glyph, style, line_set};
    ++x_;
  }

  void Escape(std::uint8_t b) {
    // ESC, intermediates, a final byte (a character set designated): nothing shown.
    if (b >= 0x20 && b <= 0x2f) {
      if (state_ == State::kEscape) intermediate_ = static_cast<char>(b);
      state_ = State::kEscapeIntermediate;
      return;
    }
    if (state_ == State::kEscapeIntermediate) {
      if (intermediate_ == '(') {
        line_set = b == '0';
      } else if (!lenient || intermediate_ != ')') {
        Odd("ESC " + std::string(1, intermediate_));
      }
      state_ = b == 0x1b ? State::kEscape : State::kGround;
      return;
    }
    state_ = State::kGround;
    if (b != '[' && !(vt52 && b == 'Y')) Odd("ESC " + std::string(1, static_cast<char>(b)));
    if (ansi_bbs && b != '[' && b != 0x1b) {
      unknown.push_back("ESC " + std::string(1, static_cast<char>(b)));
      return;
    }
    switch (b) {
      case '[':
        state_ = State::kCsi;
        params_.Clear();
        private_ = unused_ = false;
        csi_length_ = 0;
        return;
      case 'Y':
        if (vt52) state_ = State::kVt52Row;
        return;
      case 0x1b:
        state_ = State::kEscape;  // the first one is cancelled
        return;
      case 'D':  // IND
        Index();
        return;
      case 'E':  // NEL
        x_ = 0;
        Index();
        return;
      case 'M':  // RI
        ReverseIndex();
        return;
      case '7':  // DECSC
        saved_y_ = y_;
        saved_x_ = x_;
        return;
      case '8':  // DECRC
        y_ = saved_y_;
        x_ = saved_x_;
        return;
      default:
        return;
    }
  }

  void CsiByte(std::uint8_t b) {
    if (b == 0x1b) {
      state_ = State::kEscape;
      return;
    }
    if (b == '?' && csi_length_ == 0) {
      private_ = true;
    } else if (b >= 0x20 && b <= 0x3f) {
      // Other parameter bytes and intermediates make a sequence the tests do not use.
      if (!params_.Take(static_cast<char>(b))) unused_ = true;
    }
    ++csi_length_;
    if (b >= 0x20 && b <= 0x3f) return;
    state_ = State::kGround;
    if (b < 0x40 || b > 0x7e) return;
    Dispatch(static_cast<char>(b));
  }

  void Dispatch(char final_byte) {
    if (unused_) {
      Odd("unexpected sequence ending " + std::string(1, final_byte));
      return;
    }
    const CsiParams& p = params_;
    if (ansi_bbs) {
      const bool known =
          !private_ &&
          (std::string_view("HfABCDmsuLMn").find(final_byte) != std::string_view::npos ||
           (final_byte == 'J' && p.Get(0) == 2) || (final_byte == 'K' && p.Get(0) == 0));
      if (!known) {
        unknown.push_back(std::string(private_ ? "CSI ? " : "CSI ") + final_byte);
        return;
      }
    }
    if (private_) {
      for (int i = 0; i < std::min(p.Count(), CsiParams::kKept); ++i) {
        if (p.Get(i) == 25) cursor_visible = final_byte == 'h';
        if (p.Get(i) == 12) cursor_block = final_byte == 'h';
      }
      return;
    }
    const int n = p.Get(0, 1);
    if (final_byte != 'H' && final_byte != 'C' && final_byte != 'm' && !ansi_bbs &&
        !(final_byte == 'J' && p.Get(0) == 2) && !(lenient && final_byte == 't'))
      Odd("unexpected sequence ending " + std::string(1, final_byte));
    switch (final_byte) {
      case 'H':  // CUP
      case 'f':  // HVP
        y_ = std::clamp(n, 1, rows_) - 1;
        x_ = std::clamp(p.Get(1, 1), 1, columns_) - 1;
        return;
      case 'A':  // CUU
        y_ = std::max(y_ < top_ ? 0 : top_, y_ - n);
        x_ = std::min(x_, columns_ - 1);
        return;
      case 'B':  // CUD
        y_ = std::min(y_ > bottom_ ? rows_ - 1 : bottom_, y_ + n);
        x_ = std::min(x_, columns_ - 1);
        return;
      case 'C':  // CUF
        x_ = std::min(columns_ - 1, x_ + n);
        return;
      case 'D':  // CUB
        x_ = std::max(0, std::min(x_, columns_ - 1) - n);
        return;
      case 'J': {  // ED
        const int how = p.Get(0);
        const int from = how == 0 ? y_ * columns_ + std::min(x_, columns_ - 1) : 0;
        const int to = how == 1 ? y_ * columns_ + std::min(x_, columns_ - 1) : rows_ * columns_ - 1;
        for (int i = from; i <= to; ++i) cells_[static_cast<std::size_t>(i)] = Cell{' ', style};
        if (ansi_bbs) y_ = x_ = 0;
        return;
      }
      case 'L':    // IL
      case 'M': {  // DL
        // Inside the scroll region only; new rows blank in the current colors.
        const int last = ansi_bbs ? rows_ - 1 : bottom_;
        if (y_ < (ansi_bbs ? 0 : top_) || y_ > last) return;
        for (int i = std::min(n, last - y_ + 1); i > 0; --i) {
          if (final_byte == 'L') {
            for (int y = last; y > y_; --y)
              std::copy_n(&Mutable(y - 1, 0), columns_, &Mutable(y, 0));
            std::fill_n(&Mutable(y_, 0), columns_, Cell{' ', style});
          } else {
            for (int y = y_; y < last; ++y)
              std::copy_n(&Mutable(y + 1, 0), columns_, &Mutable(y, 0));
            std::fill_n(&Mutable(last, 0), columns_, Cell{' ', style});
          }
        }
        if (!ansi_bbs) x_ = 0;
        return;
      }
      case 'K': {  // EL
        const int how = p.Get(0);
        const int x = std::min(x_, columns_ - 1);
        for (int i = how == 0 ? x : 0; i <= (how == 1 ? x : columns_ - 1); ++i)
          Mutable(y_, i) = Cell{' ', style};
        return;
      }
      case 'm':  // SGR
        for (int i = 0; i < std::clamp(p.Count(), 1, CsiParams::kKept); ++i) Graphics(p.Get(i));
        return;
      case 'r': {  // DECSTBM
        const int top = p.Get(0, 1);
        const int bottom = p.Get(1, rows_);
        if (bottom > top && bottom <= rows_) {
          top_ = top - 1;
          bottom_ = bottom - 1;
        }
        y_ = x_ = 0;
        return;
      }
      case 's':  // SCOSC
        saved_y_ = y_;
        saved_x_ = x_;
        return;
      case 'u':  // SCORC
        y_ = saved_y_;
        x_ = saved_x_;
        return;
      default:
        return;
    }
  }

  void Graphics(int v) {
    switch (v) {
      case 0:
        style = kDefaultStyle;
        return;
      case 1:
        style.bold = true;
        return;
      case 5:
        style.blink = true;
        return;
      case 7:
        style.reverse = true;
        return;
      default:
        break;
    }
    if (v >= 30 && v <= 37) {
      style.fg = v - 30;
    } else if (v >= 40 && v <= 47) {
      style.bg = v - 40;
    } else if (v >= 90 && v <= 97) {
      style.fg = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      style.bg = v - 100 + 8;
    } else {
      Odd("SGR " + std::to_string(v));
      if (v == 22) style.bold = false;
      if (v == 25) style.blink = false;
      if (v == 27) style.reverse = false;
      if (v == 39) style.fg = -1;
      if (v == 49) style.bg = -1;
    }
  }

  // A new row scrolled in is blank in the default colors.
  void ScrollUp(int top, int bottom) {
    for (int y = top; y < bottom; ++y) std::copy_n(&Mutable(y + 1, 0), columns_, &Mutable(y, 0));
    std::fill_n(&Mutable(bottom, 0), columns_, Cell{});
  }
  void ScrollDown(int top, int bottom) {
    for (int y = bottom; y > top; --y) std::copy_n(&Mutable(y - 1, 0), columns_, &Mutable(y, 0));
    std::fill_n(&Mutable(top, 0), columns_, Cell{});
  }

  void Index() {
    x_ = std::min(x_, columns_ - 1);
    if (y_ == bottom_)
      ScrollUp(top_, bottom_);
    else if (y_ < rows_ - 1)
      ++y_;
  }
  void ReverseIndex() {
    x_ = std::min(x_, columns_ - 1);
    if (y_ == top_)
      ScrollDown(top_, bottom_);
    else if (y_ > 0)
      --y_;
  }

  enum class State { kGround, kEscape, kEscapeIntermediate, kCsi, kVt52Row, kVt52Column };
  int rows_, columns_;
  std::vector<Cell> cells_;
  int y_ = 0, x_ = 0;
  int top_ = 0, bottom_;
  int saved_y_ = 0, saved_x_ = 0;
  State state_ = State::kGround;
  char intermediate_ = 0;
  CsiParams params_;
  bool private_ = false;  // a '?' first
  bool unused_ = false;   // a parameter or intermediate byte the tests do not use
  int csi_length_ = 0;
  int vt52_row_ = 0;
  char32_t utf8_code_ = 0;
  int utf8_need_ = 0;
};

}  // namespace natter
