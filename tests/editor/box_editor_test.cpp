// The background display, the box editor with its limits, the position editor
// with its mark, and the centred-or-left question.
#include "editor/box_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/configuration.h"
#include "editor/main_flow.h"
#include "tests/editor/screen_picture.h"

namespace natter {
namespace {

using testing::RecordingKeyboard;

// Fixture that drives the editor through RunCommand on an in-memory console. A test queues every
// key beforehand, runs one command code, then looks at the stored configuration, the console cells
// and the pictures the keyboard took on the way. Codes 41 and 42 edit the sysop and user box, 43
// to 46 the four positions.
class BoxEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("nattercfg_box_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    state.config = NewFileConfiguration();
    // Names a file that does not exist, so the background stays blank and tests can expect spaces
    // wherever the editor draws nothing. Tests of the background put their own file here.
    state.config.AnsiScreen = (dir_ / "missing.ans").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Queues one extended key several times; plain characters such as Enter (13) and Escape (27) go
  // through Push instead.
  void Keys(std::uint8_t scan_code, int times) {
    for (int i = 0; i < times; ++i) keyboard.PushExtended(scan_code);
  }
  // Runs a command on the screen the main loop leaves after the menu bar.
  void Run(int code) {
    // The window ends at row 24, which keeps the bottom line of a 25-line screen outside it.
    console.SetWindow(1, 1, 80, 24);
    EXPECT_TRUE(RunCommand(state, console, keyboard, code));
    // The queue must come out exactly empty, so a test fails if a command ends before it has read
    // the keys meant for it.
    EXPECT_EQ(keyboard.Pending(), 0u) << "keys left unread";
  }
  // Reads the row at state.screen_height, so it follows the switch from 25 to 50 lines. On a blank
  // row find_last_not_of gives npos, npos + 1 wraps to 0, and the result is an empty string.
  std::string BottomLine() const {
    std::string text;
    for (int column = 1; column <= 80; ++column) {
      text += static_cast<char>(console.CharAt(state.screen_height, column));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  std::filesystem::path dir_;
  // Must be declared before keyboard, which is constructed from it; members are initialised in the
  // order of declaration.
  PcConsole console{25};
  RecordingKeyboard keyboard{console};
  EditorState state;
};

// Turns a box into a vector in the order top, left, bottom, right, so that gtest can compare it
// and print it. The expected lists below use the same order.
std::vector<int> Rect(const BoxRect& r) { return {r.Top, r.Left, r.Bottom, r.Right}; }

// The first corner starts at 1,1 and goes 13 down and 1 right to 14,2. The second starts one cell
// further on both axes, at 15,3, and goes 5 down and 70 right to 20,73. The sysop box is there for
// reference and must keep its values.
TEST_F(BoxEditorTest, UserBoxScreenShowsTheSysopBox) {
  state.config.SysopBoxRect = {3, 2, 12, 79};
  Keys(scan::kDown, 13);
  Keys(scan::kRight, 1);
  keyboard.Push(13);
  Keys(scan::kDown, 5);
  Keys(scan::kRight, 70);
  keyboard.Push(13);
  Run(42);
  // The first-corner screen, and the second corner with its frame at the last key.
  testing::ExpectGolden(keyboard.pictures.front(), "define_user_box");
  testing::ExpectGolden(keyboard.pictures.back(), "define_user_box_second_corner");
  EXPECT_EQ(Rect(state.config.UserBoxRect), (std::vector<int>{14, 2, 20, 73}));
  EXPECT_EQ(Rect(state.config.SysopBoxRect), (std::vector<int>{3, 2, 12, 79}));
}

TEST_F(BoxEditorTest, SysopBoxScreenShowsTheUserBox) {
  state.config.UserBoxRect = {14, 5, 20, 60};
  keyboard.Push(27);
  Run(41);
  // 201 and 188 are the top-left and bottom-right corners of a double frame in code page 437. The
  // label begins one column right of the corner, on the frame's top row.
  EXPECT_EQ(console.CharAt(14, 5), 201);
  EXPECT_EQ(console.CharAt(20, 60), 188);
  EXPECT_EQ(console.CharAt(14, 6), 'U');
  EXPECT_EQ(console.AttrAt(14, 6), 11);
  // X1 counts rows and Y1 columns, as the later readout "X1: 3 Y1: 1" for row 3, column 1 shows.
  EXPECT_EQ(BottomLine(), "Define Sysop Box - Press [ESC] to abort  X1: 1 Y1: 1");
}

TEST_F(BoxEditorTest, CornersAndTheirLimits) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, int>> first, second;
    std::vector<int> stored;
  };
  const std::uint8_t D = scan::kDown, U = scan::kUp, L = scan::kLeft, R = scan::kRight;
  // The second corner starts one row and one column past the first and cannot come closer. With
  // the first corner at row 24 or column 80 it therefore starts on 25 or 81 and stays there,
  // although growing from further in it stops at 24 and 80.
  const Case cases[] = {
      {"the smallest box has two rows and two columns",
       {{D, 4}, {R, 9}},
       {{U, 1}, {L, 1}},
       {5, 10, 6, 11}},
      {"the first corner stops on row 24; the second cannot leave row 25",
       {{D, 30}},
       {{D, 1}, {U, 1}},
       {24, 1, 25, 2}},
      {"the first corner stops on column 80; the second stays on 81",
       {{R, 85}},
       {{L, 1}, {R, 1}},
       {1, 80, 2, 81}},
      {"the first corner cannot leave the top-left cell", {{U, 2}, {L, 2}}, {}, {1, 1, 2, 2}},
      {"the second corner grows to row 24 and column 80", {}, {{D, 40}, {R, 90}}, {1, 1, 24, 80}},
  };
  // The state is shared by the cases, yet each one starts again from 1,1: the third stores row 1
  // right after the second stored row 24. The box stored before does not set the starting corner.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto [key, times] : k.first) Keys(key, times);
    keyboard.Push(13);
    for (auto [key, times] : k.second) Keys(key, times);
    keyboard.Push(13);
    Run(41);
    EXPECT_EQ(Rect(state.config.SysopBoxRect), k.stored);
  }
}

// An extended key arrives as a 0 followed by its scan code, and the codes for down and right are
// the letters P and M. PPM moves the first corner to 3,2, while lower-case h and k move nothing.
// The second corner starts at 4,3 and a single M takes it to 4,4. The 0 must neither move a corner
// nor end the input.
TEST_F(BoxEditorTest, LettersActAsArrowsAndTheZeroMovesNothing) {
  keyboard.PushText("PPMhk");
  keyboard.Push(0);
  keyboard.Push(13);
  keyboard.PushText("M");
  keyboard.Push(0);
  keyboard.Push(13);
  Run(41);
  EXPECT_EQ(Rect(state.config.SysopBoxRect), (std::vector<int>{3, 2, 4, 4}));
}

// The first run leaves from the first corner; the second accepts that corner and leaves from the
// second one, so a corner already confirmed must not be stored by itself.
TEST_F(BoxEditorTest, EscapeInEitherCornerStoresNothing) {
  const BoxRect before = state.config.UserBoxRect;
  Keys(scan::kDown, 3);
  keyboard.Push(27);
  Run(42);
  EXPECT_EQ(Rect(state.config.UserBoxRect), Rect(before));
  Keys(scan::kDown, 3);
  keyboard.Push(13);
  Keys(scan::kRight, 3);
  keyboard.Push(27);
  Run(42);
  EXPECT_EQ(Rect(state.config.UserBoxRect), Rect(before));
}

// The first corner is 3,1, the second starts at 4,2 and ends at 8,8. Its frame and readout are
// drawn over a saved screen that is put back after each key, so the bottom line shows the first
// corner's readout again at the end.
TEST_F(BoxEditorTest, SecondCornerFrameAndReadoutAreRemovedAfterEachKey) {
  Keys(scan::kDown, 2);
  keyboard.Push(13);
  Keys(scan::kDown, 4);
  Keys(scan::kRight, 6);
  keyboard.Push(13);
  Run(41);
  // After the last key the saved screen is back: no frame, no second readout.
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // The label's eight characters start in column 2 and so reach column 9.
      const bool reference = row <= 2 && column <= 9;  // the User Box and its label
      if (!reference) {
        EXPECT_EQ(console.CharAt(row, column), ' ') << row << "," << column;
      }
    }
  }
  EXPECT_EQ(BottomLine(), "Define Sysop Box - Press [ESC] to abort  X1: 3 Y1: 1");
  EXPECT_EQ(Rect(state.config.SysopBoxRect), (std::vector<int>{3, 1, 8, 8}));
}

