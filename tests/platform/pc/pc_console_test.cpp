// The emulated PC screen: memory layout, modes, the window and the Turbo-style
// operations inside it.
#include "platform/pc/pc_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natter {
namespace {

// Reads the columns from "from" to "to", both included, in screen coordinates that ignore the
// window.
std::string RowText(const PcConsole& c, int row, int from = 1, int to = PcConsole::kColumns) {
  std::string s;
  for (int col = from; col <= to; ++col) s.push_back(static_cast<char>(c.CharAt(row, col)));
  return s;
}

TEST(PcConsole, StartsBlankInLightGreyOnBlack) {
  PcConsole c;
  EXPECT_EQ(c.Rows(), 25);
  EXPECT_EQ(c.Mode(), PcConsole::kModeRows25);
  EXPECT_EQ(c.Attribute(), 7);
  EXPECT_EQ(c.CharAt(1, 1), ' ');
  EXPECT_EQ(c.AttrAt(25, 80), 7);
  EXPECT_EQ(c.CursorRow(), 1);
  EXPECT_EQ(c.CursorColumn(), 1);
}

TEST(PcConsole, VideoMemoryIsRowMajorCharacterThenAttribute) {
  PcConsole c(50);
  c.SetCell(2, 3, 'X', 0x1E);
  c.SetCell(44, 1, 'Y', 0x4F);
  const std::uint8_t* v = c.Video();
  // Two bytes per cell and 80 cells per row: row 2, column 3 starts at (80 + 2) * 2 = 164.
  std::size_t at = ((2 - 1) * 80 + (3 - 1)) * 2;
  EXPECT_EQ(v[at], 'X');
  EXPECT_EQ(v[at + 1], 0x1E);
  // The last cell of the door's 6882-byte save is row 44, column 1.
  EXPECT_EQ(v[6880], 'Y');
  EXPECT_EQ(v[6881], 0x4F);
}

TEST(PcConsole, SaveAndRestoreCopyOnlyThePrefix) {
  PcConsole c(50);
  c.SetCell(44, 1, 'A', 7);
  c.SetCell(44, 2, 'B', 7);
  // 6882 bytes are 3441 cells: 43 full rows and the first cell of row 44. Column 2 of that row is
  // the first cell left out, so it keeps its later 'y'.
  std::vector<std::uint8_t> saved(6882);
  c.SaveVideo(saved.data(), saved.size());
  c.SetCell(44, 1, 'x', 7);
  c.SetCell(44, 2, 'y', 7);
  c.RestoreVideo(saved.data(), saved.size());
  EXPECT_EQ(c.CharAt(44, 1), 'A');
  EXPECT_EQ(c.CharAt(44, 2), 'y');  // beyond the prefix
}

TEST(PcConsole, ModeSwitchClearsResetsWindowAndHomesButKeepsColor) {
  PcConsole c;
  c.SetAttribute(0x1F);
  // The window puts "hello" at row 5, column 10, so a blank there after the switch shows that the
  // screen was cleared.
  c.SetWindow(10, 5, 20, 8);
  c.Write("hello");
  c.SetCursorShape(1, 10);
  c.SetRows(50);
  EXPECT_EQ(c.Rows(), 50);
  EXPECT_EQ(c.Mode(), PcConsole::kModeRows50);
  EXPECT_EQ(c.CharAt(5, 10), ' ');
  // The cleared cells get attribute 7, although the current color stays 0x1F for later output.
  EXPECT_EQ(c.AttrAt(5, 10), 7);
  EXPECT_EQ(c.WindowLeft(), 1);
  EXPECT_EQ(c.WindowBottom(), 50);
  EXPECT_EQ(c.CursorRow(), 1);
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.Attribute(), 0x1F);
  EXPECT_EQ(c.CursorStartLine(), 6);
  c.SetMode(PcConsole::kModeRows25);
  EXPECT_EQ(c.Rows(), 25);
  EXPECT_EQ(c.CharAt(26, 1), 0);  // outside the mode
}

