// The menu bar and its pull-down menus.
#include "editor/menu_bar.h"

#include <array>

#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

// One pull-down menu. The bar column is a screen column, and the rows count from the pull-down
// window, whose row 1 is screen row 2. The items array has a fixed size padded with empty strings,
// so item_count tells how many entries are real.
struct MenuLayout {
  std::string_view title;
  int bar_column;
  int top, left, bottom, right;  // frame, in pull-down window rows
  int item_column;
  int marker_column;
  std::array<std::string_view, 6> items;
  int item_count;
};

constexpr std::array<MenuLayout, 5> kMenus = {{
    {"Files & Paths",
     1,
     1,
     1,
     7,
     19,
     3,
     2,
     {"Doorfile Path", "Doortype", "Logfile", "AnsiScreen", "Backup Config", ""},
     5},
    {"Messages",
     19,
     1,
     19,
     7,
     41,
     21,
     20,
     {"Welcome", "Drop to Dos", "Exit", "Split Line Char : ", "Scrolling : ", ""},
     5},
    {"Colors",
     32,
     1,
     32,
     8,
     50,
     34,
     33,
     {"Sysop Box", "User Box", "StatusLine", "Time", "Split Line", "User Name"},
     6},
    {"Window Positions",
     42,
     1,
     42,
     8,
     60,
     44,
     43,
     {"Sysop Box", "User Box", "StatusLine", "Time Entered", "Current Time", "User Name"},
     6},
    {"Quit", 66, 1, 66, 4, 80, 68, 67, {"Save Config", "Abort", "", "", "", ""}, 2},
}};

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

// The bar is black on blue, the current menu's title and frame stand out in it;
// the items and the title line are in the text color. The old marker is erased
// in the marker color.
constexpr std::uint8_t kBarColor = 0, kBarBackground = 1, kCurrentColor = 13;
constexpr std::uint8_t kItemColor = 11, kMarkerColor = 5, kBackground = 0;
constexpr int kMenuCount = static_cast<int>(kMenus.size());
// Where ESC leaves the bar: on Quit, below its items.
constexpr int kQuitMenu = 5, kEscapeItem = 3;

// The pull-down window: screen rows 2 to the last above the title line.
void PullDownWindow(PcConsole& console) {
  console.SetWindow(1, 2, PcConsole::kColumns, kWindowBottom);
}

void DrawMenus(const EditorState& state, PcConsole& console, int previous_menu) {
  const MenuLayout& menu = kMenus[state.menu - 1];
  if (state.menu != previous_menu) console.ClrScr();
  // The cursor still stands on the last marker drawn; a space erases it.
  console.SetTextColor(kMarkerColor);
  console.WriteChar(' ');

  console.SetWindow(1, 1, PcConsole::kColumns, console.Rows());
  console.SetTextBackground(kBarBackground);
  console.SetTextColor(kBarColor);
  console.GotoXY(1, 1);
  console.Write(kMenuBarText);
  console.SetTextColor(kCurrentColor);
  console.GotoXY(menu.bar_column, 1);
  console.Write(menu.title);

  PullDownWindow(console);
  console.SetTextBackground(kBackground);
  DrawFrame(console, menu.top, menu.left, menu.bottom, menu.right);
  console.SetTextColor(kItemColor);
  for (int n = 1; n <= menu.item_count; ++n) {
    console.GotoXY(menu.item_column, n + 1);
    console.Write(MenuItemText(state.config, state.menu, n));
  }
  console.GotoXY(menu.marker_column, state.item + 1);
  console.Write("*\b");
}

}  // namespace

int MenuItemCount(int menu) { return kMenus[menu - 1].item_count; }

std::string MenuItemText(const Configuration& config, int menu, int item) {
  // Neither index is checked: menu must be 1 to 5 and item 1 to 6.
  std::string text(kMenus[menu - 1].items[item - 1]);
  if (menu == 2 && item == 4) text.push_back(static_cast<char>(config.SplitLineChar));
  if (menu == 2 && item == 5) text += config.Scrolling ? "On" : "Off";
  return text;
}

int RunMenuBar(EditorState& state, PcConsole& console, Keyboard& keyboard) {
  console.ClrScr();
  console.GotoXY(1, 1);
  console.SetTextColor(kBarColor);
  console.SetTextBackground(kBarBackground);
  console.Write(kMenuBarText);
  console.GotoXY(1, kTitleLineRow);
  console.SetTextColor(kItemColor);
  console.SetTextBackground(kBarBackground);
  console.Write(kTitleLine);
  console.ClrEol();
  console.SetTextBackground(kBackground);
  PullDownWindow(console);

  int previous_menu = state.menu;  // nothing to clear on the first drawing
  for (;;) {
    DrawMenus(state, console, previous_menu);
    std::uint8_t key = keyboard.ReadKey();
    if (key == 0) key = keyboard.ReadKey();
    previous_menu = state.menu;
    switch (key) {
      case scan::kLeft:
        state.menu = state.menu == 1 ? kMenuCount : state.menu - 1;
        DrawMenus(state, console, previous_menu);
        state.item = 1;
        break;
      case scan::kRight:
        state.menu = state.menu == kMenuCount ? 1 : state.menu + 1;
        DrawMenus(state, console, previous_menu);
        state.item = 1;
        break;
      case scan::kDown:
        state.item = state.item == MenuItemCount(state.menu) ? 1 : state.item + 1;
        break;
      case scan::kUp:
        state.item = state.item == 1 ? MenuItemCount(state.menu) : state.item - 1;
        break;
      case kEscape:
        state.menu = kQuitMenu;
        state.item = kEscapeItem;
        state.last_command = command::kEscape;
        return command::kEscape;
      case kEnter:
        state.last_command = 10 * state.menu + state.item;
        return state.last_command;
      default:
        break;
    }
  }
}

}  // namespace natter