// While one of the two time positions is placed, the other is marked with a full block (219), so
// 44 shows the current time's place and 45 the entered time's. The other two commands show no
// mark. Escape must leave both stored positions alone.
TEST_F(BoxEditorTest, PositionsAndTheirMarks) {
  state.config.TimeEnteredPos = {4, 10};
  state.config.CurrentTimePos = {5, 60};
  struct Case {
    int code;
    int mark_row, mark_column;  // 0: no mark
    const char* title;
  };
  const Case cases[] = {
      {43, 0, 0, "StatusLine Position"},
      {44, 5, 60, "Time Entered Position"},
      {45, 4, 10, "Current Time Position"},
      {46, 0, 0, "User Name Position"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    keyboard.Push(27);
    Run(k.code);
    int blocks = 0;
    // Looks at rows 1 to 24, leaving out the bottom line with the title. Every cell there must be
    // blank or the block, and the count proves there is no second mark.
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        std::uint8_t ch = console.CharAt(row, column);
        if (ch == 219) ++blocks;
        if (ch != 219) {
          EXPECT_EQ(ch, ' ') << row << "," << column;
        }
      }
    }
    EXPECT_EQ(blocks, k.mark_row ? 1 : 0);
    if (k.mark_row) {
      EXPECT_EQ(console.CharAt(k.mark_row, k.mark_column), 219);
    }
    std::string expected = std::string(k.title) + " - Press [ESC] to abort...";
    // The title is padded to 61 characters, so the readout starts in column 62 whatever the
    // title's length. It shows the starting place, row 13 and column 38.
    expected.resize(61, ' ');
    EXPECT_EQ(BottomLine(), expected + "X: 13 Y: 38");
  }
  EXPECT_EQ(state.config.TimeEnteredPos.Row, 4);
  EXPECT_EQ(state.config.CurrentTimePos.Column, 60);
}