TEST(PcConsole, WindowThatDoesNotFitIsIgnored) {
  PcConsole c;
  // The refused windows fail in turn on a bottom row of 26 in a 25-row mode, a left edge right of
  // the right edge, and a left edge of 0. A refused call leaves the old window whole; an accepted
  // one also moves the cursor to its top left corner.
  c.SetWindow(1, 1, 80, 26);
  EXPECT_EQ(c.WindowBottom(), 25);
  c.SetWindow(10, 5, 9, 8);
  EXPECT_EQ(c.WindowLeft(), 1);
  c.SetWindow(0, 1, 80, 25);
  EXPECT_EQ(c.WindowLeft(), 1);
  c.SetWindow(10, 5, 20, 8);
  EXPECT_EQ(c.WindowLeft(), 10);
  EXPECT_EQ(c.CursorRow(), 5);
  EXPECT_EQ(c.CursorColumn(), 10);
}

TEST(PcConsole, GotoOutsideTheWindowDoesNothing) {
  PcConsole c;
  c.SetWindow(10, 5, 20, 8);  // 11 x 4
  c.GotoXY(3, 2);
  EXPECT_EQ(c.WhereX(), 3);
  EXPECT_EQ(c.WhereY(), 2);
  // Window positions count from 1, so x = 3 in a window starting at column 10 is screen column 10
  // + 3 - 1 = 12.
  EXPECT_EQ(c.CursorColumn(), 12);
  EXPECT_EQ(c.CursorRow(), 6);
  // One step outside each edge of the 11 x 4 window, and a negative x. A bad coordinate cancels
  // the whole move; it is not clamped.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 5}, {-3, 2}}) {
    c.GotoXY(x, y);
    EXPECT_EQ(c.WhereX(), 3) << x << "," << y;
    EXPECT_EQ(c.WhereY(), 2) << x << "," << y;
  }
  c.Write("Z");  // the next output lands at the old position
  EXPECT_EQ(c.CharAt(6, 12), 'Z');
  c.GotoXY(11, 4);
  EXPECT_EQ(c.CursorColumn(), 20);
  EXPECT_EQ(c.CursorRow(), 8);
}

TEST(PcConsole, WriteWrapsAtTheWindowEdgeAndScrollsAfterTheLastCell) {
  PcConsole c;
  c.SetCell(4, 10, 'o', 7);  // outside, must not move
  c.SetCell(9, 10, 'o', 7);
  c.SetWindow(10, 5, 13, 6);  // 4 x 2
  c.SetAttribute(0x1E);
  // Eight characters exactly fill the 4 x 2 window. The 'h' in the last cell triggers the scroll,
  // which drops "abcd", moves "efgh" up and leaves the cursor at the start of the empty bottom
  // row.
  c.Write("abcdefgh");
  // After the bottom-right cell the window scrolled at once.
  EXPECT_EQ(RowText(c, 5, 10, 13), "efgh");
  EXPECT_EQ(RowText(c, 6, 10, 13), "    ");
  EXPECT_EQ(c.AttrAt(6, 10), 0x1E);  // the freed row takes the current color
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 2);
  EXPECT_EQ(c.CharAt(4, 10), 'o');
  EXPECT_EQ(c.CharAt(9, 10), 'o');
  EXPECT_EQ(c.CharAt(5, 14), ' ');  // nothing spilled to the right
}

TEST(PcConsole, ControlBytesOfTheTurboWrite) {
  PcConsole c;
  c.SetWindow(5, 1, 80, 25);
  // Backspace only moves the cursor, so X overwrites the c.
  c.Write("abc\bX");
  EXPECT_EQ(RowText(c, 1, 5, 7), "abX");
  c.Write("\b\b\b\b\b\b");  // stops at the window's left edge
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.CharAt(1, 5), 'a');  // backspace never erases
  c.Write("\x07");
  EXPECT_EQ(c.TakeBells(), 1);
  // Taking the bells also resets their count.
  EXPECT_EQ(c.TakeBells(), 0);
  c.GotoXY(4, 1);
  c.Write("\n");
  EXPECT_EQ(c.WhereX(), 4);  // line feed keeps the column
  EXPECT_EQ(c.WhereY(), 2);
  c.Write("\r");
  EXPECT_EQ(c.WhereX(), 1);
  // Only bell, backspace, line feed and carriage return act in this test; escape and tab are drawn
  // like any glyph. Window column 1 is screen column 5, so the five bytes land in columns 5 to 9.
  c.Write(std::string("\x01\x1e\x7f\x1b\t", 5));  // all drawn as glyphs
  EXPECT_EQ(c.CharAt(2, 5), 0x01);
  EXPECT_EQ(c.CharAt(2, 6), 0x1E);
  EXPECT_EQ(c.CharAt(2, 7), 0x7F);
  EXPECT_EQ(c.CharAt(2, 8), 0x1B);
  EXPECT_EQ(c.CharAt(2, 9), 0x09);
}

