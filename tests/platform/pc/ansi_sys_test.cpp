// The ANSI.SYS driver: tables of "bytes in, effect on the screen out", each case
// also fed split at every byte boundary, so a sequence cut across writes works.
#include "platform/pc/ansi_sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace natter {
namespace {

// Writes byte strings through an AnsiSys driver onto a PcConsole, then compares the cursor, chosen
// cells and the driver's own attribute. Most tests are tables whose rows go through RunCase, which
// replays each row on a fresh console and driver for every way of splitting the bytes and leaves
// the comparing to Check. The remaining tests drive the pair directly where a row cannot say
// enough: scrolling, 50 rows, colours set from either side, Reset and the shared cursor. The last
// one draws an art file line by line.
struct Cell {
  int row, column;
  char ch;
  int attr;  // -1: not checked
};

// Rows and columns count from 1, and the cursor is the one left after the last byte: ESC[5;10H and
// an 'X' end at 5,11. A row with no cells checks the cursor alone.
struct Case {
  const char* name;
  std::string bytes;
  int cursor_row, cursor_column;
  std::vector<Cell> cells;
  int attr = -1;  // the driver's attribute afterwards, -1: not checked
};

void Check(const Case& t, const PcConsole& c, const AnsiSys& a, const std::string& how) {
  SCOPED_TRACE(std::string(t.name) + " " + how);
  EXPECT_EQ(c.CursorRow(), t.cursor_row);
  EXPECT_EQ(c.CursorColumn(), t.cursor_column);
  for (const Cell& cell : t.cells) {
    // Where char is signed, '\xc9' is -55; the cast gives 0xC9, the value the console holds.
    EXPECT_EQ(c.CharAt(cell.row, cell.column), static_cast<std::uint8_t>(cell.ch))
        << "at " << cell.row << "," << cell.column;
    if (cell.attr >= 0) {
      EXPECT_EQ(c.AttrAt(cell.row, cell.column), cell.attr)
          << "at " << cell.row << "," << cell.column;
    }
  }
  if (t.attr >= 0) {
    EXPECT_EQ(a.Attribute(), t.attr);
  }
}

// No console or driver is reused between runs, since a leftover cursor, colour or half-read
// sequence would hide or cause a failure.
void RunCase(const Case& t) {
  {
    PcConsole c;
    AnsiSys a(c);
    a.Write(t.bytes);
    Check(t, c, a, "whole");
  }
  // Cuts at 0 and at the full size are left out, as they would repeat the whole write with an
  // empty one beside it.
  for (std::size_t cut = 1; cut < t.bytes.size(); ++cut) {
    PcConsole c;
    AnsiSys a(c);
    a.Write(std::string_view(t.bytes).substr(0, cut));
    a.Write(std::string_view(t.bytes).substr(cut));
    Check(t, c, a, "cut at " + std::to_string(cut));
  }
  PcConsole c;
  AnsiSys a(c);
  // The view points at the loop's own copy of the byte, which is gone after the call, so the
  // driver must carry a sequence over in its own state.
  for (char b : t.bytes) a.Write(std::string_view(&b, 1));
  Check(t, c, a, "byte by byte");
}

TEST(AnsiSys, CursorSequences) {
  // Positions are held to 25 rows and 80 columns: 99;200 lands on 25,80. A missing or zero number
  // counts as 1, and a restore with nothing saved goes to 1,1.
  const Case cases[] = {
      {"CUP", "\x1b[5;10HX", 5, 11, {{5, 10, 'X', 7}}},
      {"HVP", "\x1b[3;4fY", 3, 5, {{3, 4, 'Y', 7}}},
      {"CUP defaults home", "abc\x1b[HZ", 1, 2, {{1, 1, 'Z', 7}}},
      {"CUP row only", "\x1b[7H", 7, 1, {}},
      {"CUP zero is one", "\x1b[0;0H", 1, 1, {}},
      {"CUP clamped", "\x1b[99;200H", 25, 80, {}},
      {"CUU clamped", "\x1b[3;3H\x1b[10A", 1, 3, {}},
      {"CUU default one", "\x1b[3;3H\x1b[A", 2, 3, {}},
      {"CUD clamped", "\x1b[20B\x1b[20B", 25, 1, {}},
      {"CUF", "\x1b[5C", 1, 6, {}},
      {"CUF clamped", "\x1b[500C", 1, 80, {}},
      {"CUB clamped", "\x1b[1;5H\x1b[9D", 1, 1, {}},
      {"SCP RCP", "\x1b[4;7H\x1b[s\x1b[20;20H\x1b[uQ", 4, 8, {{4, 7, 'Q', -1}}},
      {"RCP before SCP homes", "\x1b[9;9H\x1b[u", 1, 1, {}},
  };
  for (const Case& t : cases) RunCase(t);
}

TEST(AnsiSys, ColorSequences) {
  // The attribute has the foreground in bits 0-2, bold in bit 3, the background in bits 4-6 and
  // blink in bit 7. From 0x07, 5;44 gives 0x80 + 0x10 + 7 = 0x97. Reverse swaps the two colours
  // and leaves bold in place, so 0x0F becomes 0x78, and 31;42 (0x24) becomes 0x42. In the last row
  // each unknown number is skipped by itself and 31 still counts.
  const Case cases[] = {
      {"red is PC 4", "\x1b[31mA", 1, 2, {{1, 1, 'A', 0x04}}, 0x04},
      {"blue is PC 1", "\x1b[34mA", 1, 2, {{1, 1, 'A', 0x01}}},
      {"yellow is PC 6", "\x1b[33mA", 1, 2, {{1, 1, 'A', 0x06}}},
      {"cyan bg is PC 3", "\x1b[46mA", 1, 2, {{1, 1, 'A', 0x37}}},
      {"bold", "\x1b[1;32mA", 1, 2, {{1, 1, 'A', 0x0A}}},
      {"blink", "\x1b[5;44mA", 1, 2, {{1, 1, 'A', 0x97}}},
      {"reset", "\x1b[1;31;44m\x1b[0mA", 1, 2, {{1, 1, 'A', 0x07}}},
      {"empty SGR resets", "\x1b[1;31m\x1b[mA", 1, 2, {{1, 1, 'A', 0x07}}},
      {"empty parameter resets", "\x1b[1;31m\x1b[;33mA", 1, 2, {{1, 1, 'A', 0x06}}},
      {"reverse", "\x1b[31;42;7mA", 1, 2, {{1, 1, 'A', 0x42}}},
      {"reverse keeps bold", "\x1b[1;7mA", 1, 2, {{1, 1, 'A', 0x78}}},
      {"colour after reverse", "\x1b[7m\x1b[34mA", 1, 2, {{1, 1, 'A', 0x10}}},
      {"unknown SGR ignored", "\x1b[4;38;2;9;31mA", 1, 2, {{1, 1, 'A', 0x04}}},
  };
  for (const Case& t : cases) RunCase(t);
}

TEST(AnsiSys, ErasingUsesTheDriversColor) {
  // Blanks take the driver's current colour, here blue or red behind the default 7: 0x17 and 0x47.
  // ESC[K leaves the cursor, the cells before it and the next row alone.
  const Case cases[] = {
      {"2J clears and homes",
       "abc\x1b[44m\x1b[5;5H\x1b[2J",
       1,
       1,
       {{1, 1, ' ', 0x17}, {25, 80, ' ', 0x17}}},
      {"other J ignored", "abc\x1b[1;2H\x1b[J\x1b[1J", 1, 2, {{1, 1, 'a', 7}, {1, 3, 'c', 7}}},
      {"K to the end of the row",
       "abcdef\x1b[1;3H\x1b[41m\x1b[K",
       1,
       3,
       {{1, 2, 'b', 7}, {1, 3, ' ', 0x47}, {1, 80, ' ', 0x47}, {2, 1, ' ', 7}}},
  };
  for (const Case& t : cases) RunCase(t);
}

TEST(AnsiSys, ControlBytesAndWrapping) {
  // Tab stops are at columns 9, 17 and so on. From column 75 the next would be 81, past the edge,
  // so the cursor goes to 2,1. A glyph in column 80 also moves on at once, with no wrap held back
  // for the next byte.
  const Case cases[] = {
      {"glyphs for control bytes",
       "\x01\x1e\x1f\x7f\x0c",
       1,
       6,
       {{1, 1, '\x01', 7},
        {1, 2, '\x1e', 7},
        {1, 3, '\x1f', 7},
        {1, 4, '\x7f', 7},
        {1, 5, '\x0c', 7}}},
      {"backspace moves without erasing", "abc\b\b", 1, 2, {{1, 2, 'b', 7}}},
      {"backspace stops at column 1", "\b\b", 1, 1, {}},
      {"tab to the next stop", "ab\tX", 1, 10, {{1, 9, 'X', 7}, {1, 3, ' ', 7}}},
      {"tab on a stop moves a full stop", "\x1b[1;9H\t", 1, 17, {}},
      {"tab past the last stop wraps", "\x1b[1;75H\t", 2, 1, {}},
      {"line feed keeps the column", "abc\n", 2, 4, {}},
      {"carriage return", "abc\r", 1, 1, {}},
      {"column 80 wraps at once", "\x1b[1;80HX", 2, 1, {{1, 80, 'X', 7}}},
      {"high bytes are glyphs", "\xc9\xcd\xbb", 1, 4, {{1, 1, '\xc9', 7}, {1, 3, '\xbb', 7}}},
  };
  for (const Case& t : cases) RunCase(t);
}

TEST(AnsiSys, BrokenAndUnknownSequencesAreSwallowed) {
  // The 'A' after each sequence shows where text starts again: in column 1 if nothing leaked onto
  // the screen and no move was made. One literal is split in two because "\x1bcA" would be read as
  // a single hex escape.
  const Case cases[] = {
      {"cursor position request is not answered", "\x1b[6nA", 1, 2, {{1, 1, 'A', 7}}},
      {"unknown final", "\x1b[5zA", 1, 2, {{1, 1, 'A', 7}}},
      {"private modes", "\x1b[?7l\x1b[=1hA", 1, 2, {{1, 1, 'A', 7}}},
      {"private marker voids the command", "\x1b[?5;5HA", 1, 2, {{1, 1, 'A', 7}}},
      {"intermediate byte", "\x1b[1 qA", 1, 2, {{1, 1, 'A', 7}}},
      {"ESC and an unknown byte",
       "\x1b"
       "cA",
       1,
       2,
       {{1, 1, 'A', 7}}},
      {"ESC before a control byte keeps it", "ab\x1b\r", 1, 1, {}},
      {"ESC ESC [", "\x1b\x1b[3;3HA", 3, 4, {{3, 3, 'A', 7}}},
      {"new sequence inside a broken one", "\x1b[12\x1b[2;2HA", 2, 3, {{2, 2, 'A', 7}}},
      {"control byte ends a broken sequence", "\x1b[3\rA", 1, 2, {{1, 1, 'A', 7}}},
      {"huge parameter", "\x1b[99999999999999;3HA", 25, 4, {{25, 3, 'A', 7}}},
      {"many parameters",
       "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;31mA",
       1,
       2,
       {{1, 1, 'A', 0x0F}}},  // past the 16th parameter nothing counts
  };
  for (const Case& t : cases) RunCase(t);
}

TEST(AnsiSys, WritingPastTheBottomRowScrollsTheWholeScreen) {
  PcConsole c;
  AnsiSys a(c);
  c.SetWindow(10, 10, 20, 12);  // the window does not bind the driver
  a.Write("\x1b[1;1Htop\x1b[25;1Hbottom\x1b[25;80H");
  // The 'X' fills 25,80 and wraps at once, which scrolls the screen: "bottom" goes from row 25 to
  // row 24.
  a.Write("\x1b[43mX");
  EXPECT_EQ(c.CursorRow(), 25);
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(c.CharAt(24, 1), 'b');
  EXPECT_EQ(c.CharAt(24, 80), 'X');
  EXPECT_EQ(c.CharAt(1, 1), ' ');  // "top" scrolled away
  // The row scrolled in has the driver's colour, yellow (PC 6) behind 7.
  EXPECT_EQ(c.AttrAt(25, 1), 0x67);
  // A line feed on the bottom row scrolls again, so "bottom" is now on row 23.
  a.Write("\n");
  EXPECT_EQ(c.CharAt(23, 1), 'b');
}

TEST(AnsiSys, ScrollsIn50RowMode) {
  PcConsole c(50);
  AnsiSys a(c);
  // Row 99 is held to the console's own height, 50, and not to a fixed 25.
  a.Write("\x1b[99;1H");
  EXPECT_EQ(c.CursorRow(), 50);
  a.Write("x\n");
  EXPECT_EQ(c.CharAt(49, 1), 'x');
}

TEST(AnsiSys, KeepsItsOwnColorApartFromTheConsole) {
  PcConsole c;
  AnsiSys a(c);
  c.SetAttribute(0x1E);
  a.Write("A");
  EXPECT_EQ(c.AttrAt(1, 1), 7);
  a.SetAttribute(0x9C);
  EXPECT_EQ(a.Attribute(), 0x9C);
  a.Write("B");
  EXPECT_EQ(c.AttrAt(1, 2), 0x9C);
  // The driver's SetAttribute must not reach the console's attribute, just as the console's did
  // not colour the 'A'.
  EXPECT_EQ(c.Attribute(), 0x1E);
}

TEST(AnsiSys, ResetForgetsAHalfSequence) {
  PcConsole c;
  AnsiSys a(c);
  a.Write("\x1b[5;");
  a.Reset();
  // If the half sequence were still held, these bytes would complete ESC[5;5H and put the 'A' at
  // 5,5. After Reset they are plain text in columns 1 to 3.
  a.Write("5HA");
  EXPECT_EQ(c.CharAt(1, 1), '5');
  EXPECT_EQ(c.CharAt(1, 3), 'A');
}

TEST(AnsiSys, SharesTheConsoleCursor) {
  PcConsole c;
  AnsiSys a(c);
  // The driver keeps no cursor of its own: it writes where the console's cursor was set, and its
  // own moves show in WhereX and WhereY.
  c.SetCursor(10, 20);
  a.Write("A");
  EXPECT_EQ(c.CharAt(10, 20), 'A');
  a.Write("\x1b[3;4H");
  EXPECT_EQ(c.WhereY(), 3);
  EXPECT_EQ(c.WhereX(), 4);
}

// A real screen drawn with the door's rule (each line as CR + line) after giving
// each line its own row, as art for the door must.
TEST(AnsiSys, DrawsRealArt) {
  std::string path = std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/art/wfchelp.ans";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "no art at " << path;
  std::string bytes;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  PcConsole c;
  AnsiSys a(c);
  int row = 1;
  std::size_t start = 0;
  bool glyph_1e = false;
  while (start < bytes.size() && bytes[start] != '\x1a') {
    // A line ends at a CR or at the Ctrl-Z, whichever comes first, or at the end of the data if
    // there is neither.
    std::size_t end = bytes.find_first_of("\r\x1a", start);
    if (end == std::string::npos) end = bytes.size();
    // The row is set before each line because a CR alone would draw them all over the same row. An
    // empty line still uses up a row.
    a.Write("\x1b[" + std::to_string(row++) + ";1H\r" + bytes.substr(start, end - start));
    start = end;
    // One CR and one LF are skipped, so a blank line in the art is kept. At a Ctrl-Z neither is
    // there, and the loop ends.
    if (start < bytes.size() && bytes[start] == '\r') ++start;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
  for (int r = 1; r <= 25; ++r) {
    // Byte 0x1E is a control code that must reach the screen as a glyph; finding it in any cell is
    // enough.
    for (int col = 1; col <= 80; ++col) glyph_1e |= c.CharAt(r, col) == 0x1E;
  }
  EXPECT_EQ(row, 14);  // 13 lines before the Ctrl-Z and its SAUCE record
  EXPECT_TRUE(glyph_1e);
  // Line 7 starts with ESC[10C, then "a" in bold cyan and "    toggle" in cyan.
  EXPECT_EQ(c.CharAt(7, 11), 'a');
  EXPECT_EQ(c.AttrAt(7, 11), 0x0B);
  // The four blanks before "toggle" fill columns 12 to 15.
  EXPECT_EQ(c.CharAt(7, 16), 't');
  EXPECT_EQ(c.AttrAt(7, 16), 0x03);
  EXPECT_GE(c.CursorRow(), 1);
  EXPECT_LE(c.CursorRow(), 25);
}

}  // namespace
}  // namespace natter
