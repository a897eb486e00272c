// The chat screen: the background file drawn line by line (with the switch to 50
// rows), the status line's placement, the running clock and the plain-text redraw.
#include "door/session/chat_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/configuration.h"
#include "platform/pc/run_error.h"
#include "tests/door/session/chat_fixture.h"

namespace natter {
namespace {

// Drives the door's drawing calls on the fixture's session and checks the result in two ways: as
// exact bytes taken from the caller's line, and as cells on the sysop's console or on the caller's
// rebuilt screen. A test sets positions, colors and files in the configuration, empties the line
// with TakeSent, makes the call, then compares. That order matters, because the caller's screen is
// rebuilt from the bytes still held, and leftovers of the set-up would count as drawing. WriteFile
// supplies the background art that RedrawScreen looks up by its configured name.
class ChatScreenTest : public ChatFixture {
 protected:
  void WriteFile(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // a redraw opens the file.
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // A screen file whose line n places "line n" at row n.
  std::string PositionedLines(int count) {
    std::string art;
    // Each line carries its own cursor position because the door sends no line feed between lines;
    // without it they would be drawn over one another on one row.
    for (int n = 1; n <= count; ++n)
      art += "\x1b[" + std::to_string(n) + ";1Hline " + std::to_string(n) + "\r\n";
    return art;
  }
};

TEST_F(ChatScreenTest, StatusLinePlacement) {
  struct Case {
    std::int8_t column;
    int status_width;
    std::string message;
    int expected_column;
    std::string expected_text;
  };
  // A negative column is the centre of the status area. With -40 and a width of 20, "Hello" gets
  // (20 - 5) / 2 = 7 blanks on each side and starts at 40 - 20 / 2 = 30; the odd blank is dropped,
  // so 19 characters are sent. A width of 21 gives 8 blanks a side and the same start. "Too wide!"
  // has 9 characters and starts at 40 - 9 / 2 = 36. Zero and positive columns are used as they
  // stand, without padding.
  const Case cases[] = {
      {-40, 20, "Hello", 30, "       Hello       "},
      {-40, 21, "Hello", 30, "        Hello        "},
      {5, 20, "Hello", 5, "Hello"},
      {0, 20, "Hi", 0, "Hi"},
      // Wider than the status area: centred on its own width, unpadded.
      {-40, 4, "Too wide!", 36, "Too wide!"},
      // Centred so far left that it would start before the screen.
      {-3, 20, "Hello", 1, "       Hello       "},
      // A column outside both ranges starts at the left edge.
      {-128, 20, "Hello", 1, "Hello"},
  };
  s.config.StatusLineColor = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " at " + std::to_string(c.column));
    s.config.StatusLinePos = SignedScreenPos{22, c.column};
    s.StatusWidth = static_cast<std::uint8_t>(c.status_width);
    // Drops what the previous case sent, so the comparison below covers a single ShowStatus call.
    TakeSent();
    ShowStatus(s, c.message);
    EXPECT_EQ(TakeSent(), At(22, c.expected_column) + Ansi(12) + c.expected_text);
  }
}

TEST_F(ChatScreenTest, CentringCountsTheMessageAfterMacroExpansion) {
  // The area starts at 40 - 30 / 2 = 25 and the expanded message gets (30 - 14) / 2 = 8 blanks a
  // side, which fills columns 25 to 54. Counting the 5 characters of the unexpanded text would
  // give 12 blanks instead, so the padding is what shows the order of the two steps.
  s.config.StatusLinePos = SignedScreenPos{22, -40};
  s.StatusWidth = 30;
  TakeSent();
  ShowStatus(s, "Hi @H");  // "Hi Jane Caller": 14 characters
  const std::string sent = TakeSent();
  EXPECT_EQ(sent.substr(0, At(22, 25).size()), At(22, 25));
  EXPECT_EQ(ScreenRow(22, 25, 54), std::string(8, ' ') + "Hi Jane Caller" + std::string(8, ' '));
}

TEST_F(ChatScreenTest, StatusRowZeroShowsNothing) {
  // The column is a valid one, so the silence can only come from row 0.
  s.config.StatusLinePos = SignedScreenPos{0, 5};
  TakeSent();
  ShowStatus(s, "Goodbye");
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(ChatScreenTest, TheClockIsRedrawnOnceWhenTheMinuteChanges) {
  s.config.CurrentTimePos = ScreenPos{1, 70};
  s.config.TimeColor = 11;
  clock.SetTime(9, 59, 58);
  UpdateClock(s);
  const std::string first = TakeSent();
  EXPECT_NE(first.find(At(1, 70) + Ansi(11)), std::string::npos);
  const std::string before = ScreenRow(1, 70, 76);

  // Still the same minute: a second that passes must cost the caller no bytes.
  clock.SetTime(9, 59, 59);
  UpdateClock(s);
  EXPECT_EQ(TakeSent(), "");

  clock.SetTime(10, 0, 0);
  UpdateClock(s);
  const std::string redraw = TakeSent();
  // The position opens the output and does not occur again from index 1 on, so the time was drawn
  // exactly once.
  EXPECT_EQ(redraw.find(At(1, 70)), 0u);
  EXPECT_EQ(redraw.find(At(1, 70), 1), std::string::npos);
  EXPECT_NE(ScreenRow(1, 70, 76), before);
  UpdateClock(s);
  EXPECT_EQ(TakeSent(), "");

  // The minute moves on as well, so the silence comes from the missing ANSI mode and not from an
  // unchanged time.
  s.session.AnsiMode = false;
  clock.SetTime(10, 1, 0);
  UpdateClock(s);
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(ChatScreenTest, RedrawDrawsTheScreenFileTheItemsAndTheBoxes) {
  // The file is named in upper case and configured in lower case, so the lookup has to ignore
  // case. Its last line has no CR LF and must be drawn all the same.
  WriteFile("NATTER.ANS", "\x1b[2;1H\x1b[1;33mTitle of the board\r\n\x1b[20;1Hfooter");
  s.config.AnsiScreen = "natter.ans";
  s.config.WelcomeMessage = "Welcome!";
  s.config.StatusLinePos = SignedScreenPos{22, 5};
  s.config.TimeEnteredPos = ScreenPos{24, 2};
  s.config.CurrentTimePos = ScreenPos{24, 70};
  s.config.UserNamePos = SignedScreenPos{24, 30};
  s.TimeEntered = "11:58am";
  // The explicit length of 8 keeps the leading NUL, which a plain C string would end at. Index 0
  // of a row is a placeholder, so the text starts at index 1 and lands in the box's first column,
  // 2.
  s.SysopBox.Rows[3] = std::string("\0earlier", 8);
  // With the typing position on row 4, that row is expected blank and the split line on row 5,
  // across the box's 15 columns.
  s.SysopBox.Row = 4;
  TakeSent();

  RedrawScreen(s);
  auto caller = CallerScreen();
  for (const PcConsole* screen : std::array<const PcConsole*, 2>{&s.console, caller.get()}) {
    EXPECT_EQ(RowOf(*screen, 2, 1, 18), "Title of the board");
    EXPECT_EQ(RowOf(*screen, 20, 1, 6), "footer");
    EXPECT_EQ(RowOf(*screen, 22, 5, 12), "Welcome!");
    EXPECT_EQ(RowOf(*screen, 24, 2, 8), "11:58am");
    EXPECT_EQ(RowOf(*screen, 24, 30, 40), "Jane Caller");
    EXPECT_EQ(RowOf(*screen, 3, 2, 8), "earlier");
    EXPECT_EQ(RowOf(*screen, 4, 2, 16), std::string(15, ' '));
    EXPECT_EQ(RowOf(*screen, 5, 2, 16), std::string(15, kSplitChar));
  }
  EXPECT_EQ(s.console.Rows(), 25);
  // Lines are sent as CR + line, never with a line feed of the door's own.
  EXPECT_NE(Sent().find("\r\x1b[2;1H\x1b[1;33mTitle of the board\r\x1b[20;1Hfooter"),
            std::string::npos);
}

TEST_F(ChatScreenTest, AUserNameCentredPastTheLeftEdgeStartsAtColumnOne) {
  WriteFile("NATTER.ANS", "");
  s.config.AnsiScreen = "NATTER.ANS";
  // Centring 11 characters on column 2 gives 2 - 11 / 2 = -3, which has to become 1 before it goes
  // into a cursor sequence.
  s.config.UserNamePos = SignedScreenPos{2, -2};
  TakeSent();
  RedrawScreen(s);
  EXPECT_NE(Sent().find(At(2, 1)), std::string::npos);
  EXPECT_EQ(Sent().find("\x1b[2;-"), std::string::npos);
  EXPECT_EQ(ScreenRow(2, 1, 11), "Jane Caller");
}

TEST_F(ChatScreenTest, ScreenFilesTallerThan25RowsSwitchTheLocalConsoleTo50Rows) {
  struct Case {
    int lines;
    int rows_after;
  };
  for (const Case& c : {Case{30, 50}, Case{20, 25}}) {
    SCOPED_TRACE(c.lines);
    // The 30-line case leaves the console at 50 rows, so the 20-line case needs the reset to show
    // that a short file does not switch.
    s.console.SetRows(25);
    WriteFile("TALL.ANS", PositionedLines(c.lines));
    s.config.AnsiScreen = "TALL.ANS";
    RedrawScreen(s);
    EXPECT_EQ(s.console.Rows(), c.rows_after);
    // The rows checked here and below lie outside the fixture's boxes, rows 3 to 6 and 10 to 13,
    // which are drawn over the background.
    EXPECT_EQ(ScreenRow(1, 1, 6), "line 1");
    EXPECT_EQ(ScreenRow(20, 1, 7), "line 20");
    if (c.lines == 30) {
      EXPECT_EQ(ScreenRow(25, 1, 7), "line 25");
      EXPECT_EQ(ScreenRow(30, 1, 7), "line 30");
      EXPECT_EQ(s.console.WindowBottom(), 50);
    }
  }
}

// Real art has rows of up to 286 bytes of color changes; drawn as the background
// every cell must be as on a console that draws the art itself.
TEST_F(ChatScreenTest, RealArtIsDrawnWholeAsTheBackground) {
  std::ifstream in(std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/art/MMENU.ANS",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Keeps the art up to the end-of-file mark, 0x1A; when there is none, find returns npos and the
  // whole file is kept.
  const std::string art = bytes.str().substr(0, bytes.str().find('\x1a'));
  // Guards against an unread fixture: with empty art there would be no rows to compare and the
  // test would pass without checking anything.
  ASSERT_GT(art.size(), 3000u);
  PcConsole drawn;
  AnsiSys device(drawn);
  device.Write(art);

  // Each line gets its own row, since the door sends a line as CR + line.
  std::string positioned;
  int row = 1;
  for (std::size_t at = 0; at < art.size(); ++row) {
    std::size_t end = art.find("\r\n", at);
    if (end == std::string::npos) end = art.size();
    positioned += "\x1b[" + std::to_string(row) + ";1H" + art.substr(at, end - at) + "\r\n";
    // After a last line without CR LF this goes past the end of the art, which ends the loop.
    at = end + 2;
  }
  WriteFile("MMENU.ANS", positioned);
  s.config.AnsiScreen = "MMENU.ANS";
  // Everything the door places goes below the art.
  s.config.StatusLinePos.Row = 0;
  s.config.TimeEnteredPos = s.config.CurrentTimePos = ScreenPos{25, 1};
  s.config.UserNamePos = SignedScreenPos{25, 1};
  s.config.SysopBoxRect = s.config.UserBoxRect = BoxRect{24, 1, 25, 20};
  // The fixture's constructor already took the old rectangles, so they are taken again, and before
  // the loop that moves each typing position to its box's new corner.
  TakeBoxRects(s);
  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    box->Row = box->Rect.Top;
    box->Column = box->Rect.Left;
  }
  TakeSent();
  RedrawScreen(s);
  auto caller = CallerScreen();
  for (const PcConsole* screen : std::array<const PcConsole*, 2>{&s.console, caller.get()}) {
    // Differing cells are gathered as "row,column" pairs, so a mismatch gives one readable failure
    // per screen instead of one per cell.
    std::string differing;
    for (int r = 1; r < row - 1; ++r)
      for (int column = 1; column <= PcConsole::kColumns; ++column)
        if (screen->CharAt(r, column) != drawn.CharAt(r, column) ||
            screen->AttrAt(r, column) != drawn.AttrAt(r, column))
          differing += " " + std::to_string(r) + "," + std::to_string(column);
    EXPECT_EQ(differing, "");
  }
}

TEST_F(ChatScreenTest, PlainTextRedrawWritesOnlyTheWelcomeMessage) {
  s.session.AnsiMode = false;
  s.config.WelcomeMessage = "Welcome!";
  // The file does not exist, and opening it would raise a run-time error; the test thus also shows
  // that the plain-text redraw leaves the screen file alone.
  s.config.AnsiScreen = "MISSING.ANS";
  TakeSent();
  RedrawScreen(s);
  EXPECT_EQ(TakeSent(), "\fWelcome!\r\n");
}

// The sample screen leaves every cell that the sample configuration gives to a box,
// a time, the longest caller's name or the widest status line to the door, and it
// keeps the console in its 25-row mode.
TEST_F(ChatScreenTest, TheSampleScreenLeavesRoomForEverythingTheSampleConfigurationPlaces) {
  const std::string samples = std::string(NATTER_SOURCE_DIR) + "/samples/";
  std::filesystem::copy_file(samples + "natter1.cfg", "NATTER1.CFG");
  std::filesystem::copy_file(samples + "NATTER.ANS", "NATTER.ANS");
  const std::string longest_name = "Bartholomew Fitzgeraldson";
  ASSERT_TRUE(LoadConfiguration(s.config, s.console, "NATTER1.CFG", longest_name, clock));
  // A copy, because the positions in s.config are overwritten below while the zones still need the
  // configured ones.
  const Configuration placed = s.config;
  // The widest sample message, the welcome with that name, in its written length.
  const int status_width = 20 + static_cast<int>(longest_name.size());

  // The art alone: every item moved out of the way and no split line.
  s.config.StatusLinePos.Row = 0;
  s.config.TimeEnteredPos = s.config.CurrentTimePos = ScreenPos{25, 1};
  s.config.UserNamePos = SignedScreenPos{25, 1};
  s.config.SplitLineChar = 0;
  // An empty name keeps the redraw from writing the caller's name over the art.
  s.session.UserName.clear();
  TakeBoxRects(s);
  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    box->Row = box->Rect.Top;
    box->Column = box->Rect.Left;
  }
  s.console.SetRows(25);
  TakeSent();
  RedrawScreen(s);
  EXPECT_EQ(s.console.Rows(), 25);

  struct Zone {
    int row, from, to;
  };
  // The times and the name get one spare column on each side: 7 characters of time make a zone of
  // 9 columns, the 25 of the name one of 27. The status zone is built around the negated column,
  // so it relies on a centred position; a width of 45 around column 40 would reach from 40 - 22 -
  // 1 = 17 to 63.
  std::vector<Zone> zones = {
      {placed.TimeEnteredPos.Row, placed.TimeEnteredPos.Column - 1,
       placed.TimeEnteredPos.Column + 7},
      {placed.CurrentTimePos.Row, placed.CurrentTimePos.Column - 1,
       placed.CurrentTimePos.Column + 7},
      {placed.UserNamePos.Row, placed.UserNamePos.Column - 1,
       placed.UserNamePos.Column + static_cast<int>(longest_name.size())},
      {placed.StatusLinePos.Row, -placed.StatusLinePos.Column - status_width / 2 - 1,
       -placed.StatusLinePos.Column + status_width / 2 + 1},
  };
  // The boxes are checked to their exact edges, without a spare column.
  for (const BoxRect& box : {placed.SysopBoxRect, placed.UserBoxRect})
    for (int row = box.Top; row <= box.Bottom; ++row) zones.push_back({row, box.Left, box.Right});

  auto caller = CallerScreen();
  for (const PcConsole* screen : std::array<const PcConsole*, 2>{&s.console, caller.get()}) {
    for (const Zone& zone : zones) {
      SCOPED_TRACE(testing::Message()
                   << "row " << zone.row << " columns " << zone.from << "-" << zone.to);
      EXPECT_EQ(RowOf(*screen, zone.row, zone.from, zone.to),
                std::string(static_cast<std::size_t>(zone.to - zone.from + 1), ' '));
    }
    // The rows just above the boxes must hold their labels; a blank or undrawn screen would pass
    // the zone checks alone.
    EXPECT_NE(RowOf(*screen, placed.SysopBoxRect.Top - 1, 1, 80).find("Sysop"), std::string::npos);
    EXPECT_NE(RowOf(*screen, placed.UserBoxRect.Top - 1, 1, 80).find("Caller"), std::string::npos);
  }
}

TEST_F(ChatScreenTest, AMissingScreenFileEndsWithFileNotFound) {
  s.config.AnsiScreen = "MISSING.ANS";
  try {
    RedrawScreen(s);
    // Without this a redraw that raises nothing would pass, since the check sits in the handler.
    ADD_FAILURE() << "no run-time error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, run_error::kFileNotFound);
  }
}

TEST_F(ChatScreenTest, AScreenFileErrorNamesTheFileAndAFifoNeverBlocks) {
  ASSERT_EQ(mkfifo("PIPE.ANS", 0644), 0);
  struct Case {
    std::string name;
    std::string message;
  };
  // An empty name is reported as not found too, but with words in place of the file name; a file
  // that exists but is not a regular one gets a different code, 5.
  const Case cases[] = {
      {"MISSING.ANS", "Runtime error 2: File not found (MISSING.ANS)"},
      {"", "Runtime error 2: File not found (no screen file name in the configuration)"},
      // Nobody writes the FIFO: a blocking open would never return.
      {"PIPE.ANS", "Runtime error 5: File access denied (PIPE.ANS: not a regular file)"},
  };
  for (const Case& c : cases) {
    s.config.AnsiScreen = c.name;
    try {
      RedrawScreen(s);
      ADD_FAILURE() << "no run-time error for " << c.name;
    } catch (const RunError& error) {
      EXPECT_EQ(RunErrorMessage(error), c.message);
    }
  }
}

TEST_F(ChatScreenTest, SaveAndRestoreCoverTheFirst6882BytesOfTheLocalScreen) {
  // Rows 43 and 44 exist only in the 50-row mode.
  s.console.SetRows(50);
  // A cell takes two bytes, character and attribute, so a row takes 160 and 43 rows take 6880. The
  // remaining 2 bytes hold the first cell of row 44: 'A' and 'B' come back, while 'C' in the next
  // cell does not.
  s.console.SetCell(43, 80, 'A', 7);
  s.console.SetCell(44, 1, 'B', 7);
  s.console.SetCell(44, 2, 'C', 7);
  SaveScreen(s);
  // Blanks the screen, so that what is found afterwards can only have come from the saved copy.
  s.console.ClrScr();
  RestoreScreen(s);
  EXPECT_EQ(CharAt(43, 80), 'A');
  EXPECT_EQ(CharAt(44, 1), 'B');
  EXPECT_EQ(CharAt(44, 2), ' ');
}

}  // namespace
}  // namespace natter
