// The pure drawing step: viewport, frame difference (checked by applying the
// updates to a copy of the old picture), colour mapping and the glyph tables.
#include "platform/terminal_render.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <vector>

#include "platform/ansi_sys.h"
#include "platform/terminal_glyphs.h"

namespace natter {
namespace {

// What a terminal of rows x columns shows: the cells last drawn on it.
struct Picture {
  // Cells are stored row by row with zero-based y and x, at index y * columns + x, and each starts
  // as character 0 with attribute 0.
  Picture(int r, int c) : rows(r), columns(c), cells(static_cast<std::size_t>(r * c)) {}
  struct Cell {
    std::uint8_t ch = 0, attr = 0;
  };
  int rows, columns;
  std::vector<Cell> cells;
  // The erase comes first because the updates are drawn onto the cleared screen. A cell that no
  // update names keeps its old contents, so a change left out of the list shows up later in
  // ExpectShows. A failed ASSERT here leaves only Apply, not the calling test.
  void Apply(bool erase, const std::vector<CellUpdate>& updates) {
    if (erase) cells.assign(cells.size(), Cell{});
    for (const CellUpdate& u : updates) {
      ASSERT_GE(u.y, 0);
      ASSERT_LT(u.y, rows);
      ASSERT_GE(u.x, 0);
      ASSERT_LT(u.x, columns);
      cells[static_cast<std::size_t>(u.y * columns + u.x)] = {u.ch, u.attr};
    }
  }
  // The picture matches the model through the viewport.
  void ExpectShows(const PcConsole& c, const Viewport& v) const {
    // The model counts rows and columns from 1 and the picture from 0, so top and left are added
    // to y and x without a correction. The picture must be at least as large as the viewport.
    for (int y = 0; y < v.rows; ++y) {
      for (int x = 0; x < v.columns; ++x) {
        const Cell& cell = cells[static_cast<std::size_t>(y * columns + x)];
        ASSERT_EQ(cell.ch, c.CharAt(v.top + y, v.left + x)) << y << "," << x;
        ASSERT_EQ(cell.attr, c.AttrAt(v.top + y, v.left + x)) << y << "," << x;
      }
    }
  }
};

TEST(FollowCursor, WholeModelWhenItFits) {
  // The arguments after the old viewport are model rows, terminal rows and columns, then cursor
  // row and column.
  Viewport v = FollowCursor({}, 25, 40, 132, 25, 80);
  EXPECT_EQ(v, (Viewport{1, 1, 25, 80}));
  v = FollowCursor(v, 50, 50, 80, 50, 1);
  EXPECT_EQ(v, (Viewport{1, 1, 50, 80}));
}

TEST(FollowCursor, SmallTerminalShowsThePartAroundTheCursor) {
  // With 60 of 80 columns visible, the rightmost possible left edge is 80 - 60 + 1 = 21. For the
  // rows, any top from 17 to 40 keeps row 40 in view.
  Viewport v = FollowCursor({}, 50, 24, 60, 40, 75);
  EXPECT_EQ(v.rows, 24);
  EXPECT_EQ(v.columns, 60);
  EXPECT_LE(v.top, 40);
  EXPECT_GE(v.top + v.rows - 1, 40);
  EXPECT_EQ(v.left, 21);  // clamped to the right edge
  // It stays put while the cursor moves inside it.
  Viewport same = FollowCursor(v, 50, 24, 60, v.top + 1, 30);
  EXPECT_EQ(same, v);
  // And moves when the cursor leaves it.
  Viewport moved = FollowCursor(v, 50, 24, 60, 1, 1);
  EXPECT_EQ(moved.top, 1);
  EXPECT_EQ(moved.left, 1);
  // A terminal of no size shows nothing.
  EXPECT_EQ(FollowCursor({}, 25, 0, 80, 1, 1).rows, 0);
}

TEST(PlanRender, FirstDrawingErasesAndDrawsEveryCell) {
  PcConsole c;
  Frame f;
  std::vector<CellUpdate> u;
  Viewport v = FollowCursor({}, 25, 25, 80, 1, 1);
  EXPECT_TRUE(PlanRender(f, c, v, u));
  EXPECT_EQ(u.size(), 25u * 80u);
}

TEST(PlanRender, OnlyChangedCellsAreDrawn) {
  PcConsole c;
  AnsiSys a(c);
  Frame f;
  std::vector<CellUpdate> u;
  Viewport v = FollowCursor({}, 25, 25, 80, 1, 1);
  Picture p(25, 80);
  // Both calls share u by reference, and PlanRender finishes before the body of Apply starts, so
  // Apply sees the filled list.
  p.Apply(PlanRender(f, c, v, u), u);

  u.clear();
  // Nothing is left to draw because the call before recorded the picture in f.
  EXPECT_FALSE(PlanRender(f, c, v, u));
  EXPECT_TRUE(u.empty());

  // Row 10, column 20 becomes y 9, x 19 in the update. Bold (8) plus ANSI yellow, which is PC
  // colour 6, gives attribute 0x0E.
  a.Write("\x1b[10;20H\x1b[1;33mX");
  u.clear();
  EXPECT_FALSE(PlanRender(f, c, v, u));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].y, 9);
  EXPECT_EQ(u[0].x, 19);
  EXPECT_EQ(u[0].ch, 'X');
  EXPECT_EQ(u[0].attr, 0x0E);

