// The lean caller stream: the door's exact stream goes in, and only what changes
// the caller's screen comes out. Two models of a VT-class terminal of at least 80
// columns and 24 rows are kept: the screen the exact stream asks for, and the screen
// the caller has been sent. Cursor moves, colours and text are gathered into the
// first and sent at the end of each piece as the difference between the two: no
// cursor move to where the cursor stands, no colour already set, a cell only where
// it changes what the caller sees (a space's foreground does not show), a box's
// rows moved with a scroll region when that is cheaper. It relies on what every
// VT-class terminal does: scroll regions and erasing in the current colours.
//
// What the models cannot be sure of (a write in the last column followed by more
// text, a line feed that may scroll, an erase of the whole screen, a sequence they
// do not follow) is passed on as it came, after the caller's screen has been
// brought up to date, and whatever it may have touched is then unknown on both
// until the exact stream writes it again. A mode change (scroll region, wrap mode,
// character set) ends the leanness for good: from then on every byte is passed on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

// NATTER_CALLER_OUTPUT: exact (the default) or lean.
enum class CallerOutput { kExact, kLean };

// "exact" or "lean", any case; false for anything else.
bool ParseCallerOutput(std::string_view text, CallerOutput* output);

class LeanStream {
 public:
  static constexpr int kRows = 24;
  static constexpr int kColumns = 80;

  LeanStream();

  // Appends to out what the caller is sent for one piece of the exact stream. At
  // the end of every piece the caller's screen is as the exact stream left it; a
  // sequence cut at the end is held for the next piece.
  void Take(std::string_view exact, std::string* out);
  // What was sent did not reach the caller (or is shown in another character set
  // from now on): nothing on the caller's screen is known any more.
  void Forget();

 private:
  // A cell's attribute packs the SGR state it was written with; the two values at
  // the top are no attribute at all.
  using Attr = std::uint16_t;
  static constexpr Attr kUnknown = 0xFFFF;  // content unknown, the same on both screens
  static constexpr Attr kStale = 0xFFFE;    // on the caller's screen only: must be written

  struct Cell {
    std::uint8_t ch = ' ';
    Attr attr = kUnknown;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  // The SGR state; each part may be unknown (after a sequence the models do not
  // follow). Colours are ANSI numbers, 9 for the terminal's default.
  struct Sgr {
    bool bold = false, blink = false, reverse = false;
    std::uint8_t fg = 9, bg = 9;
    std::uint8_t known = 0;  // kPart bits
    bool Full() const { return known == kAllParts; }
    Attr Pack() const;
  };
  static constexpr std::uint8_t kBold = 1, kBlink = 2, kReverse = 4, kFg = 8, kBg = 16, kOther = 32,
                                kAllParts = 63;
  static Sgr Unpack(Attr attr);
  static bool Looks(const Cell& shown, const Cell& want);

  enum class Where { kKnown, kPastEnd, kUnknown };
  // kPastEnd: the last column of row was written, and the terminal's wrap decides
  // where the next character goes.
  struct Cursor {
    Where where = Where::kUnknown;
    int row = 1, column = 1;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };

  struct Screen {
    std::array<Cell, kRows * kColumns> cells{};
    Cursor cursor;
    Sgr sgr;
    Cell& At(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
    const Cell& At(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
  };

  void Byte(std::uint8_t byte);
  void Sequence(std::string_view seq);
  void Csi(std::string_view seq);
  void Text(std::uint8_t ch);
  bool Relative(char final_byte, int count);
  void Graphics(std::string_view seq, const std::vector<int>& params);
  void EraseLine(std::string_view seq, int how);
  void MarkDirty(int row);

  // Brings the caller's screen, cursor and colour up to the wanted ones, passes raw
  // on, and forgets on both screens what raw may have touched: nothing, where the
  // cursor is, every cell and the cursor, those and the colours too, or (a mode)
  // the leanness itself.
  enum class Touches { kNothing, kCursor, kScreen, kEverything, kModes };
  void PassOn(std::string_view raw, Touches touches);
  void Unknown(int row, int from, int to);
  void UnknownEverywhere();

  // The caller's screen brought up to the wanted one.
  void Render();
  int Changed(int row, int from) const;
  int DrawCost(int want_row, int shown_row) const;
  int BlankFrom(int row) const;
  bool Known(const Screen& s, int row) const;
  bool ScrollIfCheaper(std::array<bool, kRows + 1>& moved);
  void DrawRow(int row);
  void Put(int row, int column, const Cell& want);
  void SendCursor();
  void GoTo(int row, int column);
  void SetAttr(Attr attr);
  void SendWantedSgr();
  void Emit(std::string_view bytes) { out_->append(bytes); }

  Screen want_;   // what the exact stream has asked for
  Screen shown_;  // what the caller has been sent
  std::array<bool, kRows + 1> dirty_{};
  bool any_dirty_ = false;
  std::string held_;                // an escape sequence begun in an earlier piece
  bool after_lone_escape_ = false;  // the next sequence follows a cut one: passed as it came
  bool passing_ = false;            // a mode the models do not follow was set: every byte passes
  std::string* out_ = nullptr;
};

}  // namespace natter
