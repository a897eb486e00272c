// The pure drawing step: viewport, frame difference (checked by applying the
// updates to a copy of the old picture), color mapping, the glyph tables, and the
// bytes sent (checked by playing them on a small terminal model holding the old
// picture and comparing it with the new one).
#include "platform/console/render.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/glyphs.h"
#include "platform/pc/ansi_sys.h"
#include "tests/platform/console/vt_model.h"

namespace natter {
namespace {

// What a terminal of rows x columns shows: the cells last drawn on it.
struct Picture {
  Picture(int r, int c) : rows(r), columns(c), cells(static_cast<std::size_t>(r * c)) {}
  struct Cell {
    std::uint8_t ch = 0, attr = 0;
  };
  int rows, columns;
  std::vector<Cell> cells;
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
    for (int y = 0; y < v.rows; ++y) {
      for (int x = 0; x < v.columns; ++x) {
        const Cell& cell = cells[static_cast<std::size_t>(y * columns + x)];
        ASSERT_EQ(cell.ch, c.CharAt(ModelRow(v, y), v.left + x)) << y << "," << x;
        ASSERT_EQ(cell.attr, c.AttrAt(ModelRow(v, y), v.left + x)) << y << "," << x;
      }
    }
  }
};

TEST(FollowCursor, WholeModelWhenItFits) {
  Viewport v = FollowCursor({}, 25, 40, 132, 25, 80);
  EXPECT_EQ(v, (Viewport{1, 1, 25, 80}));
  v = FollowCursor(v, 50, 50, 80, 50, 1);
  EXPECT_EQ(v, (Viewport{1, 1, 50, 80}));
}

TEST(FollowCursor, SmallTerminalShowsThePartAroundTheCursor) {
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
  p.Apply(PlanRender(f, c, v, u), u);

  u.clear();
  EXPECT_FALSE(PlanRender(f, c, v, u));
  EXPECT_TRUE(u.empty());

  a.Write("\x1b[10;20H\x1b[1;33mX");
  u.clear();
  EXPECT_FALSE(PlanRender(f, c, v, u));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].y, 9);
  EXPECT_EQ(u[0].x, 19);
  EXPECT_EQ(u[0].ch, 'X');
  EXPECT_EQ(u[0].attr, 0x0E);

  c.SetCell(3, 3, 'X', 0x0E);  // only the color of this one changes later
  a.Write("\x1b[2J\x1b[44mhello\r\n\x1b[5;70Hworld wraps here");
  c.SetCell(3, 3, 'X', 0x1E);
  u.clear();
  p.Apply(PlanRender(f, c, v, u), u);
  p.ExpectShows(c, v);
}

// Rows the model has not changed since the last drawing are skipped without a
// compare; every way the model changes rows must still reach the picture, and a
// frame drawn from another model compares all its rows again.
TEST(PlanRender, EveryKindOfChangeIsDrawnWhileUnchangedRowsAreSkipped) {
  PcConsole c;
  AnsiSys a(c);
  Frame f;
  std::vector<CellUpdate> u;
  Viewport v = FollowCursor({}, 25, 25, 80, 1, 1);
  Picture p(25, 80);
  a.Write("\x1b[44m");
  for (int row = 1; row <= 25; ++row)
    a.Write("\x1b[" + std::to_string(row) + ";1Hrow " + std::to_string(row));
  p.Apply(PlanRender(f, c, v, u), u);
  std::vector<std::uint8_t> saved(PcConsole::kVideoBytes);
  c.SaveVideo(saved.data(), saved.size());
  PcConsole other;
  other.SetCell(7, 7, 'O', 0x1F);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"cell", [&] { c.SetCell(5, 9, 'x', 0x2E); }},
      {"scroll", [&] { c.ScrollRectUp(3, 10, 12, 60, 0x30); }},
      {"erase to the end of the row", [&] { a.Write("\x1b[20;5H\x1b[K"); }},
      {"text that scrolls the screen", [&] { a.Write("\x1b[25;75Hwraps past the end\r\n"); }},
      {"clear", [&] { c.ClrScr(); }},
      {"video put back", [&] { c.RestoreVideo(saved.data(), saved.size()); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    u.clear();
    p.Apply(PlanRender(f, c, v, u), u);
    p.ExpectShows(c, v);
    u.clear();
    EXPECT_FALSE(PlanRender(f, c, v, u));
    EXPECT_TRUE(u.empty());
  }
  // The same frame given another model, and then the first one back.
  for (const PcConsole* model : {&other, &c}) {
    u.clear();
    p.Apply(PlanRender(f, *model, v, u), u);
    p.ExpectShows(*model, v);
  }
}

