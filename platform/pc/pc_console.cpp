// The emulated PC text screen: the video memory, the mode, the output window and
// the window-relative operations of a Turbo-style console over it.
#include "platform/pc/pc_console.h"

#include <algorithm>
#include <cstring>

namespace natter {

namespace {

constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kDefaultAttr = 7;

// Gives the index of a cell's character byte; its attribute is the byte after it. Row 2, column 3
// gives (80 + 2) * 2 = 164. Nothing is checked here, so callers must pass 1-based coordinates
// already known to be on the screen.
std::size_t Offset(int row, int column) {
  return (static_cast<std::size_t>(row - 1) * PcConsole::kColumns +
          static_cast<std::size_t>(column - 1)) *
         2;
}

}  // namespace

PcConsole::PcConsole(int rows) { SetRows(rows); }

void PcConsole::SetRows(int rows) {
  rows_ = rows >= 50 ? 50 : 25;
  // The BIOS clears the whole page, not only the rows the new mode shows.
  for (std::size_t i = 0; i < kVideoBytes; i += 2) {
    video_[i] = kBlank;
    video_[i + 1] = kDefaultAttr;
  }
  win_left_ = 1;
  win_top_ = 1;
  win_right_ = kColumns;
  win_bottom_ = rows_;
  cursor_row_ = 1;
  cursor_col_ = 1;
  cursor_start_ = 6;
  cursor_end_ = 7;
  // All 50 rows are marked, not just rows_, because the clear above covered the whole page. This
  // also raises the generation for the new window and cursor.
  TouchRows(1, kMaxRows);
}

void PcConsole::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > rows_ || left > right || top > bottom) {
    return;
  }
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  cursor_row_ = top;
  cursor_col_ = left;
  Touch();
}

void PcConsole::GotoXY(int x, int y) {
  // The limits are the window's size, not its screen position: with columns 11 to 70, x may be 1
  // to 60, and x = 1 lands on column 11.
  if (x < 1 || y < 1 || x > win_right_ - win_left_ + 1 || y > win_bottom_ - win_top_ + 1) {
    return;
  }
  cursor_col_ = win_left_ + x - 1;
  cursor_row_ = win_top_ + y - 1;
  Touch();
}

// Clamps to the screen and not to the window, so the cursor can end up outside the window; the
// window operations below have to cope with that.
void PcConsole::SetCursor(int row, int column) {
  cursor_row_ = std::clamp(row, 1, rows_);
  cursor_col_ = std::clamp(column, 1, kColumns);
  Touch();
}

void PcConsole::SetTextColor(int color) {
  // Keeps background bits 4 to 6 and takes the low nibble and blink bit from color: 0x1F with
  // color 12 becomes 0x1C.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x8F));
}

void PcConsole::SetTextBackground(int color) {
  // Keeps the foreground and blink bit; only the low three bits of color count, so 0x07 with color
  // 9 becomes 0x17.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((color & 7) << 4));
}

void PcConsole::Write(std::string_view text) {
  for (char c : text) WriteChar(static_cast<std::uint8_t>(c));
}

void PcConsole::WriteChar(std::uint8_t ch) {
  switch (ch) {
    case 7:
      Bell();
      break;
    case 8:
      Backspace();
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      CarriageReturn();
      break;
    default:
      PutGlyph(ch, attr_);
      break;
  }
}

void PcConsole::PutGlyph(std::uint8_t ch, std::uint8_t attr) {
  SetCell(cursor_row_, cursor_col_, ch, attr);
  // The wrap comes right after the last column is drawn, not before the next glyph. A full-width
  // row followed by CR LF therefore leaves an empty row, and filling the bottom-right cell scrolls
  // at once.
  if (++cursor_col_ > win_right_) {
    cursor_col_ = win_left_;
    LineFeed();
  }
  Touch();
}

void PcConsole::LineFeed() {
  // The test is >= because SetCursor may have left the cursor below the window; it is then pulled
  // back to the bottom row. The freed row takes attr_, even when PutGlyph drew with another
  // attribute.
  if (cursor_row_ >= win_bottom_) {
    cursor_row_ = win_bottom_;
    ScrollWindowUp(attr_);
  } else {
    ++cursor_row_;
  }
  Touch();
}

void PcConsole::CarriageReturn() {
  cursor_col_ = win_left_;
  Touch();
}

void PcConsole::Backspace() {
  if (cursor_col_ > win_left_) --cursor_col_;
  Touch();
}

void PcConsole::ClrScr() {
  FillRect(win_top_, win_left_, win_bottom_, win_right_, attr_);
  cursor_row_ = win_top_;
  cursor_col_ = win_left_;
  Touch();
}

// With the cursor right of the window, left exceeds right and no cell is filled.
void PcConsole::ClrEol() { FillRect(cursor_row_, cursor_col_, cursor_row_, win_right_, attr_); }

void PcConsole::FillRect(int top, int left, int bottom, int right, std::uint8_t attr) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, rows_);
  right = std::min(right, kColumns);
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      std::size_t at = Offset(row, column);
      video_[at] = kBlank;
      video_[at + 1] = attr;
    }
  }
  TouchRows(top, bottom);
}

void PcConsole::ScrollRectUp(int top, int left, int bottom, int right, std::uint8_t attr) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, rows_);
  right = std::min(right, kColumns);
  if (top > bottom || left > right) return;
  std::size_t width = static_cast<std::size_t>(right - left + 1) * 2;
  // Rows go from top to bottom so that each is copied up before the next pass overwrites it. A
  // one-row rectangle skips the loop and is only blanked.
  for (int row = top; row < bottom; ++row) {
    std::memmove(&video_[Offset(row, left)], &video_[Offset(row + 1, left)], width);
  }
  TouchRows(top, bottom);
  FillRect(bottom, left, bottom, right, attr);
}

void PcConsole::ScrollWindowUp(std::uint8_t attr) {
  ScrollRectUp(win_top_, win_left_, win_bottom_, win_right_, attr);
}

std::uint8_t PcConsole::CharAt(int row, int column) const {
  // The limit is the current mode's rows, so in 25-row mode row 30 reads as 0 although video
  // memory has bytes for it.
  if (row < 1 || row > rows_ || column < 1 || column > kColumns) return 0;
  return video_[Offset(row, column)];
}

std::uint8_t PcConsole::AttrAt(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > kColumns) return 0;
  return video_[Offset(row, column) + 1];
}

void PcConsole::SetCell(int row, int column, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > rows_ || column < 1 || column > kColumns) return;
  std::size_t at = Offset(row, column);
  video_[at] = ch;
  video_[at + 1] = attr;
  // The row counts as changed even when the cell already held these values.
  TouchRows(row, row);
}

void PcConsole::SaveVideo(std::uint8_t* dst, std::size_t n) const {
  std::memcpy(dst, video_.data(), std::min(n, kVideoBytes));
}

// Only cell bytes come back: mode, window, cursor and text attribute stay as they are, so a caller
// that needs them must restore them separately. Bytes past n keep their contents, yet every row is
// marked changed.
void PcConsole::RestoreVideo(const std::uint8_t* src, std::size_t n) {
  std::memcpy(video_.data(), src, std::min(n, kVideoBytes));
  TouchRows(1, kMaxRows);
}

void PcConsole::SetCursorShape(int start_line, int end_line) {
  cursor_start_ = start_line;
  cursor_end_ = end_line;
  Touch();
}

bool PcConsole::CursorShown() const {
  // Bit 5 of the start line is the video service's "no cursor" flag.
  return cursor_visible_ && (cursor_start_ & 0x20) == 0;
}

}  // namespace natter
