// The lean stream's model and difference alone: which cells a caller sees alike,
// and that the bytes rendered from the screen last sent to a wanted one, played on
// a terminal that shows the first, leave it showing the second, for frames drawn,
// changed, scrolled and cleared.
#include "door/line/lean_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/line/lean_screen.h"
#include "tests/vt_model.h"

namespace natter::lean {
namespace {

Attr Color(int fg, int bg, bool bold = false) {
  Attr a;
  a.fg = static_cast<std::uint8_t>(fg);
  a.bg = static_cast<std::uint8_t>(bg);
  a.bold = bold;
  return a;
}

TEST(LeanScreen, CellsLookAlikeAsACallerSeesThem) {
  Attr reverse = Color(2, 0);
  reverse.reverse = true;
  Cell stale = Cell::Known(' ', Color(2, 0));
  stale.state = Cell::State::kStale;
  const Cell unknown;
  struct Case {
    const char* name;
    Cell shown, want;
    bool alike;
  } cases[] = {
      {"same", Cell::Known('x', Color(2, 0)), Cell::Known('x', Color(2, 0)), true},
      {"glyph", Cell::Known('x', Color(2, 0)), Cell::Known('y', Color(2, 0)), false},
      {"foreground", Cell::Known('x', Color(2, 0)), Cell::Known('x', Color(3, 0)), false},
      {"bold", Cell::Known('x', Color(2, 0)), Cell::Known('x', Color(2, 0, true)), false},
      {"a space's ink", Cell::Known(' ', Color(2, 0)), Cell::Known(' ', Color(3, 0, true)), true},
      {"a space's paper", Cell::Known(' ', Color(2, 0)), Cell::Known(' ', Color(2, 1)), false},
      {"a reversed space", Cell::Known(' ', reverse),
       Cell::Known(' ',
                   [&] {
                     Attr a = reverse;
                     a.fg = 3;
                     return a;
                   }()),
       false},
      {"unknown to known", unknown, Cell::Known(' ', Attr{}), false},
      {"unknown to unknown", unknown, unknown, true},
      {"stale to known", stale, Cell::Known(' ', Color(2, 0)), false},
      {"stale to unknown", stale, unknown, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Looks(c.shown, c.want), c.alike) << c.name;
}

TEST(LeanScreen, ForgettingLeavesTheRestKnown) {
  Screen s;
  for (Cell& cell : s.cells) cell = Cell::Known('a', Attr{});
  s.cursor = Cursor{Where::kKnown, 3, 4};
  s.Forget(2, 5, 7);
  EXPECT_TRUE(s.RowKnown(1));
  EXPECT_FALSE(s.RowKnown(2));
  EXPECT_TRUE(s.At(2, 4).IsKnown());
  EXPECT_FALSE(s.At(2, 5).IsKnown());
  EXPECT_TRUE(s.At(2, 8).IsKnown());
  EXPECT_EQ(s.cursor.where, Where::kKnown);
  s.At(1, 1).state = Cell::State::kStale;
  EXPECT_TRUE(s.RowKnown(1));  // a stale cell's row can still be moved
  s.ForgetAll();
  EXPECT_FALSE(s.RowKnown(1));
  EXPECT_EQ(s.cursor.where, Where::kUnknown);
}

// A fresh terminal, and the model of it: blank, home, colors reset.
Screen Fresh() {
  Screen s;
  for (Cell& cell : s.cells) cell = Cell::Known(' ', Attr{});
  s.cursor = Cursor{Where::kKnown, 1, 1};
  s.sgr = Sgr::Reset();
  return s;
}

// What the terminal shows differs from want, in a known cell or the cursor.
std::string Unlike(const VtModel& vt, const Screen& want) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& w = want.At(row, column);
      if (!w.IsKnown()) continue;
      VtModel::Cell expected;
      expected.glyph = w.ch;
      auto color = [](int c) { return c == 9 ? -1 : c; };
      expected.style =
          CellStyle{color(w.attr.fg), color(w.attr.bg), w.attr.bold, w.attr.blink, w.attr.reverse};
      if (!VtModel::Looks(vt.At(row, column), expected))
        return "cell " + std::to_string(row) + "," + std::to_string(column) + " row [" +
               vt.RowText(row) + "]";
    }
  }
  if (want.cursor.where == Where::kKnown &&
      (vt.Row() != want.cursor.row || vt.Column() != want.cursor.column))
    return "cursor " + std::to_string(vt.Row()) + "," + std::to_string(vt.Column());
  return "";
}

// A terminal of the kind, fresh: a VT of 24 rows, or an ANSI-BBS one of 25.
VtModel FreshTerminal(Terminal kind) {
  VtModel vt(kind == Terminal::kVt ? kRows : kRows + 1);
  vt.ansi_bbs = kind == Terminal::kAnsiBbs;
  return vt;
}