TEST(PlanRender, ModeSwitchAndViewportMovesRedraw) {
  PcConsole c;
  Frame f;
  std::vector<CellUpdate> u;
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

  c.SetCursor(50, 1);
  Viewport moved = FollowCursor(v, 50, 30, 80, 50, 1);
  ASSERT_NE(moved.top, v.top);
  u.clear();
  EXPECT_FALSE(PlanRender(f, c, moved, u));
  EXPECT_EQ(u.size(), 30u * 80u);
  p.Apply(false, u);
  p.ExpectShows(c, moved);
}

TEST(FollowCursor, ShortTerminalKeepsTheLastRowInView) {
  struct Case {
    int cursor_row;
    int top;  // of the rows above the pinned last row
  };
  // A 50-row model on a 25-row terminal: row 50 always on the last line, 24 rows
  // above it around the cursor, or just above row 50 while the cursor is there.
  const Case cases[] = {{1, 1}, {12, 1}, {30, 18}, {49, 26}, {50, 26}};
  for (const Case& c : cases) {
    Viewport v = FollowCursor({}, 50, 25, 80, c.cursor_row, 1);
    EXPECT_EQ(v, (Viewport{c.top, 1, 25, 80, 50})) << c.cursor_row;
    EXPECT_EQ(ModelRow(v, 24), 50);
    EXPECT_EQ(TerminalRow(v, 50), 24);
    EXPECT_EQ(TerminalRow(v, c.cursor_row), c.cursor_row == 50 ? 24 : c.cursor_row - c.top);
  }
  // The rows above stay put while the cursor moves inside them, also when it
  // visits the last row and comes back.
  Viewport v = FollowCursor({}, 50, 25, 80, 30, 1);
  EXPECT_EQ(FollowCursor(v, 50, 25, 80, v.top + 20, 1), v);
  Viewport at_prompt = FollowCursor(v, 50, 25, 80, 50, 1);
  EXPECT_EQ(at_prompt.top, 26);
  EXPECT_EQ(FollowCursor(at_prompt, 50, 25, 80, 40, 1).top, 26);
  // Rows between the window and the last row are not shown.
  EXPECT_EQ(TerminalRow(v, v.top + 24), -1);
  EXPECT_EQ(TerminalRow(v, v.top - 1), -1);
  // A one-line terminal just follows the cursor; a tall one pins nothing.
  EXPECT_EQ(FollowCursor({}, 50, 1, 80, 7, 1), (Viewport{7, 1, 1, 80, 0}));
  EXPECT_EQ(FollowCursor({}, 25, 25, 80, 7, 1).pinned, 0);
}

// A terminal smaller than the model gives a row to the note that says so: below
// the model when only its width is short, else its last row; one that fits, or
// one of a single row, has none. The view around the cursor is FollowCursor's on
// the rows left.
TEST(ViewFor, SmallTerminalsGiveARowToTheNote) {
  struct Case {
    int model_rows, term_rows, term_columns;
    int note, rows, columns;
  };
  const Case cases[] = {
      {25, 25, 80, -1, 25, 80}, {25, 40, 132, -1, 25, 80}, {50, 50, 80, -1, 50, 80},
      {25, 20, 60, 19, 19, 60}, {25, 24, 80, 23, 23, 80},  {25, 30, 60, 25, 25, 60},
      {25, 26, 79, 25, 25, 79}, {25, 25, 60, 24, 24, 60},  {50, 25, 80, 24, 24, 80},
      {50, 60, 40, 50, 50, 40}, {25, 2, 80, 1, 1, 80},     {25, 1, 80, -1, 1, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.term_rows << "x" << c.term_columns << " for " << c.model_rows << " rows");
    const Viewport v = ViewFor({}, c.model_rows, c.term_rows, c.term_columns, {12, 70});
    EXPECT_EQ(v.note, c.note);
    EXPECT_EQ(v.rows, c.rows);
    EXPECT_EQ(v.columns, c.columns);
    Viewport follow = FollowCursor({}, c.model_rows, c.rows, c.term_columns, 12, 70);
    follow.note = c.note;
    EXPECT_EQ(v, follow);
  }
}

TEST(ViewFor, TheNoteSaysWhichSizeIsMissed) {
  EXPECT_EQ(SmallTerminalNote(25, 60),
            "Terminal smaller than 80x25; the view follows the cursor    ");
  EXPECT_EQ(SmallTerminalNote(50, 30), "Terminal smaller than 80x50; t");
  EXPECT_EQ(SmallTerminalNote(25, 0), "");
}

