// The menu bar: its pictures on each menu, the keys and the kept position.
#include "editor/menu_bar.h"

#include <gtest/gtest.h>

#include "config/configuration.h"
#include "tests/editor/screen_picture.h"

namespace natter {
namespace {

using testing::RecordingKeyboard;

struct MenuBarRun {
  PcConsole console{25};
  RecordingKeyboard keyboard{console};
  EditorState state;
  MenuBarRun() {
    state.config = NewFileConfiguration();
    console.SetTextBackground(0);
    console.SetTextColor(11);
  }
  int Run() { return RunMenuBar(state, console, keyboard); }
};

TEST(MenuBarTest, EachMenuLooksAsDrawn) {
  // Right opens the next menu; the picture taken at the next key read shows it.
  MenuBarRun run;
  for (int i = 0; i < 4; ++i) run.keyboard.PushExtended(scan::kRight);
  run.keyboard.Push(13);
  ASSERT_EQ(run.Run(), 51);
  const char* names[] = {"menu_files", "menu_messages", "menu_colors", "menu_positions",
                         "menu_quit"};
  // Reads: menu 1, then for each Right the 0 and its scan code are two reads.
  for (int menu = 0; menu < 5; ++menu) {
    SCOPED_TRACE(names[menu]);
    testing::ExpectGolden(run.keyboard.pictures[menu * 2], names[menu]);
  }
}

TEST(MenuBarTest, BarTitleAndFrameCells) {
  MenuBarRun run;
  run.keyboard.Push(27);
  run.Run();
  const PcConsole& c = run.console;
  // Bar in black on blue, the current title in light magenta.
  EXPECT_EQ(c.CharAt(1, 1), 'F');
  EXPECT_EQ(c.AttrAt(1, 1), 0x1D);
  EXPECT_EQ(c.AttrAt(1, 19), 0x10);
  // The whole bottom line is blue; the title starts after 22 spaces.
  EXPECT_EQ(c.CharAt(25, 23), 'N');
  EXPECT_EQ(c.AttrAt(25, 23), 0x1B);
  EXPECT_EQ(c.AttrAt(25, 80), 0x1B);
  // Files & Paths frame: window rows 1 to 7 are screen rows 2 to 8, columns 1 to 19.
  EXPECT_EQ(c.CharAt(2, 1), 201);
  EXPECT_EQ(c.CharAt(8, 19), 188);
  EXPECT_EQ(c.AttrAt(2, 1), 0x0D);
  // Marker on item 1: window row 2 (screen row 3), column 2, cursor on it.
  EXPECT_EQ(c.CharAt(3, 2), '*');
  EXPECT_EQ(c.CharAt(3, 3), 'D');
}

TEST(MenuBarTest, MessagesShowSplitCharacterAndScrolling) {
  MenuBarRun run;
  run.state.config.SplitLineChar = 196;
  run.state.config.Scrolling = true;
  run.state.menu = 2;
  run.keyboard.Push(27);
  run.Run();
  testing::ExpectGolden(run.keyboard.pictures[0], "menu_messages_split_on");
  EXPECT_EQ(MenuItemText(run.state.config, 2, 4), "Split Line Char : \xC4");
  EXPECT_EQ(MenuItemText(run.state.config, 2, 5), "Scrolling : On");
  run.state.config.Scrolling = false;
  EXPECT_EQ(MenuItemText(run.state.config, 2, 5), "Scrolling : Off");
}

struct KeyCase {
  const char* name;
  int start_menu, start_item;
  std::vector<int> keys;  // negative: an extended key with that scan code
  int code;
  int menu, item;
};

TEST(MenuBarTest, KeysMoveAndChoose) {
  const int L = -scan::kLeft, R = -scan::kRight, U = -scan::kUp, D = -scan::kDown;
  const KeyCase cases[] = {
      {"right from Quit opens Files & Paths", 5, 2, {R, 13}, 11, 1, 1},
      {"left from Files & Paths opens Quit", 1, 3, {L, 13}, 51, 5, 1},
      {"down on the last item wraps", 1, 5, {D, 13}, 11, 1, 1},
      {"up on the first item of Quit marks Abort", 5, 1, {U, 13}, 52, 5, 2},
      {"up on the first item of Colors marks User Name", 3, 1, {U, 13}, 36, 3, 6},
      {"enter on Messages > Exit", 2, 1, {D, D, 13}, 23, 2, 3},
      {"ESC anywhere", 3, 4, {27}, 53, 5, 3},
      {"capital letters act as arrows", 1, 1, {'M', 'P', 'P', 'H', 13}, 22, 2, 2},
      {"lower-case letters do nothing", 1, 1, {'m', 'p', 13}, 11, 1, 1},
      {"other keys do nothing", 4, 2, {'x', ' ', -scan::kF1, 13}, 42, 4, 2},
  };
  for (const KeyCase& k : cases) {
    SCOPED_TRACE(k.name);
    MenuBarRun run;
    run.state.menu = k.start_menu;
    run.state.item = k.start_item;
    for (int key : k.keys) {
      if (key < 0) {
        run.keyboard.PushExtended(static_cast<std::uint8_t>(-key));
      } else {
        run.keyboard.Push(static_cast<std::uint8_t>(key));
      }
    }
    EXPECT_EQ(run.Run(), k.code);
    EXPECT_EQ(run.state.menu, k.menu);
    EXPECT_EQ(run.state.item, k.item);
    EXPECT_EQ(run.state.last_command, k.code);
    EXPECT_EQ(run.keyboard.Pending(), 0u);
  }
}

TEST(MenuBarTest, OtherKeyLeavesScreenUnchanged) {
  MenuBarRun run;
  run.state.menu = 3;
  run.state.item = 4;
  run.keyboard.PushText("xq");
  run.keyboard.PushExtended(scan::kF1);
  run.keyboard.Push(13);
  run.Run();
  ASSERT_EQ(run.keyboard.pictures.size(), 5u);
  for (std::size_t i = 1; i < run.keyboard.pictures.size(); ++i) {
    EXPECT_EQ(run.keyboard.pictures[i], run.keyboard.pictures[0]);
  }
}

TEST(MenuBarTest, ChangingMenuClearsTheOldPullDownAndMarker) {
  // Going from Window Positions, item 6, to the narrow Quit menu must leave nothing
  // of the old pull-down and no marker on the row of the old item.
  MenuBarRun run;
  run.state.menu = 4;
  run.state.item = 6;
  run.keyboard.PushExtended(scan::kRight);
  run.keyboard.Push(13);
  EXPECT_EQ(run.Run(), 51);
  const PcConsole& c = run.console;
  for (int row = 2; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool in_quit_frame = row <= 5 && column >= 66;
      if (!in_quit_frame) {
        EXPECT_EQ(c.CharAt(row, column), ' ') << row << "," << column;
      }
    }
  }
  EXPECT_EQ(c.CharAt(3, 67), '*');
  EXPECT_EQ(c.CharAt(7, 67), ' ');
}

}  // namespace
}  // namespace natter
