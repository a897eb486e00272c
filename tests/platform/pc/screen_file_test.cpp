// Screen files drawn by the door's rule and by their artists' terminals, and the
// rewrite of line-feed art into art the door draws the same.
#include "platform/pc/screen_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace natter {
namespace {

// Copies the whole of video memory, two bytes a cell, so one comparison covers characters and
// attributes alike. The length follows Rows(): at 80 columns a 25-row console gives 4000 bytes and
// a 50-row one 8000, so screens of different heights are unequal as they stand.
std::string Video(const PcConsole& console) {
  return std::string(reinterpret_cast<const char*>(console.Video()),
                     PcConsole::kColumns * console.Rows() * 2);
}

// The cells the door's rule draws from a file, on a console that starts at 25 rows.
PcConsole DrawnByDoor(const std::string& bytes) {
  PcConsole console(25);
  AnsiSys device(console);
  DosTextReader reader(bytes, /*lone_lf_ends_line=*/false);
  DrawScreenFile(reader, console, device);
  return console;
}

// The tall-art test compares this screen whole with a door switched to 50 rows, so it holds only
// if this console has 50 rows too.
PcConsole DrawnByArtist(const std::string& bytes) {
  PcConsole console;
  DrawAsArtist(bytes, console);
  return console;
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/art/" + name,
                   std::ios::binary);
  // This does not stop the test: a missing fixture is reported and comes back as an empty string.
  EXPECT_TRUE(in) << "no fixture " << name;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The record is 128 bytes, 7 of mark and version and 121 of filler. The comment count sits 24
// bytes from the end, at offset 104.
std::string Sauce(int comments) {
  std::string record = "SAUCE00" + std::string(121, ' ');
  record[record.size() - 24] = static_cast<char>(comments);
  return record;
}

// A comment block is COMNT and 64 bytes for each comment, so in the fourth case 5 + 64 + 128 = 197
// bytes go from the end and AB with its line end stays.
TEST(ArtBytes, LeavesOutCtrlZAndSauce) {
  struct Case {
    std::string file, art;
  } cases[] = {
      {"AB\r\n", "AB\r\n"},
      {"AB\r\n\x1aSAUCE00 after the end", "AB\r\n"},
      {"AB\r\n" + Sauce(0), "AB\r\n"},
      {"AB\r\nCOMNT" + std::string(64, 'c') + Sauce(1), "AB\r\n"},
      // A comment count with no comment block in front leaves the bytes alone.
      {"AB\r\n" + Sauce(2), "AB\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArtBytes(c.file), c.art) << c.file.substr(0, 10);
}

// The expected text starts with an attribute reset, then gives each line its row and a closing CR
// LF. The row is where the artist's cursor stood: 80 letters wrap to row 2 and the CR LF moves on
// to row 3, hence 3H. After a lone CR the row is 1 again, so C lands on A.
TEST(MakeDoorReady, PositionsEveryLineWhereTheArtistsTerminalHadTheCursor) {
  struct Case {
    const char* name;
    std::string art, ready;
  } cases[] = {
      {"CR LF lines", "AB\r\nCD\r\n", "\x1b[0m\x1b[1HAB\r\n\x1b[2HCD\r\n"},
      {"a lone LF ends a line too", "AB\nCD", "\x1b[0m\x1b[1HAB\r\n\x1b[2HCD\r\n"},
      {"a lone CR goes back on the same row", "AB\rC", "\x1b[0m\x1b[1HAB\r\n\x1b[1HC\r\n"},
      // 80 columns have wrapped already when the line end comes.
      {"a full row then CR LF", std::string(80, 'A') + "\r\nX",
       "\x1b[0m\x1b[1H" + std::string(80, 'A') + "\r\n\x1b[3HX\r\n"},
      {"moves inside a line", "\x1b[5CA\x1b[BB\r\nC",
       "\x1b[0m\x1b[1H\x1b[5CA\x1b[BB\r\n\x1b[3HC\r\n"},
      {"empty lines keep their rows", "A\r\n\r\n\r\nB",
       "\x1b[0m\x1b[1HA\r\n\x1b[2H\r\n\x1b[3H\r\n\x1b[4HB\r\n"},
      {"SAUCE left out", "A\r\n\x1a" + Sauce(0), "\x1b[0m\x1b[1HA\r\n"},
      {"a line longer than 255 bytes kept whole", std::string(300, '\x1b') + "Z",
       "\x1b[0m\x1b[1H" + std::string(300, '\x1b') + "Z\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeDoorReady(c.art).text, c.ready) << c.name;
}

TEST(MakeDoorReady, TallArtSwitchesToFiftyRowsBeforeDrawing) {
  std::string art;
  for (int i = 1; i <= 30; ++i) art += "Row" + std::to_string(i) + "\r\n";
  DoorReadyArt ready = MakeDoorReady(art);
  // The prefix is 4 + 5 + 2 + 4 = 15 bytes: reset, go to row 25, end the line there, go back to
  // row 1. It has to stand before the first art line, so that everything is drawn at the new
  // height.
  EXPECT_EQ(ready.text.substr(0, 15), "\x1b[0m\x1b[25H\r\n\x1b[1H");
  // Rows with something on them count: the last CR LF leaves the cursor on row 31, yet the answer
  // is 30.
  EXPECT_EQ(ready.rows, 30);
  EXPECT_FALSE(ready.cut_off);
  PcConsole door = DrawnByDoor(ready.text);
  EXPECT_EQ(door.Rows(), 50);
  EXPECT_EQ(Video(door), Video(DrawnByArtist(art)));
}

TEST(MakeDoorReady, ArtOfTwentyRowsLeavesTwentyFiveRows) {
  std::string art;
  for (int i = 1; i <= 20; ++i) art += "Row" + std::to_string(i) + "\r\n";
  DoorReadyArt ready = MakeDoorReady(art);
  // Twenty lines leave the cursor on row 21, so the move to row 25 that brings on fifty rows must
  // be absent.
  EXPECT_EQ(ready.text.find("\x1b[25H"), std::string::npos);
  EXPECT_EQ(DrawnByDoor(ready.text).Rows(), 25);
}

// Both sides of the limit are checked: row 50 stays with its line end, row 51 is gone, and cut_off
// tells the caller of the loss.
TEST(MakeDoorReady, LinesBelowRowFiftyAreLeftOut) {
  std::string art;
  for (int i = 1; i <= 60; ++i) art += "Row" + std::to_string(i) + "\r\n";
  DoorReadyArt ready = MakeDoorReady(art);
  EXPECT_TRUE(ready.cut_off);
  EXPECT_NE(ready.text.find("Row50\r\n"), std::string::npos);
  EXPECT_EQ(ready.text.find("Row51"), std::string::npos);
  // Fifty rows that end in CR LF are not cut: nothing follows the last one.
  art.clear();
  for (int i = 1; i <= 50; ++i) art += "Row" + std::to_string(i) + "\r\n";
  EXPECT_FALSE(MakeDoorReady(art).cut_off);
}

const char* const kFixtures[] = {"MMENU.ANS", "wfchelp.ans", "user_status_config.ans",
                                 "msg_op_feedback_header.ans"};

TEST(MakeDoorReady, RealArtIsDrawnByTheDoorAsByItsArtist) {
  for (const char* name : kFixtures) {
    std::string art = Fixture(name);
    PcConsole artist = DrawnByArtist(art);
    // Two blank screens would compare equal, so the artist's screen must first prove to have
    // something on it.
    ASSERT_GT(RowsDrawn(artist), 3) << name;
    PcConsole door = DrawnByDoor(MakeDoorReady(art).text);
    // The door's console stays at 25 rows for these; compare those rows.
    EXPECT_EQ(Video(door), Video(artist).substr(0, Video(door).size())) << name;
    // This count takes in the artist's whole screen, so art below row 25, which the cut comparison
    // above passes over, would show up here.
    EXPECT_EQ(RowsDrawn(door), RowsDrawn(artist)) << name;
  }
}

// Art counts as collapsing when it has several lines and nothing but line ends to take it down.
// Positioning, a wrap at column 80 or a move down each clear it, and one line or none has nothing
// to collapse. The rewritten fixtures must no longer be reported.
TEST(CollapsesUnderDoorRule, ToldForLineFeedArtOnly) {
  for (const char* name : kFixtures) {
    std::string art = Fixture(name);
    EXPECT_TRUE(CollapsesUnderDoorRule(art)) << name;
    EXPECT_FALSE(CollapsesUnderDoorRule(MakeDoorReady(art).text)) << name;
  }
  struct Case {
    const char* name;
    std::string file;
    bool collapses;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\nthree\r\n", true},
      {"positioned lines", "\x1b[1Hone\r\n\x1b[2Htwo\r\n", false},
      {"full rows", std::string(80, 'A') + "\r\n" + std::string(80, 'B') + "\r\n", false},
      {"moves down by itself", "one\r\n\x1b[Btwo\r\n", false},
      {"one line", "only\r\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CollapsesUnderDoorRule(c.file), c.collapses) << c.name;
}

// 300 = 3 * 80 + 60, so the last letter falls on row 4, column 60, counted from 1, and the next
// cell is blank.
TEST(DrawScreenFile, DrawsLongLinesWhole) {
  PcConsole door = DrawnByDoor(std::string(300, 'A') + "\r\n");
  EXPECT_EQ(door.CharAt(4, 60), 'A');
  EXPECT_EQ(door.CharAt(4, 61), ' ');
}

}  // namespace
}  // namespace natter
