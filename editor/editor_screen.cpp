// The frame routine and the screen reset shared by all editor screens.
#include "editor/editor_state.h"
#include "platform/ascii.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

// The double-line frame's characters in code page 437.
constexpr std::uint8_t kVertical = 186, kHorizontal = 205;
constexpr std::uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188;
// The text cursor: the normal underline, given back by every screen reset.
constexpr int kNormalCursorStart = 6, kNormalCursorEnd = 7;

}  // namespace

void DrawFrame(PcConsole& console, int top, int left, int bottom, int right) {
  for (int row = top + 1; row <= bottom - 1; ++row) {
    console.GotoXY(right, row);
    console.WriteChar(kVertical);
    console.GotoXY(left, row);
    console.WriteChar(kVertical);
  }
  console.GotoXY(right, top);
  console.WriteChar(kTopRight);
  console.GotoXY(left, bottom);
  console.WriteChar(kBottomLeft);
  console.GotoXY(right, bottom);
  console.WriteChar(kBottomRight);
  console.GotoXY(left, top);
  console.WriteChar(kTopLeft);
  for (int row : {top, bottom}) {
    console.GotoXY(left + 1, row);
    for (int i = 0; i < right - left - 1; ++i) console.WriteChar(kHorizontal);
  }
}

void ResetScreen(EditorState& state, PcConsole& console) {
  console.SetRows(kNormalRows);
  state.screen_height = kNormalRows;
  console.SetAttribute(state.original_attr);
  console.SetWindow(1, 1, PcConsole::kColumns, kNormalRows);
  console.ClrScr();
  console.SetCursorShape(kNormalCursorStart, kNormalCursorEnd);
}

std::uint8_t UpperKey(std::uint8_t key) { return AsciiUpper(key); }

}  // namespace natter
