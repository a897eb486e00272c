// The editor's main screen: the bar of five menus, the pull-down of the current
// one with its marker, and the program title on the bottom line.
#pragma once

#include <string>
#include <string_view>

#include "editor/editor_state.h"

namespace natter {

class Keyboard;

inline constexpr std::string_view kMenuBarText =
    "Files & Paths     Messages     Colors    Window Positions        Quit           ";
inline constexpr std::string_view kTitleLine =
    "                      Natterly! " NATTER_VERSION " Configuration Program       ";
static_assert(kMenuBarText.size() == 80);

// The number of items of menu 1 to 5.
int MenuItemCount(int menu);
// The text of an item as the pull-down shows it (the Messages menu shows the
// current split-line character and scroll flag).
std::string MenuItemText(const Configuration& config, int menu, int item);

// Runs the menu bar from the state's menu position, keeps the position, and
// returns 10 x menu + item for Enter or 53 for ESC. Leaves the window on screen
// rows 2 to 24 and the text color 11.
int RunMenuBar(EditorState& state, PcConsole& console, Keyboard& keyboard);

}  // namespace natter