TEST(PcConsole, LineFeedOnTheBottomRowScrollsTheWindowOnly) {
  PcConsole c;
  c.SetCell(1, 1, 'T', 7);
  c.SetWindow(1, 2, 80, 3);
  // The window has two rows, so the second line feed scrolls "one" out and moves "two" up to
  // screen row 2, while row 1 stays as it was.
  c.Write("one\r\ntwo\r\nthree");
  EXPECT_EQ(c.CharAt(1, 1), 'T');
  EXPECT_EQ(RowText(c, 2, 1, 3), "two");
  EXPECT_EQ(RowText(c, 3, 1, 5), "three");
}

TEST(PcConsole, ClearingUsesTheCurrentColor) {
  PcConsole c;
  c.Write("xxxxxxxxxx");
  c.SetWindow(3, 1, 6, 2);
  c.SetTextBackground(1);
  c.SetTextColor(14);
  EXPECT_EQ(c.Attribute(), 0x1E);
  c.ClrScr();
  EXPECT_EQ(c.CharAt(1, 2), 'x');
  EXPECT_EQ(RowText(c, 1, 3, 6), "    ");
  EXPECT_EQ(c.AttrAt(2, 6), 0x1E);
  EXPECT_EQ(c.CharAt(1, 7), 'x');
  EXPECT_EQ(c.WhereX(), 1);
  c.SetWindow(1, 1, 80, 25);
  c.Write("abcdef");
  c.GotoXY(3, 1);
  c.SetAttribute(0x40);
  // Clears from the cursor's own cell through column 80 and leaves the cursor where it is, so the
  // c at column 3 goes too.
  c.ClrEol();
  EXPECT_EQ(RowText(c, 1, 1, 3), "ab ");
  EXPECT_EQ(c.AttrAt(1, 80), 0x40);
  EXPECT_EQ(c.WhereX(), 3);
}

TEST(PcConsole, TextColorAndBackgroundKeepTheOtherHalf) {
  PcConsole c;
  c.SetTextBackground(4);
  // Background 4 gives 0x40, color 14 gives 0x0E and blink adds 0x80, together 0xCE.
  c.SetTextColor(14 + 128);  // blink
  EXPECT_EQ(c.Attribute(), 0xCE);
  // 9 is cut to its low three bits, 1, and the blink bit and the text color stay, giving 0x9E.
  // Setting color 3 next replaces the blink bit as well, hence 0x13.
  c.SetTextBackground(9);  // only 0 to 7 are backgrounds
  EXPECT_EQ(c.Attribute(), 0x9E);
  c.SetTextColor(3);
  EXPECT_EQ(c.Attribute(), 0x13);
}

TEST(PcConsole, CursorShapeCanHideTheCursor) {
  PcConsole c;
  EXPECT_TRUE(c.CursorShown());
  // A start line of 0x20 hides the cursor through its shape; SetCursorVisible hides it separately,
  // even while the shape is a visible one.
  c.SetCursorShape(0x20, 0);
  EXPECT_FALSE(c.CursorShown());
  c.SetCursorShape(1, 10);
  EXPECT_TRUE(c.CursorShown());
  c.SetCursorVisible(false);
  EXPECT_FALSE(c.CursorShown());
}

// The counter must rise on a change and stay put on a read, so comparing two values tells whether
// anything changed. The size of the step is left open.
TEST(PcConsole, GenerationMovesWithEveryChange) {
  PcConsole c;
  std::uint64_t g = c.Generation();
  c.SetCursor(3, 3);
  EXPECT_GT(c.Generation(), g);
  g = c.Generation();
  c.CharAt(1, 1);
  EXPECT_EQ(c.Generation(), g);
  c.Write("a");
  EXPECT_GT(c.Generation(), g);
}

}  // namespace
}  // namespace natter
