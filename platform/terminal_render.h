// The pure half of drawing the emulated console on a real terminal: which part of
// the model a terminal of a given size shows, which cells changed since the last
// drawing, and how a PC attribute maps onto the terminal's colours. The terminal
// (terminal.cpp) hands the result to ncurses, which only sends what changed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc_console.h"

namespace natter {

// The part of the model shown: model row top and column left at the terminal's
// top-left corner, rows x columns cells.
struct Viewport {
  int top = 1, left = 1;
  int rows = 0, columns = 0;
  bool operator==(const Viewport&) const = default;
};

// The viewport for a terminal of term_rows x term_columns: the whole model when it
// fits, otherwise the part around the cursor. It stays where it was while the
// cursor is still inside it, so the picture does not jump with every key.
Viewport FollowCursor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                      int cursor_row, int cursor_column);

// What the terminal shows now: the model's cells as last drawn, through a viewport.
struct Frame {
  std::array<std::uint8_t, PcConsole::kVideoBytes> video{};
  int rows = 0;
  Viewport view;
  bool valid = false;  // false: nothing trustworthy on the terminal, draw it all
};

// One cell to draw, in 0-based terminal coordinates.
struct CellUpdate {
  int y, x;
  std::uint8_t ch, attr;
};

// The cells that turn what frame shows into what console shows through view, in
// row order; frame becomes the new picture. Returns true when the terminal must be
// erased first (the frame was not valid).
bool PlanRender(Frame& frame, const PcConsole& console, const Viewport& view,
                std::vector<CellUpdate>& updates);

// How a terminal shows PC colours.
enum class ColourDepth : std::uint8_t {
  kNone,     // no colour: bold for bright text, reverse for a background
  kEight,    // 8 colours: bold for bright text, blink for the blink bit
  kSixteen,  // 16 colours: the blink bit gives a bright background
};

struct CellStyle {
  int fg = 7, bg = 0;  // terminal (ANSI order) colour numbers
  bool bold = false, blink = false, reverse = false;
  bool operator==(const CellStyle&) const = default;
};

// PC colour number (blue 1, red 4) to the terminal's (red 1, blue 4).
int AnsiColour(int pc_colour);
CellStyle StyleFor(std::uint8_t attr, ColourDepth depth);
// The colour pair for a style. With 16 colours every style has a pair of its own,
// 1 + background x 16 + foreground, so pair 0 stays the terminal's default, which
// curses returns to after every update for a few bytes only. With 8 colours there
// are only 64 pairs: background x 8 + foreground, with the pair of light grey on
// black and pair 0 swapped, pair 0 being made light grey on black.
int PairFor(const CellStyle& style, ColourDepth depth);

}  // namespace natter
