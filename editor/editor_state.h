// The editor's state for its whole run, plain data, and the screen helpers that
// every editor screen shares: the double-line frame and the screen reset.
#pragma once

#include <cstdint>
#include <string>

#include "config/configuration.h"

namespace natter {

class PcConsole;

// The screen's rows in its normal mode and after a picture taller than it. The
// normal screen's last row carries the title line; the commands' window ends
// above it.
constexpr int kNormalRows = 25, kTallRows = 50;
constexpr int kTitleLineRow = kNormalRows;
constexpr int kWindowBottom = kNormalRows - 1;

struct EditorState {
  Configuration config;
  std::string file_name;
  // The menu bar reopens where the sysop left it.
  int menu = 1;
  int item = 1;
  // 10 x menu + item, or 53 for ESC in the menu bar.
  int last_command = 0;
  // kNormalRows or kTallRows; the bottom line carries the placement prompts.
  int screen_height = kNormalRows;
  // The text color the console had at start, given back by every screen reset.
  std::uint8_t original_attr = 7;
};

// Menu codes that end the program.
namespace command {
constexpr int kSaveConfig = 51;
constexpr int kAbort = 52;
constexpr int kEscape = 53;
}  // namespace command

// Window-relative (column, row) coordinates, as the console's GotoXY takes them.
// The order of the writes is fixed: callers rely on where it leaves the cursor.
void DrawFrame(PcConsole& console, int top, int left, int bottom, int right);

// 80 x 25, cleared, whole-screen window, the original text color, normal cursor.
void ResetScreen(EditorState& state, PcConsole& console);

// a to z become A to Z; every other code stays.
std::uint8_t UpperKey(std::uint8_t key);

}  // namespace natter
