// The frame routine and the screen reset shared by all editor screens.
#include "editor/editor_state.h"

#include "platform/ascii.h"
#include "platform/pc/pc_console.h"

namespace natter {

// Draws in the text colour already set and writes the border cells alone, so what lies inside
// stays. With bottom equal to top + 1 there are no side pieces, just corners and edges.
void DrawFrame(PcConsole& console, int top, int left, int bottom, int right) {
  for (int row = top + 1; row <= bottom - 1; ++row) {
    console.GotoXY(right, row);
    console.WriteChar(186);
    console.GotoXY(left, row);
    console.WriteChar(186);
  }
  console.GotoXY(right, top);
  console.WriteChar(187);
  console.GotoXY(left, bottom);
  console.WriteChar(200);
  console.GotoXY(right, bottom);
  console.WriteChar(188);
  console.GotoXY(left, top);
  console.WriteChar(201);
  for (int row : {top, bottom}) {
    console.GotoXY(left + 1, row);
    for (int i = 0; i < right - left - 1; ++i) console.WriteChar(205);
  }
}

void ResetScreen(EditorState& state, PcConsole& console) {
  console.SetRows(25);
  state.screen_height = 25;
  // The attribute and the full window are set before ClrScr, so that the whole screen is blanked
  // in the original colours.
  console.SetAttribute(state.original_attr);
  console.SetWindow(1, 1, PcConsole::kColumns, 25);
  console.ClrScr();
  console.SetCursorShape(6, 7);
}

std::uint8_t UpperKey(std::uint8_t key) { return AsciiUpper(key); }

}  // namespace natter