  c.SetCell(3, 3, 'X', 0x0E);  // only the colour of this one changes later
  // Sixteen characters starting at column 70 run five past column 80, so the wrap is covered too.
  // The yellow X was never applied to p, but clearing the screen changes its cell again, so this
  // difference must bring the copy up to date.
  a.Write("\x1b[2J\x1b[44mhello\r\n\x1b[5;70Hworld wraps here");
  c.SetCell(3, 3, 'X', 0x1E);
  u.clear();
  p.Apply(PlanRender(f, c, v, u), u);
  p.ExpectShows(c, v);
}

TEST(PlanRender, ModeSwitchAndViewportMovesRedraw) {
  PcConsole c;
  Frame f;
  std::vector<CellUpdate> u;
  // The terminal has 30 rows but the model only 25, so the first frame is shorter than the
  // picture.
  Viewport v = FollowCursor({}, 25, 30, 80, 1, 1);
  Picture p(30, 80);
  p.Apply(PlanRender(f, c, v, u), u);

  c.SetRows(50);
  c.SetCell(30, 80, 'Z', 0x4F);
  c.SetCursor(30, 80);
  v = FollowCursor(v, 50, 30, 80, 30, 80);
  u.clear();
  EXPECT_TRUE(PlanRender(f, c, v, u));  // rows changed: the terminal is erased
  p.Apply(true, u);
  p.ExpectShows(c, v);

  // Thirty rows can include row 50 only if the top is at least 21, which forces the viewport to
  // move.
  c.SetCursor(50, 1);
  Viewport moved = FollowCursor(v, 50, 30, 80, 50, 1);
  ASSERT_NE(moved.top, v.top);
  u.clear();
  // A move at unchanged size needs no erase, since all 2400 cells are sent and overwrite what was
  // there.
  EXPECT_FALSE(PlanRender(f, c, moved, u));
  EXPECT_EQ(u.size(), 30u * 80u);
  p.Apply(false, u);
  p.ExpectShows(c, moved);
}

TEST(Colours, PcOrderBecomesAnsiOrder) {
  // PC colours keep blue in bit 0 and red in bit 2, ANSI the other way round. Swapping those bits
  // turns 1 into 4 and 3 into 6, while green (2) and brightness (8) stay put.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiColour(pc), expected[pc]) << pc;
}