// The note is drawn once, and again only after the terminal was erased.
TEST(EncodeRender, TheNoteIsDrawnOnceAndAfterAnErase) {
  TerminalCodes codes = XtermCodes(ColorDepth::kSixteen);
  PcConsole c;
  c.Write("hello");
  Frame frame;
  std::vector<CellUpdate> scratch;
  const Viewport view = ViewFor({}, 25, 20, 60, {c.CursorRow(), c.CursorColumn()});
  ASSERT_EQ(view.note, 19);
  std::string out;
  EncodeRender(frame, c, view, codes, scratch, out);
  EXPECT_NE(out.find("Terminal smaller than 80x25"), std::string::npos);
  c.Write(" world");
  out.clear();
  EncodeRender(frame, c, view, codes, scratch, out);
  EXPECT_EQ(out.find("Terminal smaller"), std::string::npos) << "drawn again: " << out;
  frame.valid = false;
  out.clear();
  EncodeRender(frame, c, view, codes, scratch, out);
  EXPECT_NE(out.find("Terminal smaller than 80x25"), std::string::npos);
}

std::string TestAddress(int y, int x) {
  return std::string("\x1bY") + static_cast<char>(32 + y) + static_cast<char>(32 + x);
}

TEST(EncodeRender, BytesPlayedOnTheOldPictureGiveTheNewOne) {
  struct Case {
    ColorDepth depth;
    bool utf8, ansi_address;
    int term_rows, term_columns, model_rows;
  };
  const Case cases[] = {
      {ColorDepth::kSixteen, true, true, 25, 80, 25},
      {ColorDepth::kEight, true, true, 25, 80, 25},
      {ColorDepth::kNone, true, true, 25, 80, 25},
      {ColorDepth::kEight, false, true, 25, 80, 25},    // line-drawing set
      {ColorDepth::kSixteen, true, false, 25, 80, 25},  // other addressing
      {ColorDepth::kSixteen, true, true, 30, 100, 25},  // larger terminal
      {ColorDepth::kSixteen, true, true, 25, 80, 50},   // short: last row pinned
      {ColorDepth::kEight, false, true, 20, 60, 50},    // short and narrow
      {ColorDepth::kSixteen, true, true, 30, 60, 25},   // narrow: the note below the model
      {ColorDepth::kNone, true, true, 20, 60, 25},      // the note in plain reverse
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "depth " << int(k.depth) << " utf8 " << k.utf8 << " terminal " << k.term_rows
                 << "x" << k.term_columns << " model " << k.model_rows);
    TerminalCodes codes = XtermCodes(k.depth);
    SetGlyphs(codes, k.utf8, "llmmkkjjttuuvvwwqqxxnnaa00");
    if (!k.ansi_address) {
      codes.ansi_address = false;
      codes.address = TestAddress;
    }
    PcConsole c(k.model_rows);
    Frame frame;
    Viewport view;
    Vt vt(k.term_rows, k.term_columns);
    std::vector<CellUpdate> scratch;
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int step = 0; step < 40; ++step) {
      int changes = step % 10 == 0 ? 4000 : static_cast<int>(next(60));
      for (int i = 0; i < changes; ++i) {
        c.SetCell(1 + static_cast<int>(next(static_cast<unsigned>(c.Rows()))),
                  1 + static_cast<int>(next(80)), static_cast<std::uint8_t>(next(256)),
                  static_cast<std::uint8_t>(next(256)));
      }
      // Typing along a row, with the cursor following and now and then hidden
      // or sent to the last row, where the prompts are.
      c.SetCursor(
          step % 7 == 3 ? c.Rows() : 1 + static_cast<int>(next(static_cast<unsigned>(c.Rows()))),
          1 + static_cast<int>(next(80)));
      c.SetCursorVisible(step % 5 != 4);
      c.SetCursorShape(step % 9 == 2 ? 0 : 6, 7);
      view =
          ViewFor(view, c.Rows(), k.term_rows, k.term_columns, {c.CursorRow(), c.CursorColumn()});
      std::string out;
      EncodeRender(frame, c, view, codes, scratch, out);
      vt.Play(out);
      ASSERT_NO_FATAL_FAILURE(vt.ExpectShows(c, view, codes, k.utf8)) << "step " << step;
      // A tall PC cursor shows as the terminal's block cursor.
      if (vt.cursor_visible) {
        EXPECT_EQ(vt.cursor_block, c.CursorStartLine() == 0) << step;
      }
      std::string again;
      EncodeRender(frame, c, view, codes, scratch, again);
      EXPECT_EQ(again, "") << "nothing changed, nothing sent";
    }
  }
}

