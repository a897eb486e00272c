// The emulated PC color text screen: video memory laid out as on the PC, the text
// mode (25 or 50 rows), the output window, the cursor and the current text color.
// It knows cells, windows and modes and nothing of escape bytes: the ANSI driver
// (ansi_sys.h) turns bytes into calls on it, the terminal (terminal.h) only reads it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace natter {

class PcConsole {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kMaxRows = 50;
  static constexpr std::size_t kVideoBytes = kColumns * kMaxRows * 2;  // 8000
  static constexpr int kModeRows25 = 2;                                // 80 x 25
  static constexpr int kModeRows50 = 258;                              // 80 x 50, the 8 x 8 font

  explicit PcConsole(int rows = 25);

  // Text mode. Switching mode clears the screen (spaces in 7 on 0), resets the
  // window to the whole screen, homes the cursor and gives the normal cursor shape,
  // as the BIOS does; the text attribute is kept. rows is 25 or 50 (50 or more
  // gives 50, anything else 25).
  void SetRows(int rows);
  int Rows() const { return rows_; }
  int Mode() const { return rows_ == 50 ? kModeRows50 : kModeRows25; }
  void SetMode(int mode) { SetRows(mode == kModeRows50 ? 50 : 25); }

  // Output window in screen coordinates, 1-based and inclusive; setting one puts
  // the cursor on its top-left cell. A window that does not fit the screen is
  // ignored, as Turbo's Window does.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return win_left_; }
  int WindowTop() const { return win_top_; }
  int WindowRight() const { return win_right_; }
  int WindowBottom() const { return win_bottom_; }

  // Window-relative cursor (Turbo's GotoXY/WhereX/WhereY). A go-to outside the
  // window does nothing.
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_col_ - win_left_ + 1; }
  int WhereY() const { return cursor_row_ - win_top_ + 1; }

  // Screen-absolute cursor, 1-based; the BIOS cursor that the ANSI driver shares.
  int CursorRow() const { return cursor_row_; }
  int CursorColumn() const { return cursor_col_; }
  void SetCursor(int row, int column);  // clamped to the screen

  // Current text attribute (Turbo's TextAttr): foreground in the low nibble
  // (with 128 for blink), background in bits 4 to 6.
  void SetTextColor(int color);
  void SetTextBackground(int color);
  void SetAttribute(std::uint8_t attr) { attr_ = attr; }
  std::uint8_t Attribute() const { return attr_; }

  // Turbo-style write inside the window: BEL 7 rings, BS 8 moves left without
  // erasing, LF 10 moves down (scrolling at the bottom), CR 13 goes to the left edge;
  // every other byte is drawn. Writing wraps at the window's right edge and scrolls
  // the window after its bottom-right cell.
  void Write(std::string_view text);
  void WriteChar(std::uint8_t ch);

  // Draws one glyph at the cursor with the given attribute and advances; at the
  // window's right edge it wraps, after the bottom-right cell the window scrolls.
  void PutGlyph(std::uint8_t ch, std::uint8_t attr);
  void LineFeed();        // down a row within the window, scrolling at its bottom
  void CarriageReturn();  // to the window's left edge
  void Backspace();       // one column left, not past the window's left edge
  void Bell() {
    ++bells_;
    ++bells_rung_;
  }

  void ClrScr();  // window filled with spaces in the current background, cursor home
  void ClrEol();  // cursor to the window's right edge, cursor unmoved
  // Fills a screen rectangle (1-based, inclusive) with spaces in attr.
  void FillRect(int top, int left, int bottom, int right, std::uint8_t attr);
  void ScrollWindowUp(std::uint8_t attr);
  // Scrolls a screen rectangle (1-based, inclusive) up a row; the freed bottom row
  // becomes spaces in attr.
  void ScrollRectUp(int top, int left, int bottom, int right, std::uint8_t attr);

  // Cells, 1-based screen coordinates within the current mode's rows; out-of-range
  // reads give 0 and out-of-range writes are dropped.
  std::uint8_t CharAt(int row, int column) const;
  std::uint8_t AttrAt(int row, int column) const;
  void SetCell(int row, int column, std::uint8_t ch, std::uint8_t attr);

  // Video memory exactly as the PC lays it out: row-major, character then attribute.
  const std::uint8_t* Video() const { return video_.data(); }
  // Copies a prefix of video memory out and back (6882 bytes for the chat screen,
  // 8000 for the editor's 50-line screen). n is clamped to kVideoBytes.
  void SaveVideo(std::uint8_t* dst, std::size_t n) const;
  void RestoreVideo(const std::uint8_t* src, std::size_t n);

  // The cursor shape, as the PC video service's start and end scan lines.
  void SetCursorShape(int start_line, int end_line);
  int CursorStartLine() const { return cursor_start_; }
  int CursorEndLine() const { return cursor_end_; }
  void SetCursorVisible(bool visible) {
    cursor_visible_ = visible;
    Touch();
  }
  bool CursorVisible() const { return cursor_visible_; }
  // Whether the cursor is to be drawn: visible and not switched off by the shape
  // (a start line with bit 5 set, as the video service has it).
  bool CursorShown() const;

  // Bells rung since the last TakeBells; the terminal sounds them.
  int TakeBells() {
    int n = bells_;
    bells_ = 0;
    return n;
  }
  // Every bell ever rung; the terminal sounds those it has not seen yet, so that
  // it can watch a console it may not change.
  std::uint64_t BellsRung() const { return bells_rung_; }
  // Raised by every change of the screen's contents, cursor or mode; the renderer
  // uses it to skip drawing an unchanged model.
  std::uint64_t Generation() const { return generation_; }
  // The generation at which a row's cells (1-based) last changed, so that a
  // renderer that drew the model at generation g compares only rows changed since.
  std::uint64_t RowGeneration(int row) const {
    return row_generation_[static_cast<std::size_t>(std::clamp(row, 1, kMaxRows) - 1)];
  }

 private:
  void Touch() { ++generation_; }
  void TouchRows(int first, int last) {
    ++generation_;
    for (int row = std::max(first, 1); row <= std::min(last, kMaxRows); ++row)
      row_generation_[static_cast<std::size_t>(row - 1)] = generation_;
  }

  std::array<std::uint8_t, kVideoBytes> video_{};
  std::array<std::uint64_t, kMaxRows> row_generation_{};
  int rows_ = 25;
  int win_left_ = 1, win_top_ = 1, win_right_ = kColumns, win_bottom_ = 25;
  int cursor_row_ = 1, cursor_col_ = 1;
  std::uint8_t attr_ = 7;
  int cursor_start_ = 6, cursor_end_ = 7;
  bool cursor_visible_ = true;
  int bells_ = 0;
  std::uint64_t bells_rung_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace natter