// With sixteen colours the blink bit becomes a bright background: blue maps to 4, plus 8 is 12,
// and yellow 14 maps to 11.
TEST(Colours, StylesForEachDepth) {
  // 0x9E: yellow (14) on blue (1), blink bit set.
  EXPECT_EQ(StyleFor(0x9E, ColourDepth::kSixteen), (CellStyle{11, 12, false, false, false}));
  // Eight colours cannot hold the brightness, so 11 drops to 3 and 12 to 4, and the two high bits
  // move into flags.
  EXPECT_EQ(StyleFor(0x9E, ColourDepth::kEight), (CellStyle{3, 4, true, true, false}));
  // Without colour the style falls back to 7 on 0, and the last flag is what still marks the
  // coloured background.
  EXPECT_EQ(StyleFor(0x9E, ColourDepth::kNone), (CellStyle{7, 0, true, true, true}));
  EXPECT_EQ(StyleFor(0x07, ColourDepth::kNone), (CellStyle{7, 0, false, false, false}));
}

TEST(Colours, PairsAreDistinct) {
  for (ColourDepth d : {ColourDepth::kEight, ColourDepth::kSixteen}) {
    int n = d == ColourDepth::kSixteen ? 16 : 8;
    // Pair numbers may run from 0 to n * n inclusive, hence the extra slot: 257 for sixteen
    // colours, 65 for eight.
    std::vector<bool> used(static_cast<std::size_t>(n * n + 1), false);
    for (int bg = 0; bg < n; ++bg) {
      for (int fg = 0; fg < n; ++fg) {
        int pair = PairFor(CellStyle{fg, bg}, d);
        // These two must be ASSERTs, as a pair out of range would index past the end of used.
        ASSERT_GE(pair, 0);
        ASSERT_LE(pair, n * n);
        EXPECT_FALSE(used[static_cast<std::size_t>(pair)]);
        used[static_cast<std::size_t>(pair)] = true;
      }
    }
  }
  // 16 colours leave pair 0 to the terminal's default; 8 make it grey on black.
  EXPECT_NE(PairFor(StyleFor(0x07, ColourDepth::kSixteen), ColourDepth::kSixteen), 0);
  EXPECT_EQ(PairFor(StyleFor(0x07, ColourDepth::kEight), ColourDepth::kEight), 0);
}

TEST(Glyphs, CodePage437RoundTrips) {
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x1E), U'\u25B2');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0xCD), U'\u2550');
  EXPECT_EQ(Cp437ToUnicode(0xBB), U'\u2557');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'\u00DF');
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  // Byte 0 is skipped because it shares the space with 0x20, so the way back cannot return both.
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  // Byte 0x0A stands for a picture in this table, so a real newline has no code page equivalent.
  EXPECT_EQ(UnicodeToCp437(U'\n'), -1);
}

TEST(Glyphs, EveryGlyphIsOneColumnWide) {
  // wcwidth follows LC_CTYPE, and in the plain C locale it may reject characters beyond ASCII.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(b)))), 1) << b;
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, "C");
}

TEST(Glyphs, FallbacksForTerminalsWithoutUnicode) {
  // The letters are the VT100 line-drawing codes, which have single lines only, so the double
  // corner 0xC9 becomes the plain upper-left corner.
  EXPECT_EQ(LineDrawingFallback(0xC9), 'l');
  EXPECT_EQ(LineDrawingFallback(0xCD), 'q');
  EXPECT_EQ(LineDrawingFallback(0xBA), 'x');
  EXPECT_EQ(LineDrawingFallback(0xBC), 'j');
  EXPECT_EQ(LineDrawingFallback(0xCE), 'n');
  EXPECT_EQ(LineDrawingFallback(0xB1), 'a');
  // Zero means the byte has no line-drawing form.
  EXPECT_EQ(LineDrawingFallback('A'), 0);
  EXPECT_EQ(AsciiFallback(0x82), 'e');
  EXPECT_EQ(AsciiFallback(0x1E), '^');
  EXPECT_EQ(AsciiFallback('Q'), 'Q');
  for (int b = 0; b < 256; ++b) {
    char c = AsciiFallback(static_cast<std::uint8_t>(b));
    // Every byte, control codes included, must come out as printable ASCII, 32 to 126. Where char
    // is signed, a byte of 128 or more would turn negative and fail the lower bound.
    EXPECT_TRUE(c >= 32 && c < 127) << b;
  }
}

}  // namespace
}  // namespace natter