TEST(EncodeRender, FrameMadeInvalidIsDrawnAgainInFull) {
  TerminalCodes codes = XtermCodes(ColorDepth::kSixteen);
  PcConsole c;
  c.Write("hello");
  Frame frame;
  std::vector<CellUpdate> scratch;
  Viewport view = FollowCursor({}, 25, 25, 80, c.CursorRow(), c.CursorColumn());
  std::string out;
  EncodeRender(frame, c, view, codes, scratch, out);
  // Someone else wrote to the terminal (a shell): all is drawn anew.
  frame.valid = false;
  Vt vt(25, 80);
  vt.style = CellStyle{3, 5, true, true, true};
  vt.line_set = true;
  vt.cursor_visible = false;
  out.clear();
  EncodeRender(frame, c, view, codes, scratch, out);
  vt.Play(out);
  vt.ExpectShows(c, view, codes, true);
}

TEST(EncodeRender, TypedCharacterCostsFewBytes) {
  for (ColorDepth depth : {ColorDepth::kSixteen, ColorDepth::kEight, ColorDepth::kNone}) {
    TerminalCodes codes = XtermCodes(depth);
    PcConsole c;
    c.SetAttribute(0x1E);
    c.ClrScr();
    c.FillRect(20, 1, 25, 80, 0x4F);  // another box below, another color
    Frame frame;
    std::vector<CellUpdate> scratch;
    Viewport view = FollowCursor({}, 25, 25, 80, 1, 1);
    std::string out;
    EncodeRender(frame, c, view, codes, scratch, out);
    std::size_t most = 0;
    for (int i = 0; i < 60; ++i) {
      // The status line ticks in its own color now and then, which moves the
      // cursor and the color away.
      if (i % 10 == 0) c.SetCell(25, 70, static_cast<std::uint8_t>('0' + i / 10), 0x4F);
      int column = 10 + i % 40;
      c.SetCursor(12, column);
      c.PutGlyph(static_cast<std::uint8_t>('a' + i % 26), 0x1F);
      out.clear();
      EncodeRender(frame, c, view, codes, scratch, out);
      if (i % 10 != 0) most = std::max(most, out.size());
    }
    EXPECT_LE(most, 40u) << "depth " << int(depth);
  }
}

TEST(Colors, PcOrderBecomesAnsiOrder) {
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiColor(pc), expected[pc]) << pc;
}

TEST(Colors, StylesForEachDepth) {
  // 0x9E: yellow (14) on blue (1), blink bit set.
  EXPECT_EQ(StyleFor(0x9E, ColorDepth::kSixteen), (CellStyle{11, 12, false, false, false}));
  EXPECT_EQ(StyleFor(0x9E, ColorDepth::kEight), (CellStyle{3, 4, true, true, false}));
  EXPECT_EQ(StyleFor(0x9E, ColorDepth::kNone), (CellStyle{7, 0, true, true, true}));
  EXPECT_EQ(StyleFor(0x07, ColorDepth::kNone), (CellStyle{7, 0, false, false, false}));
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
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\n'), -1);
}

TEST(Glyphs, EveryGlyphIsOneColumnWide) {
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(b)))), 1) << b;
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Glyphs, FallbacksForTerminalsWithoutUnicode) {
  EXPECT_EQ(LineDrawingFallback(0xC9), 'l');
  EXPECT_EQ(LineDrawingFallback(0xCD), 'q');
  EXPECT_EQ(LineDrawingFallback(0xBA), 'x');
  EXPECT_EQ(LineDrawingFallback(0xBC), 'j');
  EXPECT_EQ(LineDrawingFallback(0xCE), 'n');
  EXPECT_EQ(LineDrawingFallback(0xB1), 'a');
  EXPECT_EQ(LineDrawingFallback('A'), 0);
  EXPECT_EQ(AsciiFallback(0x82), 'e');
  EXPECT_EQ(AsciiFallback(0x1E), '^');
  EXPECT_EQ(AsciiFallback('Q'), 'Q');
  for (int b = 0; b < 256; ++b) {
    char c = AsciiFallback(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c >= 32 && c < 127) << b;
  }
}

}  // namespace
}  // namespace natter