// From 13,38 the moves would reach 33,88 and are held at 24,80. The second command starts from
// 13,38 again: 20 up and 50 left from 24,80 would end at 4,30, not at 1,1.
TEST_F(BoxEditorTest, PositionLimits) {
  Keys(scan::kDown, 20);
  Keys(scan::kRight, 50);
  keyboard.Push(13);
  Run(44);
  EXPECT_EQ(state.config.TimeEnteredPos.Row, 24);
  EXPECT_EQ(state.config.TimeEnteredPos.Column, 80);
  Keys(scan::kUp, 20);
  Keys(scan::kLeft, 50);
  keyboard.Push(13);
  Run(45);
  EXPECT_EQ(state.config.CurrentTimePos.Row, 1);
  EXPECT_EQ(state.config.CurrentTimePos.Column, 1);
}

// Seven down and two right from 13,38 give 20,40. The answer is kept in the sign of the column: C
// stores -40, L stores 40. Either case of the letters is accepted, and other keys, Enter included,
// leave the question waiting.
TEST_F(BoxEditorTest, CentredOrLeftQuestion) {
  struct Case {
    int code;
    const char* answer;
    const char* question;
    int column;
  };
  const Case cases[] = {
      {46, "xq\rC", "Do you want the User Name [C]entered or [L]eft Justified ?", -40},
      {46, "c", "Do you want the User Name [C]entered or [L]eft Justified ?", -40},
      {46, "L", "Do you want the User Name [C]entered or [L]eft Justified ?", 40},
      {43, "7l", "Do you want the StatusLine [C]entered or [L]eft Justified ?", 40},
      {43, "C", "Do you want the StatusLine [C]entered or [L]eft Justified ?", -40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    keyboard.pictures.clear();
    Keys(scan::kDown, 7);
    Keys(scan::kRight, 2);
    keyboard.Push(13);
    keyboard.PushText(k.answer);
    Run(k.code);
    const SignedScreenPos& pos =
        k.code == 46 ? state.config.UserNamePos : state.config.StatusLinePos;
    EXPECT_EQ(pos.Row, 20);
    EXPECT_EQ(pos.Column, k.column);
    EXPECT_EQ(BottomLine(), k.question);
    EXPECT_EQ(console.AttrAt(25, 1), 10);
  }
}

// The C queued after Escape must still be there, since no question reads it. Run would fail on a
// key left over, so the window is set and the command called directly.
TEST_F(BoxEditorTest, EscapeInPlacementAsksNoQuestion) {
  state.config.UserNamePos = {3, 7};
  keyboard.Push(27);
  keyboard.Push('C');
  console.SetWindow(1, 1, 80, 24);
  EXPECT_TRUE(RunCommand(state, console, keyboard, 46));
  EXPECT_EQ(keyboard.Pending(), 1u);
  EXPECT_EQ(state.config.UserNamePos.Row, 3);
  EXPECT_EQ(state.config.UserNamePos.Column, 7);
  EXPECT_EQ(BottomLine().find("Do you want"), std::string::npos);
}

// Builds a text of count lines, each ended by CR LF; the callback gets the line number counted
// from 1, the same as a screen row.
std::string Lines(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += line(i) + "\r\n";
  return text;
}

// Each line places itself by its row number, and rows above 25 bring the 50-line screen. The first
// corner's limit moves along to row 49, one above the bottom, so 60 downs stop there. The second
// corner, accepted where it starts, is 50,2.
TEST_F(BoxEditorTest, BackgroundOfThirtyRowsSwitchesToFiftyLines) {
  state.config.AnsiScreen = WriteFile(
      "tall.ans",
      Lines(30, [](int i) { return "\x1b[" + std::to_string(i) + ";1Hrow " + std::to_string(i); }));
  Keys(scan::kDown, 60);
  keyboard.Push(13);
  keyboard.Push(13);
  Run(41);
  EXPECT_EQ(state.screen_height, 50);
  EXPECT_EQ(console.Rows(), 50);
  // "row 3" has its digit in column 5; for row 30 column 6 holds the second digit.
  EXPECT_EQ(console.CharAt(3, 5), '3');
  EXPECT_EQ(console.CharAt(25, 5), '2');
  EXPECT_EQ(console.CharAt(30, 6), '0');
  EXPECT_EQ(BottomLine(), "Define Sysop Box - Press [ESC] to abort  X1: 49 Y1: 1");
  EXPECT_EQ(Rect(state.config.SysopBoxRect), (std::vector<int>{49, 1, 50, 2}));
}

// 1;33 is bright yellow, stored as attribute 0x0E on black. Twenty rows fit, so the height must
// not change.
TEST_F(BoxEditorTest, BackgroundOfTwentyRowsStaysInTwentyFiveLines) {
  state.config.AnsiScreen =
      WriteFile("short.ans", Lines(20, [](int i) {
                  return "\x1b[" + std::to_string(i) + ";1H\x1b[1;33mrow " + std::to_string(i);
                }));
  ShowBackground(state, console, state.config.AnsiScreen);
  EXPECT_EQ(state.screen_height, 25);
  EXPECT_EQ(console.Rows(), 25);
  EXPECT_EQ(console.CharAt(20, 5), '2');
  EXPECT_EQ(console.AttrAt(20, 5), 0x0E);
}

TEST_F(BoxEditorTest, FullWidthLinesGoOnBelowRow25AfterTheSwitch) {
  state.config.AnsiScreen = WriteFile(
      "wide.ans", Lines(27, [](int i) { return std::string(80, static_cast<char>('A' + i - 1)); }));
  ShowBackground(state, console, state.config.AnsiScreen);
  EXPECT_EQ(state.screen_height, 50);
  EXPECT_EQ(console.CharAt(1, 1), 'A');
  EXPECT_EQ(console.CharAt(25, 80), 'Y');
  EXPECT_EQ(console.CharAt(27, 1), '[');
}

TEST_F(BoxEditorTest, BackgroundLinesAreDrawnWholeHoweverLong) {
  // Rows 1 to 3 take 240 characters, which leaves 60 for row 4 before the C. A cut at 255, as in
  // the door's text listing, would lose it.
  state.config.AnsiScreen = WriteFile("long.ans", std::string(300, 'A') + "C\r\n");
  ShowBackground(state, console, state.config.AnsiScreen);
  // The 301st character of the line, on the fourth row of 80 columns.
  EXPECT_EQ(console.CharAt(4, 60), 'A');
  EXPECT_EQ(console.CharAt(4, 61), 'C');
}

TEST_F(BoxEditorTest, RealArtStaysInTwentyFiveLinesAndStopsAtCtrlZ) {
  std::ifstream in(std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/art/MMENU.ANS",
                   std::ios::binary);
  ASSERT_TRUE(in) << "the art fixture is missing";
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Each line gets its own row, as art for the door's screen-file rule must; the
  // SAUCE record after Ctrl-Z stays as it is.
  const std::string art = bytes.str();
  // The fixture must contain a Ctrl-Z: this position bounds the loop and is where the tail is cut
  // off below.
  const std::size_t end = art.find('\x1a');
  std::string screen;
  std::size_t at = 0;
  for (int row = 1; at < end; ++row) {
    // The last line may have no CR LF before the Ctrl-Z, or the next one found may lie in the
    // record behind it; min ends the line at the Ctrl-Z in both cases.
    std::size_t line_end = std::min(art.find("\r\n", at), end);
    screen += "\x1b[" + std::to_string(row) + ";1H" + art.substr(at, line_end - at) + "\r\n";
    at = line_end + 2;
  }
  // Puts back the Ctrl-Z and all that follows, so the drawing has to stop at that byte and not
  // just at the end of the file.
  screen += art.substr(end);
  state.config.AnsiScreen = WriteFile("mmenu.ans", screen);
  ShowBackground(state, console, state.config.AnsiScreen);
  EXPECT_EQ(state.screen_height, 25);
  EXPECT_EQ(console.Rows(), 25);
  // The rows are joined without separators, so the search sees the whole screen as one string.
  std::string shown;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      shown += static_cast<char>(console.CharAt(row, column));
  }
  EXPECT_NE(shown.find("MAIN MENU"), std::string::npos);
  EXPECT_EQ(shown.find("SAUCE"), std::string::npos);
}

TEST_F(BoxEditorTest, MissingBackgroundLeavesTheScreenAlone) {
  // A marker cell: it would be lost if the screen were cleared or drawn over. It is checked after
  // a missing file, an empty name, a FIFO and a device.
  console.SetCell(3, 3, 'z', 7);
  ShowBackground(state, console, state.config.AnsiScreen);
  EXPECT_EQ(state.screen_height, 25);
  EXPECT_EQ(console.CharAt(3, 3), 'z');
  state.config.AnsiScreen.clear();
  ShowBackground(state, console, state.config.AnsiScreen);
  EXPECT_EQ(console.CharAt(3, 3), 'z');
  // A FIFO nobody writes, or a device, is shown as nothing at once.
  const std::string fifo = WriteFile("pipe.ans", "") + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& name : {fifo, std::string("/dev/zero")}) {
    ShowBackground(state, console, name);
    EXPECT_EQ(console.CharAt(3, 3), 'z') << name;
  }
}

}  // namespace
}  // namespace natter