// Renders want over shown for vt's kind of terminal, plays the bytes on vt and
// checks vt and shown against it.
std::string Step(const Screen& want, Screen& shown, const Rows& changed, VtModel& vt) {
  std::string out;
  Render(want, shown, changed, vt.ansi_bbs ? Terminal::kAnsiBbs : Terminal::kVt, out);
  vt.Play(out);
  EXPECT_EQ(vt.unknown, std::vector<std::string>{});
  EXPECT_EQ(Unlike(vt, want), "");
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (!want.At(row, column).IsKnown()) continue;
      EXPECT_TRUE(Looks(shown.At(row, column), want.At(row, column)))
          << "the model of the caller's screen at " << row << "," << column;
    }
  }
  return out;
}

Rows All() {
  Rows rows;
  rows.fill(true);
  rows[0] = false;
  return rows;
}

TEST(LeanDiff, NothingChangedSendsNothing) {
  Screen shown = Fresh();
  const Screen want = Fresh();
  std::string out;
  Render(want, shown, All(), Terminal::kVt, out);
  EXPECT_EQ(out, "");
}

TEST(LeanDiff, UnknownCellsAreLeftAsTheyAre) {
  Screen shown = Fresh();
  Screen want = Fresh();
  want.At(3, 3) = Cell{};  // unknown, as after a sequence the model does not follow
  want.At(3, 4) = Cell::Known('x', Attr{});
  std::string out;
  Render(want, shown, All(), Terminal::kVt, out);
  EXPECT_EQ(out, "\x1b[3;4Hx\x1b[H");
}

TEST(LeanDiff, AScrolledBoxMovesItsRows) {
  for (const Terminal kind : {Terminal::kVt, Terminal::kAnsiBbs}) {
    VtModel vt = FreshTerminal(kind);
    Screen shown = Fresh();
    Screen want = Fresh();
    const std::string words[] = {"the caller types a line",    "and the sysop answers it",
                                 "in the box that scrolls",    "as each one fills up again",
                                 "so its rows move up by one", "and one more comes in below",
                                 "which the region frees"};
    auto line = [&words](int n) { return words[n - 5]; };
    auto write = [&want](int row, const std::string& text) {
      for (int column = 1; column <= kColumns; ++column)
        want.At(row, column) = Cell::Known(column <= static_cast<int>(text.size())
                                               ? static_cast<std::uint8_t>(text[column - 1])
                                               : ' ',
                                           Color(2, 0, true));
    };
    for (int row = 5; row <= 10; ++row) write(row, line(row));
    Step(want, shown, All(), vt);
    for (int row = 5; row <= 10; ++row) write(row, line(row + 1));
    Rows changed{};
    for (int row = 5; row <= 10; ++row) changed[row] = true;
    const std::string out = Step(want, shown, changed, vt);
    // A region on a VT; elsewhere row 5 deleted and a row inserted at 10.
    EXPECT_NE(out.find(kind == Terminal::kVt ? "\x1b[5;10r" : "\x1b[5H\x1b[M\x1b[10H\x1b[L"),
              std::string::npos)
        << out;
    EXPECT_LT(out.size(), 80u);
  }
}

// Random frames over random frames: text in a few colors, rows moved up or down
// as a box scrolls, rows blanked, cells forgotten.
TEST(LeanDiff, ItsBytesTurnTheOldFrameIntoTheNew) {
  for (unsigned seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    VtModel vt = FreshTerminal(seed % 2 ? Terminal::kVt : Terminal::kAnsiBbs);
    Screen shown = Fresh();
    Screen want = Fresh();
    for (int frame = 0; frame < 12; ++frame) {
      Rows changed{};
      const int kind = pick(4);
      if (kind == 0) {
        // A box's rows move by one to three.
        const int top = 1 + pick(12), bottom = top + 3 + pick(8), k = 1 + pick(3);
        const bool up = pick(2) == 0;
        Screen before = want;
        for (int row = top; row <= bottom; ++row) {
          const int from = up ? row + k : row - k;
          for (int column = 1; column <= kColumns; ++column)
            want.At(row, column) =
                from >= top && from <= bottom ? before.At(from, column) : Cell::Known(' ', Attr{});
          changed[row] = true;
        }
      }
      for (int n = pick(kind == 0 ? 3 : 40); n > 0; --n) {
        const int row = 1 + pick(kRows), column = 1 + pick(kColumns);
        const std::string glyphs = "ab \xC4\xDB";
        Attr a = Color(pick(2) ? 9 : pick(8), pick(3) ? 9 : pick(8), pick(2) == 0);
        a.reverse = pick(9) == 0;
        a.blink = pick(13) == 0;
        for (int c = column; c <= std::min(kColumns, column + pick(20)); ++c)
          want.At(row, c) =
              Cell::Known(static_cast<std::uint8_t>(glyphs[static_cast<std::size_t>(pick(5))]), a);
        changed[row] = true;
      }
      if (pick(5) == 0) {
        const int row = 1 + pick(kRows);
        for (int column = 1 + pick(kColumns); column <= kColumns; ++column)
          want.At(row, column) = Cell::Known(' ', Color(9, pick(8)));
        changed[row] = true;
      }
      want.cursor = Cursor{Where::kKnown, 1 + pick(kRows), 1 + pick(kColumns)};
      Step(want, shown, changed, vt);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace natter::lean
