// The 128-cell colour grid and its moving frame.
#include "editor/color_picker.h"

#include <cstdio>

#include "editor/editor_state.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

// Each cell is five columns wide, a blank, three digits and a blank, so 16 cells fill an 80-column
// row exactly; the wrap after the last cell plus the line break leaves an empty row between grid
// rows for the frame's edges.
void DrawGrid(PcConsole& console) {
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      console.WriteChar(' ');
      console.SetTextColor(foreground);
      console.SetTextBackground(background);
      char number[4];
      std::snprintf(number, sizeof number, "%3d", background * 16 + foreground);
      console.Write(number);
      // The margin goes back to black so that a frame erased in black leaves no trace in it.
      console.SetTextBackground(0);
      console.WriteChar(' ');
    }
    console.Write("\r\n");
  }
}

void FrameCell(PcConsole& console, int choice, int color) {
  console.SetTextColor(color);
  // Choice 37 is grid row 2, column 5: top 6 and left 26, so the frame surrounds the number at row
  // 7, columns 27 to 29.
  const int top = 2 * (choice / 16) + 2;
  const int left = 5 * (choice % 16) + 1;
  DrawFrame(console, top, left, top + 2, left + 4);
}

}  // namespace

std::optional<std::uint8_t> PickColor(PcConsole& console, Keyboard& keyboard,
                                      std::string_view title) {
  console.ClrScr();
  console.SetTextColor(11);
  console.GotoXY(40 - static_cast<int>(title.size() / 2), 1);
  console.Write(title);
  console.Write("\r\n\r\n");
  DrawGrid(console);

  int choice = 0;
  for (;;) {
    FrameCell(console, choice, 7);
    std::uint8_t key = keyboard.ReadKey();
    // Black on the black background hides the frame again.
    FrameCell(console, choice, 0);
    switch (key) {
      case kEnter:
        return static_cast<std::uint8_t>(choice);
      case kEscape:
        return std::nullopt;
      case scan::kUp:
        if (choice >= 16) choice -= 16;
        break;
      case scan::kDown:
        if (choice < 112) choice += 16;
        break;
      case scan::kLeft:
        if (choice > 0) --choice;
        break;
      // Left and right follow the numbering across row ends, so right from 15 goes to 16; up and
      // down stop at the grid's edge.
      case scan::kRight:
        if (choice < 127) ++choice;
        break;
      default:
        break;
    }
  }
}

}  // namespace natter
