// The viewport, the frame difference and the colour mapping of the terminal.
#include "platform/terminal_render.h"

#include <algorithm>

namespace natter {

namespace {

// One axis of the viewport: where it starts for a model of size cells shown on a
// terminal of shown cells with the cursor at cursor.
int FollowAxis(int previous_start, int size, int shown, int cursor) {
  if (shown >= size) return 1;
  // The early return leaves at least one hidden cell, so last_start is 2 or more and the clamp
  // below has a valid range.
  int last_start = size - shown + 1;
  if (previous_start >= 1 && previous_start <= last_start && cursor >= previous_start &&
      cursor < previous_start + shown) {
    return previous_start;
  }
  // Puts the cursor near the middle, held to the model's ends: size 50, shown 25 and cursor 30
  // give 18, while cursor 40 gives 28, cut to 26.
  return std::clamp(cursor - shown / 2, 1, last_start);
}

}  // namespace

Viewport FollowCursor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                      int cursor_row, int cursor_column) {
  Viewport v;
  v.rows = std::clamp(term_rows, 0, model_rows);
  v.columns = std::clamp(term_columns, 0, static_cast<int>(PcConsole::kColumns));
  if (v.rows == 0 || v.columns == 0) return v;
  v.top = FollowAxis(previous.top, model_rows, v.rows, cursor_row);
  v.left = FollowAxis(previous.left, PcConsole::kColumns, v.columns, cursor_column);
  return v;
}

bool PlanRender(Frame& frame, const PcConsole& console, const Viewport& view,
                std::vector<CellUpdate>& updates) {
  // A moved viewport puts other model cells at each terminal position, so comparing by model
  // offset is not enough and every visible cell is sent.
  bool full = !frame.valid || frame.rows != console.Rows() || !(frame.view == view);
  const std::uint8_t* video = console.Video();
  for (int y = 0; y < view.rows; ++y) {
    std::size_t row_at = static_cast<std::size_t>(view.top - 1 + y) * PcConsole::kColumns * 2;
    for (int x = 0; x < view.columns; ++x) {
      std::size_t at = row_at + static_cast<std::size_t>(view.left - 1 + x) * 2;
      if (full || frame.video[at] != video[at] || frame.video[at + 1] != video[at + 1]) {
        // Updates are appended; the vector is not emptied here.
        updates.push_back({y, x, video[at], video[at + 1]});
      }
    }
  }
  // Cells outside the view are copied too, though not drawn; that holds because showing them needs
  // another view, which forces a full pass.
  std::copy(video, video + PcConsole::kVideoBytes, frame.video.begin());
  // Must be worked out before frame.rows and frame.valid are overwritten below.
  bool erase = !frame.valid || frame.rows != console.Rows();
  frame.rows = console.Rows();
  frame.view = view;
  frame.valid = true;
  return erase;
}

int AnsiColour(int pc_colour) {
  int c = pc_colour & 7;
  // Swaps bits 0 and 2 and keeps the bright bit: 1 becomes 4, 12 becomes 9.
  return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (pc_colour & 8);
}

CellStyle StyleFor(std::uint8_t attr, ColourDepth depth) {
  CellStyle s;
  int fg = attr & 15;
  int bg = (attr >> 4) & 7;
  bool blink = (attr & 0x80) != 0;
  switch (depth) {
    case ColourDepth::kSixteen:
      s.fg = AnsiColour(fg);
      // Attribute 0x9E gives foreground 11 and background 4 | 8 = 12.
      s.bg = AnsiColour(bg) | (blink ? 8 : 0);
      break;
    case ColourDepth::kEight:
      s.fg = AnsiColour(fg & 7);
      s.bg = AnsiColour(bg);
      s.bold = (fg & 8) != 0;
      s.blink = blink;
      break;
    case ColourDepth::kNone:
      s.bold = (fg & 8) != 0;
      s.blink = blink;
      s.reverse = bg != 0;
      break;
  }
  return s;
}

int PairFor(const CellStyle& style, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::kNone:
      return 0;
    case ColourDepth::kSixteen:
      // Runs from 1 to 256; light grey on black is 8.
      return 1 + style.bg * 16 + style.fg;
    case ColourDepth::kEight: {
      int pair = style.bg * 8 + style.fg;
      if (pair == 7) return 0;
      if (pair == 0) return 7;
      return pair;
    }
  }
  return 0;
}

}  // namespace natter
