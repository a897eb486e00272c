// The color picker: the grid picture, the moves and their limits, and the two
// pickers of the box colors.
#include "editor/color_picker.h"

#include <gtest/gtest.h>

#include "config/configuration.h"
#include "editor/main_flow.h"
#include "tests/editor/screen_picture.h"

namespace natter {
namespace {

using testing::RecordingKeyboard;

// The console and the keys of one pick. The keyboard is built on the console and photographs it at
// each read, so the console has to stay declared first. Keys are queued before Pick, which then
// runs through to an Enter or an Escape.
struct PickerRun {
  PcConsole console{25};
  RecordingKeyboard keyboard{console};
  PickerRun() {
    console.SetWindow(1, 1, 80, 24);
    console.SetTextBackground(0);
  }
  void Keys(char scan_code, int times) {
    for (int i = 0; i < times; ++i) keyboard.PushExtended(static_cast<std::uint8_t>(scan_code));
  }
  std::optional<std::uint8_t> Pick(std::string_view title = "Color of User Name") {
    return PickColor(console, keyboard, title);
  }
};

// The grid is 16 cells wide, so Down adds 16 and Right adds 1: 1 * 16 + 14 = 30.
TEST(ColorPickerTest, GridWithFrameOnCell30) {
  PickerRun run;
  run.Keys(scan::kDown, 1);
  run.Keys(scan::kRight, 14);
  run.keyboard.Push(13);
  ASSERT_EQ(run.Pick(), 30);
  // The last picture was taken as the picker waited for Enter, with the frame still on the chosen
  // cell.
  const std::string& picture = run.keyboard.pictures.back();
  testing::ExpectGolden(picture, "color_grid_cell30");

  // Cell 30 as the sysop sees it while the frame stands on it.
  PcConsole& c = run.console;
  EXPECT_EQ(c.CharAt(5, 72), ' ');
  EXPECT_EQ(c.CharAt(5, 73), '3');
  EXPECT_EQ(c.CharAt(5, 74), '0');
  // A cell is painted in the color it stands for: 30 is 0x1E, yellow (14) on blue (1).
  for (int column = 72; column <= 74; ++column) EXPECT_EQ(c.AttrAt(5, column), 0x1E);
  // The frame's own columns keep a black background, so the blue ends at the cell's three
  // characters.
  EXPECT_EQ(c.AttrAt(5, 71) & 0xF0, 0);
  EXPECT_EQ(c.AttrAt(5, 75) & 0xF0, 0);
}

TEST(ColorPickerTest, FrameSitsAroundTheChosenCell) {
  PickerRun run;
  run.Keys(scan::kDown, 1);
  run.Keys(scan::kRight, 14);
  run.keyboard.Push(27);
  run.Pick();
  // The picture at the last read: frame rows 4 and 6, columns 71 and 75, in color 7.
  const std::string& picture = run.keyboard.pictures.back();
  // The 9 skips the heading itself, newline included, to the start of row 1.
  const std::size_t glyph_rows = picture.find("# glyphs\n") + 9;
  // Rows count from 1 as on the console: row 4 is reached by stepping over three newlines.
  auto row_text = [&](int row) {
    std::size_t at = glyph_rows;
    for (int r = 1; r < row; ++r) at = picture.find('\n', at) + 1;
    return picture.substr(at, picture.find('\n', at) - at);
  };
  EXPECT_NE(row_text(4).find("\u2554\u2550\u2550\u2550\u2557"), std::string::npos);
  // The cell is three wide with its number set right, so the frame spans five columns, 71 to 75.
  EXPECT_NE(row_text(5).find("\u2551 30\u2551"), std::string::npos);
  EXPECT_NE(row_text(6).find("\u255a\u2550\u2550\u2550\u255d"), std::string::npos);
}

TEST(ColorPickerTest, MovesAndLimits) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, int>> moves;
    int result;
  };
  // The order of the keys matters. Nine Downs stop in the last row at 112, and 17 Rights then stop
  // at 127. Right and Left run on across row ends, while Up and Down stop at the edge.
  const Case cases[] = {
      {"Enter at once", {}, 0},
      {"to the last cell", {{scan::kDown, 7}, {scan::kRight, 15}}, 127},
      {"nothing past the last cell", {{scan::kDown, 9}, {scan::kRight, 17}}, 127},
      {"Right from 15 goes to 16", {{scan::kRight, 16}}, 16},
      {"Left from 16 goes back to 15", {{scan::kRight, 16}, {scan::kLeft, 1}}, 15},
      {"Up from 3 changes nothing", {{scan::kRight, 3}, {scan::kUp, 1}}, 3},
      {"Left from 0 changes nothing", {{scan::kLeft, 2}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PickerRun run;
    for (auto [scan_code, times] : k.moves) run.Keys(scan_code, times);
    run.keyboard.Push(13);
    EXPECT_EQ(run.Pick(), k.result);
  }
}

// The letters are the second bytes of the arrow keys: P is Down, M is Right, K is Left. So 2 * 16
// + 3 - 1 = 34. The lone 0 must not take the Enter after it as its second byte, or the pick would
// not end.
TEST(ColorPickerTest, LettersActAsArrowsAndTheZeroMovesNothing) {
  PickerRun run;
  run.keyboard.PushText("PPMMMK");  // Down 2, Right 3, Left 1
  run.keyboard.Push(0);
  run.keyboard.Push(13);
  EXPECT_EQ(run.Pick(), 34);
}

TEST(ColorPickerTest, EscapeGivesNoChoice) {
  PickerRun run;
  run.Keys(scan::kRight, 5);
  run.keyboard.Push(27);
  // No value at all, which differs both from cell 0, a valid color, and from cell 5, where the
  // frame stood.
  EXPECT_EQ(run.Pick(), std::nullopt);
}

TEST(ColorPickerTest, TitleIsCentred) {
  struct Case {
    const char* title;
    int column;
  };
  // The column is (80 - length) / 2: 18 characters give 31, and 58 give 11.
  const Case cases[] = {
      {"Color of User Name", 31},
      {"Color of ( Enter Chat - Drop to Dos - Exit Chat ) Messages", 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    PickerRun run;
    run.keyboard.Push(27);
    run.Pick(k.title);
    EXPECT_EQ(run.console.CharAt(1, k.column), 'C');
    // The blank before it shows that this C is where the title starts.
    EXPECT_EQ(run.console.CharAt(1, k.column - 1), ' ');
    EXPECT_EQ(run.console.AttrAt(1, k.column), 11);
  }
}

TEST(ColorPickerTest, BoxColorsRunTwoPickersEvenAfterEscape) {
  struct Case {
    int code;
    std::uint8_t Configuration::*lower;
    std::uint8_t Configuration::*upper;
  };
  const Case cases[] = {
      {31, &Configuration::SysopLowerColor, &Configuration::SysopUpperColor},
      {32, &Configuration::UserLowerColor, &Configuration::UserUpperColor},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    PickerRun run;
    EditorState state;
    state.config = NewFileConfiguration();
    // A value the keys below do not pick, so an Escape that stored something would show.
    state.config.*k.lower = 9;
    // Escape answers the first picker only. The second starts at 0 again, and two Rights make 2.
    run.keyboard.Push(27);
    run.Keys(scan::kRight, 2);
    run.keyboard.Push(13);
    EXPECT_TRUE(RunCommand(state, run.console, run.keyboard, k.code));
    EXPECT_EQ(state.config.*k.lower, 9);
    EXPECT_EQ(state.config.*k.upper, 2);
  }
}

TEST(ColorPickerTest, SingleColorCommandsStoreTheirField) {
  struct Case {
    int code;
    std::uint8_t Configuration::*field;
  };
  // PickColor is not given the current color, so it starts on cell 0 whatever the field held, and
  // one Down makes 16 for each command.
  const Case cases[] = {
      {33, &Configuration::StatusLineColor},
      {34, &Configuration::TimeColor},
      {35, &Configuration::SplitLineColor},
      {36, &Configuration::UserNameColor},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    PickerRun run;
    EditorState state;
    state.config = NewFileConfiguration();
    run.Keys(scan::kDown, 1);
    run.keyboard.Push(13);
    EXPECT_TRUE(RunCommand(state, run.console, run.keyboard, k.code));
    EXPECT_EQ(state.config.*k.field, 16);
  }
}

}  // namespace
}  // namespace natter
