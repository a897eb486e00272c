// The lean stream's model of a VT-class terminal's screen of 24 rows of 80 columns:
// cells, cursor and colors, each of which may be unknown. The lean stream keeps two
// of them (the screen the exact stream asks for, and the screen the caller has been
// sent); nothing here reads or writes bytes.
#pragma once

#include <array>
#include <cstdint>

namespace natter::lean {

constexpr int kRows = 24;
constexpr int kColumns = 80;

// The colors a cell is written in. Colors are ANSI numbers, 9 for the terminal's
// default.
struct Attr {
  bool bold = false, blink = false, reverse = false;
  std::uint8_t fg = 9, bg = 9;
  friend bool operator==(const Attr&, const Attr&) = default;
};

// The SGR state; each part may be unknown (after a sequence the models do not
// follow), and only the parts in known mean anything.
struct Sgr {
  // kOther: what the models do not follow (underline and the like) is known to be
  // off, which only a reset makes so.
  static constexpr std::uint8_t kBold = 1, kBlink = 2, kReverse = 4, kFg = 8, kBg = 16, kOther = 32,
                                kAll = 63;
  Attr attr;
  std::uint8_t known = 0;  // k bits
  bool Full() const { return known == kAll; }
  // Everything reset, as SGR 0 leaves it.
  static Sgr Reset() { return Sgr{Attr{}, kAll}; }
};

struct Cell {
  enum class State : std::uint8_t {
    kUnknown,  // what the terminal shows there is not known, the same on both screens
    kStale,    // on the caller's screen only: known to differ from anything wanted
    kKnown,    // ch in attr
  };
  std::uint8_t ch = ' ';
  State state = State::kUnknown;
  Attr attr;  // only where known

  static Cell Known(std::uint8_t ch, const Attr& attr) { return Cell{ch, State::kKnown, attr}; }
  bool IsKnown() const { return state == State::kKnown; }
};

// Whether a caller sees shown as want: the same glyph in the same colors, but for a
// space's foreground and boldness, which do not show (unless reversed). Unknown
// and stale cells look alike only to their own kind.
bool Looks(const Cell& shown, const Cell& want);

enum class Where : std::uint8_t {
  kKnown,
  kPastEnd,  // the last column of row was written, and the terminal's wrap decides
             // where the next character goes
  kUnknown,
};

struct Cursor {
  Where where = Where::kUnknown;
  int row = 1, column = 1;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct Screen {
  std::array<Cell, kRows * kColumns> cells{};
  Cursor cursor;
  Sgr sgr;

  Cell& At(int row, int column) { return cells[Index(row, column)]; }
  const Cell& At(int row, int column) const { return cells[Index(row, column)]; }
  // Whether every cell of row is known or stale.
  bool RowKnown(int row) const;
  // Cells from..to of row, and then the whole screen and the cursor, become unknown.
  void Forget(int row, int from, int to);
  void ForgetAll();

 private:
  static std::size_t Index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
  }
};

// Rows of a screen (1 to kRows) that changed.
using Rows = std::array<bool, kRows + 1>;

// What the caller's terminal is known to understand. Every ANSI-BBS terminal knows
// cursor address and moves, SGR, ESC [ 2 J, ESC [ K (erasing in the current
// colors), save and restore of the cursor, and insert and delete line; only a
// VT-class one is sure to know scroll regions and reverse index.
enum class Terminal : std::uint8_t { kAnsiBbs, kVt };

}  // namespace natter::lean
