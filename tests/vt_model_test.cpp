// The tests' terminal model itself: what a few byte streams leave on it, numbers
// too large for any screen, and what a strict terminal reports.
#include "tests/vt_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natter {
namespace {

// In the scroll region case, q lands on row 3, the bottom of region 2 to 3, so the line feed
// scrolls q up to row 2 and keeps the column. The r then goes into column 2 of a blank row 3,
// leaving the cursor at 3,3.
TEST(VtModel, PlaysWhatATerminalDoes) {
  struct Case {
    const char* name;
    // A hex escape takes every hex digit after it, so ESC followed by 7, 8 or D has to be split
    // into adjacent literals.
    std::string bytes;
    int row, column;
    std::string row_text;  // the start of the cursor's row
  } cases[] = {
      {"text", "ab", 1, 3, "ab "},
      {"address", "\x1b[3;5Hx", 3, 6, "    x"},
      {"deferred wrap", "\x1b[2;79Hxy", 2, 81, ""},
      {"wrapped", "\x1b[2;79Hxyz", 3, 2, "z "},
      {"a scroll region", "\x1b[2;3r\x1b[3;1Hq\nr", 3, 3, " r"},
      {"erase to the end", "abc\x1b[1;2H\x1b[K", 1, 2, "a  "},
      {"saved and restored",
       "\x1b[4;4H\x1b"
       "7\x1b[H\x1b"
       "8",
       4, 4, ""},
      {"a sequence split by ESC", "\x1b[5\x1b[2;2H", 2, 2, ""},
      // Numbers past what an int holds are held at the edge of the screen.
      {"huge numbers", "\x1b[99999999999999999999;1111111111H", 25, 80, ""},
      {"huge moves", "\x1b[5;5H\x1b[1111111111A\x1b[1111111111D", 1, 1, ""},
  };
  for (const Case& c : cases) {
    // A fresh model per case, so a scroll region or saved cursor cannot leak into the next one.
    VtModel vt;
    vt.Play(c.bytes);
    EXPECT_EQ(vt.Row(), c.row) << c.name;
    // Column 81 means a wrap is pending: y filled column 80 and the cursor stays on row 2 until
    // another character, as z does in the next case, moves it to row 3.
    EXPECT_EQ(vt.Column(), c.column) << c.name;
    EXPECT_EQ(vt.RowText(std::min(vt.Row(), 25)).substr(0, c.row_text.size()), c.row_text)
        << c.name;
  }
}

TEST(VtModel, AnAnsiBbsTerminalHasTheCursorAndErasesOfAnsiSys) {
  struct Case {
    const char* name;
    std::string bytes;
    int row, column;
    std::string row_text;  // the start of the cursor's row
    // In order of arrival and without parameters, so ESC [ 1 K and ESC [ 2 K both appear as CSI K.
    std::vector<std::string> unknown;
  } cases[] = {
      {"a write in the last column wraps at once", "\x1b[2;79Hxy", 3, 1, " ", {}},
      {"and at the foot scrolls", "\x1b[1;1Ha\x1b[25;80Hz", 25, 1, " ", {}},
      {"a clear homes", "\x1b[5;5Hab\x1b[2J", 1, 1, "  ", {}},
      {"no scroll region, index or reverse index",
       "\x1b[2;3r\x1b[3;1Hq\x1b"
       "M\x1b"
       "Dr",
       3,
       3,
       "qr",
       {"CSI r", "ESC M", "ESC D"}},
      {"insert line leaves the column", "\x1b[4;1Hfour\x1b[4;3H\x1b[L", 4, 3, "  ", {}},
      {"delete line pulls the rows below up", "\x1b[5;1Hfive\x1b[4;1H\x1b[M", 4, 1, "five", {}},
      {"only the erase to the end of the line",
       "abc\x1b[1;2H\x1b[1K\x1b[2K",
       1,
       2,
       "abc",
       {"CSI K", "CSI K"}},
  };
  for (const Case& c : cases) {
    VtModel vt;
    // Set before Play, since the mode is consulted as each byte is handled.
    vt.ansi_bbs = true;
    vt.Play(c.bytes);
    EXPECT_EQ(vt.Row(), c.row) << c.name;
    EXPECT_EQ(vt.Column(), c.column) << c.name;
    EXPECT_EQ(vt.RowText(vt.Row()).substr(0, c.row_text.size()), c.row_text) << c.name;
    EXPECT_EQ(vt.unknown, c.unknown) << c.name;
  }
  // The row scrolled off the top is gone.
  VtModel vt;
  vt.ansi_bbs = true;
  // The z in the last cell wraps at once and scrolls the screen, so row 2 moves to row 1 and z
  // itself ends up on row 24.
  vt.Play("\x1b[1;1Htop\x1b[2;1Hsecond\x1b[25;80Hz");
  EXPECT_EQ(vt.RowText(1).substr(0, 6), "second");
  EXPECT_EQ(vt.At(24, 80).glyph, U'z');
}

TEST(VtModel, ColorsAndTheirLooks) {
  VtModel a, b;
  a.Play("\x1b[1;32;44mx \x1b[0;97mz");
  b.Play("\x1b[32;44mx\x1b[1;31m \x1b[0;97mz");
  EXPECT_EQ(a.At(1, 1).style, (CellStyle{2, 4, true, false, false}));
  // The leading 0 drops bold and the blue background before 97 gives 97 - 90 + 8 = 15.
  EXPECT_EQ(a.At(1, 3).style, (CellStyle{15, -1, false, false, false}));
  // The first cells differ in boldness; the spaces only in ink, which does not show.
  EXPECT_NE(a.DifferenceFrom(b), "");
  // The cursor is compared too: x leaves it in column 2 and the move by 2 brings it to column 4,
  // where a's stands.
  b.Play("\x1b[H\x1b[1;32;44mx\x1b[2C");
  EXPECT_EQ(a.DifferenceFrom(b), "");
}

TEST(VtModel, AStrictTerminalReportsWhatTheRendererMayNotSend) {
  struct Case {
    std::string bytes;
    bool lenient;
    // Reported sequences may still take effect. The row in the wrap message counts from 0, so the
    // first row is row 0.
    std::vector<std::string> odd;
  } cases[] = {
      {"\x1b[2;3H\x1b[4C\x1b[2J\x1b[0;1;33;100mab\x1b(0q\x1b(B\x1b[?25l", false, {}},
      {"\x1b[5;5f", false, {"unexpected sequence ending f"}},
      {"\r", false, {"control byte 13"}},
      {"\x0e\x07", true, {}},
      {"\x1b[22;0;0t\x1b)0", true, {}},
      {"\x1b[22;0;0t", false, {"unexpected sequence ending t"}},
      {"\x1b[4m", false, {"SGR 4"}},
      {"\x1b"
       "7",
       false,
       {"ESC 7"}},
      {"\x1b[1;80Hab", false, {"wrapped past the right edge at row 0"}},
  };
  for (const Case& c : cases) {
    VtModel vt;
    vt.strict = vt.utf8 = true;
    vt.lenient = c.lenient;
    vt.Play(c.bytes);
    EXPECT_EQ(vt.odd, c.odd) << c.bytes;
  }
}

TEST(VtModel, Utf8AndTheTestsOwnAddressing) {
  VtModel vt(25, 80, 'X');
  vt.utf8 = vt.vt52 = true;
  // ESC Y sends each coordinate plus 32: 0x22 is row index 2 and 0x24 column index 4, which At
  // counts as 3,5.
  vt.Play("\x1bY\x22\x24\xE2\x94\x80\xC3\xA9");
  EXPECT_EQ(vt.At(3, 5).glyph, U'\u2500');
  EXPECT_EQ(vt.At(3, 6).glyph, U'\u00e9');
  // The fill is still there, so each multibyte character took one cell.
  EXPECT_EQ(vt.At(3, 7).glyph, U'X');
}

}  // namespace
}  // namespace natter
