// The lean caller stream: the door's exact stream goes in, and only what changes
// the caller's screen comes out. Two models of a VT-class terminal of at least 80
// columns and 24 rows are kept: the screen the exact stream asks for, and the screen
// the caller has been sent. Cursor moves, colors and text are gathered into the
// first and sent at the end of each piece as the difference between the two: no
// cursor move to where the cursor stands, no color already set, a cell only where
// it changes what the caller sees (a space's foreground does not show), a run of
// blanks to the end of a row erased, a box's rows moved when that is cheaper. It
// sends only what every ANSI-BBS terminal knows (lean_screen.h's Terminal), and a
// scroll region only to a caller known to be VT-class.
//
// What the models cannot be sure of (a write in the last column followed by more
// text, a line feed that may scroll, a sequence they do not follow) is passed on
// as it came, after the caller's screen has been
// brought up to date, and whatever it may have touched is then unknown on both
// until the exact stream writes it again. A mode change (scroll region, wrap mode,
// character set) ends the leanness for good: from then on every byte is passed on.
//
// The pieces: the parser turns bytes into commands (lean_parser.h), the model is
// the two screens (lean_screen.h), the difference between them is rendered as bytes
// (lean_diff.h). This class applies each command to the wanted screen, or passes it
// on, and renders at the end of each piece.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/line/lean_parser.h"
#include "door/line/lean_screen.h"

namespace natter {

// NATTER_CALLER_OUTPUT: exact (the default) or lean; lean to a caller whose
// terminal is known to be VT-class (NATTER_CALLER_TERMINAL=vt) may use a scroll
// region.
enum class CallerOutput { kExact, kLean, kLeanVt };

// "exact" or "lean", any case; false for anything else.
bool ParseCallerOutput(std::string_view text, CallerOutput* output);
// NATTER_CALLER_TERMINAL: "ansi" (the default) or "vt", any case; false for
// anything else.
bool ParseCallerTerminal(std::string_view text, lean::Terminal* terminal);

class LeanStream {
 public:
  static constexpr int kRows = lean::kRows;
  static constexpr int kColumns = lean::kColumns;

  explicit LeanStream(lean::Terminal terminal = lean::Terminal::kAnsiBbs);

  // Appends to out what the caller is sent for one piece of the exact stream. At
  // the end of every piece the caller's screen is as the exact stream left it; a
  // sequence cut at the end is held for the next piece.
  void Take(std::string_view exact, std::string* out);
  // What was sent did not reach the caller (or is shown in another character set
  // from now on): nothing on the caller's screen is known any more.
  void Forget();

 private:
  using Cursor = lean::Cursor;
  using Where = lean::Where;

  void Act(const lean::Command& command);
  void Control(std::uint8_t byte);
  void Escape(std::string_view seq);
  void Csi(const lean::Command& command);
  void Text(std::uint8_t ch);
  bool Relative(char final_byte, int count);
  void Graphics(std::string_view seq, const CsiParams& params);
  void EraseLine(std::string_view seq, int how);
  void EraseScreen(std::string_view seq);
  void MarkDirty(int row);

  // Brings the caller's screen, cursor and color up to the wanted ones, passes raw
  // on, and forgets on both screens what raw may have touched: nothing, where the
  // cursor is, every cell and the cursor, those and the colors too, or (a mode)
  // the leanness itself.
  enum class Touches { kNothing, kCursor, kScreen, kEverything, kModes };
  void PassOn(std::string_view raw, Touches touches);
  void Unknown(int row, int from, int to);
  void UnknownEverywhere();
  // The caller's screen brought up to the wanted one.
  void Render();
  void Emit(std::string_view bytes) { out_->append(bytes); }

  lean::Terminal terminal_;
  lean::Parser parser_;
  lean::Screen want_;     // what the exact stream has asked for
  lean::Screen shown_;    // what the caller has been sent
  lean::Rows dirty_{};    // rows of want_ written since the last render
  bool passing_ = false;  // a mode the models do not follow was set: every byte passes
  std::string* out_ = nullptr;
};

}  // namespace natter
