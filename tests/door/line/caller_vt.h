// A VT-class terminal as a caller has one, for comparing what two streams leave on
// the caller's screen: deferred wrap at the last column, scrolling at the bottom and
// inside a scroll region, cursor address and moves (clamped at the edges), SGR, erase
// in the current colours, save and restore of the cursor, and the C0 controls a VT
// acts on (others are ignored). Cells hold the door's code page 437 bytes. It knows
// nothing of the lean stream's own model, so a test that compares two of them
// compares what a terminal would show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

class CallerVt {
 public:
  struct Attrs {
    std::uint8_t fg = 9, bg = 9;  // ANSI numbers, 9 the default
    bool bold = false, blink = false, reverse = false;
    friend bool operator==(const Attrs&, const Attrs&) = default;
  };
  struct Cell {
    std::uint8_t ch = ' ';
    Attrs attrs;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  explicit CallerVt(int rows = 25, int columns = 80)
      : rows_(rows),
        columns_(columns),
        cells_(static_cast<std::size_t>(rows * columns)),
        bottom_(rows - 1) {}

  void Play(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<std::uint8_t>(c));
  }

  const Cell& At(int row, int column) const {  // 1-based
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  int Row() const { return y_ + 1; }
  // The cursor's column; columns + 1 while a wrap is pending.
  int Column() const { return x_ + 1; }
  int Rows() const { return rows_; }

  std::string RowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column)
      text.push_back(static_cast<char>(At(row, column).ch));
    return text;
  }

  // Whether a caller sees two cells alike: the same glyph in the same colours, but
  // for a space's foreground and boldness, which do not show.
  static bool Looks(const Cell& a, const Cell& b) {
    if (a.ch != b.ch || a.attrs.bg != b.attrs.bg || a.attrs.blink != b.attrs.blink ||
        a.attrs.reverse != b.attrs.reverse)
      return false;
    return (a.ch == ' ' && !a.attrs.reverse) ||
           (a.attrs.fg == b.attrs.fg && a.attrs.bold == b.attrs.bold);
  }

  // The first difference a caller could see from another terminal's screen and
  // cursor, or "".
  std::string DifferenceFrom(const CallerVt& other) const {
    for (int row = 1; row <= rows_; ++row) {
      for (int column = 1; column <= columns_; ++column) {
        const Cell& a = At(row, column);
        const Cell& b = other.At(row, column);
        if (Looks(a, b)) continue;
        return "cell " + std::to_string(row) + "," + std::to_string(column) + ": '" +
               Printable(a.ch) + "' " + Describe(a.attrs) + " against '" + Printable(b.ch) + "' " +
               Describe(b.attrs) + "\n  row: [" + RowText(row) + "]\n  and: [" +
               other.RowText(row) + "]";
      }
    }
    if (Row() != other.Row() || Column() != other.Column())
      return "cursor " + std::to_string(Row()) + "," + std::to_string(Column()) + " against " +
             std::to_string(other.Row()) + "," + std::to_string(other.Column());
    return "";
  }

 private:
  static std::string Printable(std::uint8_t ch) {
    return ch >= 0x20 && ch < 0x7f ? std::string(1, static_cast<char>(ch))
                                   : "\\x" + std::to_string(ch);
  }
  static std::string Describe(const Attrs& a) {
    return "(fg " + std::to_string(a.fg) + " bg " + std::to_string(a.bg) + (a.bold ? " bold" : "") +
           (a.blink ? " blink" : "") + (a.reverse ? " reverse" : "") + ")";
  }

  Cell& Mutable(int y, int x) { return cells_[static_cast<std::size_t>(y * columns_ + x)]; }

  void Byte(std::uint8_t b) {
    if (state_ == State::kEscape || state_ == State::kEscapeIntermediate) return Escape(b);
    if (state_ == State::kCsi) return CsiByte(b);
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
    if (x_ >= columns_) {
      x_ = 0;
      Index();
    }
    Mutable(y_, x_) = Cell{b, attrs_};
    ++x_;
  }

  void Escape(std::uint8_t b) {
    // ESC, intermediates, a final byte (a character set designated): nothing shown.
    if (b >= 0x20 && b <= 0x2f) {
      state_ = State::kEscapeIntermediate;
      return;
    }
    if (state_ == State::kEscapeIntermediate) {
      state_ = b == 0x1b ? State::kEscape : State::kGround;
      return;
    }
    state_ = State::kGround;
    switch (b) {
      case '[':
        state_ = State::kCsi;
        params_.clear();
        return;
      case 0x1b:
        state_ = State::kEscape;  // the first one is cancelled
        return;
      case 'D':
        Index();
        return;
      case 'E':
        x_ = 0;
        Index();
        return;
      case 'M':
        ReverseIndex();
        return;
      case '7':
        saved_y_ = y_;
        saved_x_ = x_;
        return;
      case '8':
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
    if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
      params_.push_back(static_cast<char>(b));
      return;
    }
    // Other parameter bytes and intermediates make a sequence the tests do not use.
    if (b >= 0x20 && b <= 0x3f) {
      params_.push_back('?');
      return;
    }
    state_ = State::kGround;
    if (b < 0x40 || b > 0x7e) return;
    Dispatch(static_cast<char>(b));
  }

  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    int value = -1;
    for (char c : params_) {
      if (c == ';') {
        numbers.push_back(value);
        value = -1;
      } else if (c != '?') {
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
      }
    }
    numbers.push_back(value);
    return numbers;
  }

  void Dispatch(char final_byte) {
    if (params_.find('?') != std::string::npos) return;  // modes: none the tests use
    const std::vector<int> p = Numbers();
    const int n = p[0] <= 0 ? 1 : p[0];
    switch (final_byte) {
      case 'H':
      case 'f':
        y_ = std::clamp(n, 1, rows_) - 1;
        x_ = std::clamp(p.size() > 1 && p[1] > 0 ? p[1] : 1, 1, columns_) - 1;
        return;
      case 'A':
        y_ = std::max(y_ < top_ ? 0 : top_, y_ - n);
        x_ = std::min(x_, columns_ - 1);
        return;
      case 'B':
        y_ = std::min(y_ > bottom_ ? rows_ - 1 : bottom_, y_ + n);
        x_ = std::min(x_, columns_ - 1);
        return;
      case 'C':
        x_ = std::min(columns_ - 1, x_ + n);
        return;
      case 'D':
        x_ = std::max(0, std::min(x_, columns_ - 1) - n);
        return;
      case 'J': {
        const int how = std::max(0, p[0]);
        const int from = how == 0 ? y_ * columns_ + std::min(x_, columns_ - 1) : 0;
        const int to = how == 1 ? y_ * columns_ + std::min(x_, columns_ - 1) : rows_ * columns_ - 1;
        for (int i = from; i <= to; ++i) cells_[static_cast<std::size_t>(i)] = Cell{' ', attrs_};
        return;
      }
      case 'K': {
        const int how = std::max(0, p[0]);
        const int x = std::min(x_, columns_ - 1);
        for (int i = how == 0 ? x : 0; i <= (how == 1 ? x : columns_ - 1); ++i)
          Mutable(y_, i) = Cell{' ', attrs_};
        return;
      }
      case 'm':
        for (int v : p) Graphics(v);
        return;
      case 'r': {
        const int top = p[0] <= 0 ? 1 : p[0];
        const int bottom = p.size() > 1 && p[1] > 0 ? p[1] : rows_;
        if (bottom > top && bottom <= rows_) {
          top_ = top - 1;
          bottom_ = bottom - 1;
        }
        y_ = x_ = 0;
        return;
      }
      case 's':
        saved_y_ = y_;
        saved_x_ = x_;
        return;
      case 'u':
        y_ = saved_y_;
        x_ = saved_x_;
        return;
      default:
        return;
    }
  }

  void Graphics(int v) {
    switch (v) {
      case -1:
      case 0:
        attrs_ = Attrs{};
        return;
      case 1:
        attrs_.bold = true;
        return;
      case 5:
        attrs_.blink = true;
        return;
      case 7:
        attrs_.reverse = true;
        return;
      case 22:
        attrs_.bold = false;
        return;
      case 25:
        attrs_.blink = false;
        return;
      case 27:
        attrs_.reverse = false;
        return;
      case 39:
        attrs_.fg = 9;
        return;
      case 49:
        attrs_.bg = 9;
        return;
      default:
        if (v >= 30 && v <= 37) attrs_.fg = static_cast<std::uint8_t>(v - 30);
        if (v >= 40 && v <= 47) attrs_.bg = static_cast<std::uint8_t>(v - 40);
        return;
    }
  }

  // A new row scrolled in is blank in the default colours.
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

  enum class State { kGround, kEscape, kEscapeIntermediate, kCsi };
  int rows_, columns_;
  std::vector<Cell> cells_;
  int y_ = 0, x_ = 0;
  int top_ = 0, bottom_;
  int saved_y_ = 0, saved_x_ = 0;
  Attrs attrs_;
  State state_ = State::kGround;
  std::string params_;
};

}  // namespace natter
