// The pure half of drawing the emulated console on a real terminal: which part of
// the model a terminal of a given size shows, which cells changed since the last
// drawing, how a PC attribute maps onto the terminal's colors, and the bytes that
// turn the old picture into the new one. The terminal (terminal.cpp) looks the
// terminal's sequences up once and writes those bytes in one piece.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pc/pc_console.h"

namespace natter {

// The part of the model shown: model row top and column left at the terminal's
// top-left corner, rows x columns cells. On a terminal shorter than the model,
// pinned is the model's last row, kept on the terminal's last line so the prompt
// there stays in view; the rows above show model rows top.. top + rows - 2.
struct Viewport {
  int top = 1, left = 1;
  int rows = 0, columns = 0;
  int pinned = 0;  // 0: the rows shown are one piece
  // The terminal row (0-based) of the note that says the terminal is smaller
  // than the model; -1 when it is not (ViewFor).
  int note = -1;
  bool operator==(const Viewport&) const = default;
};

// A cell of the model by its 1-based row and column.
struct CellPoint {
  int row = 0, column = 0;
  bool operator==(const CellPoint&) const = default;
};

// The viewport for a terminal of term_rows x term_columns: the whole model when it
// fits, otherwise the part around the cursor (with the last row pinned when the
// terminal is short). It stays where it was while the cursor is still inside it,
// so the picture does not jump with every key.
Viewport FollowCursor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                      int cursor_row, int cursor_column);
// The viewport a terminal shows, following the point given (the cursor, or the
// cell the program keeps in view). A terminal smaller than the model says so on a
// row of its own, so that nothing is cut off in silence: the row below the model
// when the terminal is only too narrow, else its last row, which the view leaves
// free; a terminal of one row shows the model alone.
Viewport ViewFor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                 CellPoint follow);
// The note's words for a model of model_rows, cut to columns.
std::string SmallTerminalNote(int model_rows, int columns);

// The model row on terminal row y (0-based), and the terminal row (0-based) of a
// model row, -1 when it is not shown.
int ModelRow(const Viewport& view, int y);
int TerminalRow(const Viewport& view, int model_row);

// How a terminal shows PC colors.
enum class ColorDepth : std::uint8_t {
  kNone,     // no color: bold for bright text, reverse for a background
  kEight,    // 8 colors: bold for bright text, blink for the blink bit
  kSixteen,  // 16 colors: the blink bit gives a bright background
};

// What the terminal shows now: the model's cells as last drawn, through a
// viewport, and the state of the terminal the bytes sent so far left behind.
struct Frame {
  std::array<std::uint8_t, PcConsole::kVideoBytes> video{};
  int rows = 0;
  Viewport view;
  bool valid = false;                // false: nothing trustworthy on the terminal, draw it all
  int cursor_y = -1, cursor_x = -1;  // -1: unknown
  int cursor_mode = -1;              // 0 hidden, 1 normal, 2 block; -1 unknown
  int style = -1;                    // attribute byte in effect; -1 unknown
  int line_set = -1;                 // the line-drawing set: 1 selected, 0 not, -1 unknown
  int note = -1;                     // the terminal row the note shows on; -1 none
  // The model and its generation video was last taken at: rows the model has not
  // changed since are not compared again.
  const PcConsole* source = nullptr;
  std::uint64_t generation = 0;
};

// One cell to draw, in 0-based terminal coordinates: inside the model, so a byte
// each (a full redraw of the editor's 50 lines lists 4000 of them).
struct CellUpdate {
  std::uint8_t y, x;
  std::uint8_t ch, attr;
};
static_assert(PcConsole::kMaxRows <= 256 && PcConsole::kColumns <= 256);

// The cells that turn what frame shows into what console shows through view, in
// row order; frame becomes the new picture. Returns true when the terminal must be
// erased first (the frame was not valid).
bool PlanRender(Frame& frame, const PcConsole& console, const Viewport& view,
                std::vector<CellUpdate>& updates);

struct CellStyle {
  int fg = 7, bg = 0;  // terminal (ANSI order) color numbers
  bool bold = false, blink = false, reverse = false;
  bool operator==(const CellStyle&) const = default;
};

// PC color number (blue 1, red 4) to the terminal's (red 1, blue 4).
int AnsiColor(int pc_color);
CellStyle StyleFor(std::uint8_t attr, ColorDepth depth);

// The sequences of one terminal, looked up once. A missing capability is empty.
struct TerminalCodes {
  ColorDepth depth = ColorDepth::kNone;
  std::string clear;  // erase the screen
  std::string sgr0, bold, blink, reverse;
  std::array<std::string, 16> foreground, background;  // ANSI color order
  std::string line_set_on, line_set_off;
  std::string cursor_hidden, cursor_normal, cursor_block;
  // Cursor addressing: the common ESC [ row ; column H is written directly;
  // any other form goes through address (0-based row and column).
  bool ansi_address = true;
  std::function<std::string(int y, int x)> address;
  // Made from the pieces above by JoinStyles: each attribute set from any state
  // (a reset first), and a foreground and background set together (index
  // foreground x 16 + background), each as one sequence where the terminal allows.
  std::array<std::string, 256> styles;
  std::array<std::string, 256> color_pairs;
  // What each code page 437 byte is sent as, and whether it needs the
  // line-drawing set.
  struct Glyph {
    char bytes[4];
    std::uint8_t length;
    bool line_set;
  };
  std::array<Glyph, 256> glyphs{};
};

// The sequences of a terminal that speaks xterm's language, in 8 or 16 colors
// or none, joined, and the glyphs for a UTF-8 terminal.
TerminalCodes XtermCodes(ColorDepth depth);
void JoinStyles(TerminalCodes& codes);
// Fills codes.glyphs: UTF-8, else the line-drawing set for box glyphs where the
// terminal maps them (acsc: pairs of line-drawing letter and the terminal's
// byte), else a near ASCII character.
void SetGlyphs(TerminalCodes& codes, bool utf8, const std::string& acsc);

// Appends to out the bytes that turn what frame shows into what console shows
// through view: the changed cells, the view's note where the terminal does not
// show it yet, then the cursor placed and shown as the console has it. Nothing
// is appended when nothing changed.
void EncodeRender(Frame& frame, const PcConsole& console, const Viewport& view,
                  const TerminalCodes& codes, std::vector<CellUpdate>& scratch, std::string& out);

}  // namespace natter
