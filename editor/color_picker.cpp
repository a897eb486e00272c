// The 128-cell color grid and its moving frame.
#include "editor/color_picker.h"

#include <cstdio>

#include "editor/editor_state.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

// The grid: a row of 16 foregrounds per background, the 8 backgrounds on every
// other row below the title, each cell 5 columns wide.
constexpr int kForegrounds = 16, kBackgrounds = 8;
constexpr int kColors = kForegrounds * kBackgrounds;
constexpr int kCellWidth = 5, kCellHeight = 2;
constexpr int kFirstFrameRow = 2;  // the frame's top edge over the first grid row
// The title is centred on this column, in the title color.
constexpr int kTitleCentre = 40;
constexpr std::uint8_t kTitleColor = 11;
// The highlight frame; black on black hides it again.
constexpr std::uint8_t kFrameColor = 7, kHiddenFrameColor = 0;

void DrawGrid(PcConsole& console) {
  for (int background = 0; background < kBackgrounds; ++background) {
    for (int foreground = 0; foreground < kForegrounds; ++foreground) {
      console.WriteChar(' ');
      console.SetTextColor(foreground);
      console.SetTextBackground(background);
      char number[4];
      std::snprintf(number, sizeof number, "%3d", background * kForegrounds + foreground);
      console.Write(number);
      console.SetTextBackground(0);
      console.WriteChar(' ');
    }
    console.Write("\r\n");
  }
}

void FrameCell(PcConsole& console, int choice, int color) {
  console.SetTextColor(color);
  const int top = kCellHeight * (choice / kForegrounds) + kFirstFrameRow;
  const int left = kCellWidth * (choice % kForegrounds) + 1;
  DrawFrame(console, top, left, top + kCellHeight, left + kCellWidth - 1);
}

}  // namespace

std::optional<std::uint8_t> PickColor(PcConsole& console, Keyboard& keyboard,
                                      std::string_view title) {
  console.ClrScr();
  console.SetTextColor(kTitleColor);
  console.GotoXY(kTitleCentre - static_cast<int>(title.size() / 2), 1);
  console.Write(title);
  console.Write("\r\n\r\n");
  DrawGrid(console);

  int choice = 0;
  for (;;) {
    FrameCell(console, choice, kFrameColor);
    std::uint8_t key = keyboard.ReadKey();
    FrameCell(console, choice, kHiddenFrameColor);
    switch (key) {
      case kEnter:
        return static_cast<std::uint8_t>(choice);
      case kEscape:
        return std::nullopt;
      case scan::kUp:
        if (choice >= kForegrounds) choice -= kForegrounds;
        break;
      case scan::kDown:
        if (choice < kColors - kForegrounds) choice += kForegrounds;
        break;
      case scan::kLeft:
        if (choice > 0) --choice;
        break;
      case scan::kRight:
        if (choice < kColors - 1) ++choice;
        break;
      default:
        break;
    }
  }
}

}  // namespace natter
